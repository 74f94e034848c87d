// What the end-to-end test cannot ask X: a Wine window's place and state by
// its title, and where one of its controls is on the screen, for xdotool to
// click there.
//
//   window_probe <title>                -> "<shown> <left> <top> <right> <bottom>
//                                           <client width> <client height>"
//   window_probe <title> <control>      -> "<x> <y> <enabled> <shown> <text>"
//
// <control> is a control's name in the main window (GoAcquire, ImageHolder,
// Image1, lblPages, ...) or a control's text ("Sí"). Exit status 1 when the
// window or the control is not there. Texts are UTF-8.
#include "app/win32/form_layout.h"
#include "app/win32/wide_text.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using app::win32::narrow;

std::wstring textOf(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

struct Search
{
    std::wstring text;
    HWND found = nullptr;
};

BOOL CALLBACK byTitle(HWND window, LPARAM search)
{
    auto* s = reinterpret_cast<Search*>(search);
    if (textOf(window) != s->text)
        return TRUE;
    s->found = window;
    return FALSE;
}

BOOL CALLBACK byText(HWND child, LPARAM search)
{
    return byTitle(child, search);
}

HWND control(HWND window, const std::wstring& name)
{
    using namespace app::win32;
    static const std::map<std::wstring, int> ids = {
        {L"Title", IdTitle},
        {L"SpeedButton1", IdSpeedButton1},
        {L"SpeedButton2", IdSpeedButton2},
        {L"lblPages", IdPages},
        {L"GoAcquire", IdGoAcquire},
        {L"Button1", IdButton1},
        {L"CheckBox1", IdCheckBox1},
        {L"CheckBox2", IdCheckBox2},
        {L"lblProgress", IdProgressText},
        {L"pbProgress", IdProgressBar},
        {L"btnCancel", IdCancel},
        {L"ImageHolder", IdImageHolder},
        {L"Image1", IdImage1},
        {L"pnlRot", IdRotation},
        {L"lblDestination", IdDestination},
    };
    if (const auto id = ids.find(name); id != ids.end())
        return GetDlgItem(window, id->second);
    Search search{name};
    EnumChildWindows(window, byText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) {
        std::fputs("usage: window_probe <title> [<control>]\n", stderr);
        return 2;
    }
    Search search{argv[1]};
    EnumWindows(byTitle, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return 1;
    if (argc == 2) {
        RECT rect{}, client{};
        GetWindowRect(search.found, &rect);
        GetClientRect(search.found, &client);
        std::printf("%d %ld %ld %ld %ld %ld %ld\n", IsWindowVisible(search.found) ? 1 : 0,
                    rect.left, rect.top, rect.right, rect.bottom, client.right, client.bottom);
        return 0;
    }
    HWND child = control(search.found, argv[2]);
    if (!child)
        return 1;
    RECT rect{};
    GetWindowRect(child, &rect);
    std::printf("%ld %ld %d %d %s\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2,
                IsWindowEnabled(child) ? 1 : 0, IsWindowVisible(child) ? 1 : 0,
                narrow(textOf(child)).c_str());
    return 0;
}
