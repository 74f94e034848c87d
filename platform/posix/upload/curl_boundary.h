// libcurl is a C library: no exception may cross back into it from one of our
// callbacks. Each callback runs its work through atCurlBoundary.
#pragma once

#include <exception>
#include <string>

namespace platform {

// Answers what `work` answers; when it throws, keeps the message in `error`
// (the post reports it) and answers `failed`, which makes libcurl end the
// transfer.
template <class Result, class Work>
Result atCurlBoundary(std::string& error, Result failed, Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::exception& e) {
        try {
            error = e.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            error = "Unknown error";
        } catch (...) {
        }
    }
    return failed;
}

} // namespace platform
