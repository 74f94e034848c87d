#include "app/core/upload/multipart_body.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace app::upload {
namespace {

// A quote or line break would end the header line early; escape them as browsers do.
std::string quotedValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string makeBoundary(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[80];
    std::snprintf(text, sizeof text, "--------%02d%02d%02d%02d%02d%02d%03d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return text;
}

MultipartBody::MultipartBody(std::string boundary, const std::string& sessionId,
                             const std::string& path, const std::string& contentType,
                             const std::vector<FormField>& after)
    : m_boundary(std::move(boundary)), m_path(path), m_file(path), m_fileSize(m_file.size())
{
    m_head = "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" +
             sessionId + "\r\n" + "--" + m_boundary +
             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + quotedValue(path) +
             "\"\r\nContent-Type: " + contentType + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    m_tail = "\r\n";
    for (const FormField& field : after)
        m_tail += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" +
                  quotedValue(field.name) + "\"\r\n\r\n" + field.value + "\r\n";
    m_tail += "--" + m_boundary + "--\r\n";
}

std::size_t MultipartBody::read(char* out, std::size_t capacity)
{
    std::size_t done = 0;
    auto copyFrom = [&](const std::string& part, std::uint64_t start) {
        // `start` is where `part` begins in the body.
        if (m_offset < start || m_offset >= start + part.size() || done == capacity)
            return;
        const std::size_t from = static_cast<std::size_t>(m_offset - start);
        const std::size_t n = std::min(capacity - done, part.size() - from);
        std::memcpy(out + done, part.data() + from, n);
        done += n;
        m_offset += n;
    };

    copyFrom(m_head, 0);
    const std::uint64_t fileStart = m_head.size();
    while (done < capacity && m_offset >= fileStart && m_offset < fileStart + m_fileSize) {
        const std::uint64_t left = fileStart + m_fileSize - m_offset;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity - done, left));
        const std::size_t got = m_file.readAt(m_offset - fileStart, out + done, want);
        if (got == 0)
            throw std::runtime_error("File \"" + m_path + "\" became shorter while it was sent");
        done += got;
        m_offset += got;
    }
    copyFrom(m_tail, fileStart + m_fileSize);
    return done;
}

} // namespace app::upload
