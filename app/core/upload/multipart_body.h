// The multipart/form-data body of one page upload: the text field "id", then the
// file field "file" whose bytes are read from disk while the body is sent.
#pragma once

#include "app/core/files/file_system.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace app::upload {

// "--------" followed by the local time of `now` as "mmddyyhhnnsszzz".
std::string makeBoundary(std::chrono::system_clock::time_point now);

// A text field sent after the file, in order.
struct FormField
{
    std::string name, value;
};

class MultipartBody
{
public:
    // Opens the page file for reading and takes a shared lock on it, so that a
    // cooperating writer waits until the body is gone. Throws std::runtime_error
    // with the file error's text when the file is missing, unreadable or locked.
    // `contentType` is the file part's; `after` the text fields that follow it.
    MultipartBody(std::string boundary, const std::string& sessionId, const std::string& path,
                  const std::string& contentType = "image/jpeg",
                  const std::vector<FormField>& after = {});
    MultipartBody(const MultipartBody&) = delete;
    MultipartBody& operator=(const MultipartBody&) = delete;

    const std::string& boundary() const { return m_boundary; }
    // The exact body length: the file's size is taken when it is opened.
    std::uint64_t size() const { return m_head.size() + m_fileSize + m_tail.size(); }

    // Copies the next bytes (at most `capacity`) into `out`; 0 once the body is
    // complete. Throws std::runtime_error when the file cannot be read or has
    // become shorter than it was, since the announced length would be a lie.
    std::size_t read(char* out, std::size_t capacity);
    // Starts again from the first byte, for a request that must go out once
    // more (a proxy that asked for credentials first).
    void rewind() { m_offset = 0; }

private:
    std::string m_boundary, m_path, m_head, m_tail;
    SharedReadFile m_file;
    std::uint64_t m_fileSize = 0, m_offset = 0;
};

} // namespace app::upload
