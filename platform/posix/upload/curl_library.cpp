#include "platform/posix/upload/curl_library.h"

#include <stdexcept>
#include <string>

namespace platform {

namespace {

constexpr char kLibrary[] = "libcurl.so.4";

template <class Function> void take(LibraryHandle library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(libraryExport(library, name));
    if (!function)
        throw std::runtime_error(std::string("The upload library has no ") + name);
}

} // namespace

CurlLibrary::CurlLibrary() : m_handle(loadLibrary(kLibrary))
{
    if (!m_handle)
        throw std::runtime_error(std::string("Unable to load the upload library ") + kLibrary);
    try {
        take(m_handle, "curl_global_init", m_api.global_init);
        take(m_handle, "curl_global_cleanup", m_api.global_cleanup);
        take(m_handle, "curl_easy_init", m_api.easy_init);
        take(m_handle, "curl_easy_setopt", m_api.easy_setopt);
        take(m_handle, "curl_easy_perform", m_api.easy_perform);
        take(m_handle, "curl_easy_getinfo", m_api.easy_getinfo);
        take(m_handle, "curl_easy_strerror", m_api.easy_strerror);
        take(m_handle, "curl_easy_cleanup", m_api.easy_cleanup);
        take(m_handle, "curl_slist_append", m_api.slist_append);
        take(m_handle, "curl_slist_free_all", m_api.slist_free_all);
        take(m_handle, "curl_url", m_api.url);
        take(m_handle, "curl_url_set", m_api.url_set);
        take(m_handle, "curl_url_get", m_api.url_get);
        take(m_handle, "curl_url_cleanup", m_api.url_cleanup);
        take(m_handle, "curl_free", m_api.free);
        take(m_handle, "curl_share_init", m_api.share_init);
        take(m_handle, "curl_share_setopt", m_api.share_setopt);
        take(m_handle, "curl_share_cleanup", m_api.share_cleanup);
        const CURLcode init = m_api.global_init(CURL_GLOBAL_DEFAULT);
        if (init != CURLE_OK)
            throw std::runtime_error(m_api.easy_strerror(init));
    } catch (...) {
        freeLibrary(m_handle);
        throw;
    }
}

CurlLibrary::~CurlLibrary()
{
    m_api.global_cleanup();
    freeLibrary(m_handle);
}

} // namespace platform
