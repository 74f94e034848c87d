// libcurl, loaded when an upload first needs it and let go when the uploads
// are over: the idle station in the tray holds neither libcurl nor what it
// brings along (TLS, Kerberos, LDAP, SSH, about 7 MB of a 34 MB station).
// Only the functions the upload client calls are taken from it.
#pragma once

#include "platform/system/library_loader.h"

#include <curl/curl.h>

namespace platform {

// The library's functions, with the types its header declares.
struct CurlApi
{
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
};

class CurlLibrary
{
public:
    // The system's libcurl (soname libcurl.so.4), initialized. Throws
    // std::runtime_error when it cannot be loaded or lacks a function.
    CurlLibrary();
    // Cleans the library up and unloads it; nothing of it may be in use.
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    const CurlApi& api() const { return m_api; }

private:
    LibraryHandle m_handle = nullptr;
    CurlApi m_api{};
};

} // namespace platform
