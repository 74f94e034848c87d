#include "app/win32/message_boxes.h"

#include "app/win32/app_title.h"

namespace app::win32 {

namespace {

// The box is the first window this thread activates while the hook is on:
// its buttons are renamed before it is painted.
thread_local HHOOK t_hook = nullptr;

LRESULT CALLBACK renameButtons(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextW(box, IDOK, L"Aceptar");
        SetDlgItemTextW(box, IDYES, L"Sí");
        SetDlgItemTextW(box, IDNO, L"No");
        UnhookWindowsHookEx(t_hook);
        t_hook = nullptr;
        return 0;
    }
    return CallNextHookEx(t_hook, code, wParam, lParam);
}

int spanishBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)
{
    if (!t_hook)
        t_hook = SetWindowsHookExW(WH_CBT, renameButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    if (t_hook) { // the box never came up
        UnhookWindowsHookEx(t_hook);
        t_hook = nullptr;
    }
    return answer;
}

} // namespace

void showErrorBox(const std::wstring& caption, const std::wstring& message)
{
    spanishBox(nullptr, errorBoxText(message), caption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void showNoticeBox(const std::wstring& caption, const std::wstring& text)
{
    spanishBox(nullptr, text, caption, MB_OK | MB_TASKMODAL);
}

bool askDeleteCurrentPage(HWND owner)
{
    return spanishBox(owner, kDeleteQuestion, kDeleteCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

} // namespace app::win32
