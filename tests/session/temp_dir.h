// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "platform/windows/error_text.h"

#include <random>
#include <windows.h>
#endif

namespace testing_support {

// The constructor makes the folder and throws when it cannot, so a test that holds a TempDir has a
// folder of its own, and the destructor takes the tree away again. Copying is deleted because two
// owners would remove the same tree.
class TempDir
{
public:
    TempDir()
    {
#ifdef _WIN32
        std::random_device random;
        // CreateDirectoryA fails on a name that exists, so a clash leads to another random number.
        // m_path stays empty until a folder is made and so ends the loop too.
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::string path = (std::filesystem::temp_directory_path() /
                                      ("veltor-test-" + std::to_string(random())))
                                         .string();
            if (CreateDirectoryA(path.c_str(), nullptr))
                m_path = path;
        }
        if (m_path.empty())
            throw std::runtime_error("cannot make a temporary folder");
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / "veltor-test-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in the buffer, so pattern names the
        // folder only after this call.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
#endif
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }
    std::string str() const
    {
        return m_path.string();
    }

private:
    std::filesystem::path m_path;
};

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps CR and LF exactly as the test gave them.
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline std::string readText(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so comparing with "" does not show
    // that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Text with its line ends as the system's INI functions write them: CR LF on
// Windows.
inline std::string systemLines(const std::string& text)
{
#ifdef _WIN32
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

// What the system says of a file where a folder should be.
inline std::string notAFolderText()
{
#ifdef _WIN32
    return platform::errorText(ERROR_DIRECTORY);
#else
    return "Not a directory";
#endif
}

} // namespace testing_support
