// The platform's side of each seam as the core's tests use them: the same
// tests run over libjpeg-turbo, SimpleIni and libcurl on Linux, and over the
// Windows Imaging Component, the INI functions and WinHTTP on Windows.
#pragma once

#ifdef _WIN32
#include "platform/windows/imaging/wic_jpeg.h"
#include "platform/windows/ini/win32_profile.h"
#include "platform/windows/upload/winhttp_upload_client.h"
#else
#include "platform/posix/imaging/jpeg.h"
#include "platform/posix/ini/private_profile.h"
#include "platform/posix/upload/curl_upload_client.h"
#endif

namespace core_test {

#ifdef _WIN32
using PlatformJpeg = platform::WicJpegCodec;
using PlatformProfile = platform::Win32Profile;
using PlatformUploadClient = platform::WinHttpUploadClient;
#else
using PlatformJpeg = platform::LibjpegCodec;
using PlatformProfile = platform::SimpleIniProfile;
using PlatformUploadClient = platform::CurlUploadClient;
#endif

} // namespace core_test
