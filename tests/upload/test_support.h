// Helpers shared by the upload tests: page bytes, picking a request apart, and
// a certificate authority made with openssl.
#pragma once

#include "tests/session/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#ifdef _WIN32
#include "platform/windows/error_text.h"
#endif

namespace upload_test {

#ifndef _WIN32
// Whether libcurl is mapped into this process now.
inline bool curlLoaded()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl.so") != std::string::npos)
            return true;
    return false;
}
#endif

// What the system says of a file that is not there.
inline std::string missingFileText()
{
#ifdef _WIN32
    return platform::errorText(ERROR_FILE_NOT_FOUND);
#else
    return std::strerror(ENOENT);
#endif
}

// Bytes that trip a careless body builder: NUL, CR LF, a fake boundary line.
inline std::string pageBytes(int page)
{
    return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1, '\0') + "page " +
           std::to_string(page) + "\r\n--------\r\n\r\n" + std::string(300, char('A' + page)) +
           std::string("\xFF\xD9", 2);
}

inline std::string headOf(const std::string& request)
{
    return request.substr(0, request.find("\r\n\r\n") + 4);
}

inline std::string bodyOf(const std::string& request)
{
    const auto at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

// The boundary announced in the request's Content-Type line.
inline std::string boundaryOf(const std::string& request)
{
    const std::string key = "multipart/form-data; boundary=";
    const auto at = request.find(key);
    if (at == std::string::npos)
        return {};
    return request.substr(at + key.size(), request.find("\r\n", at) - at - key.size());
}

// A CA and a server certificate for "localhost" (the name only) signed by it.
struct TestCertificates
{
    testing_support::TempDir dir;
    std::string caFile, certFile, keyFile;

    TestCertificates()
    {
        const std::string d = dir.str();
        caFile = d + "/ca.pem";
        certFile = d + "/server.pem";
        keyFile = d + "/server.key";
        const std::string quiet = " >/dev/null 2>&1";
        const std::string script =
            "cd '" + d + "' && " +
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout ca.key -out ca.pem -days 2 -subj /CN=Veltor-Test-CA" +
            quiet + " && " +
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout server.key -out server.csr -subj /CN=localhost" +
            quiet + " && " + "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && " +
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -days 2 -extfile ext.cnf -out server.pem" +
            quiet;
        if (std::system(script.c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
    }
};

} // namespace upload_test
