// The program's message boxes: the error box, the plain notice and the
// deletion question. Their buttons read "Aceptar", "Sí" and "No" whatever the
// system's language, as the rest of the window is Spanish.
#pragma once

#include <windows.h>

#include <string>

namespace app::win32 {

inline constexpr wchar_t kDeleteQuestion[] = L"¿Desea eliminar la imagen actual?";
inline constexpr wchar_t kDeleteCaption[] = L"Atención";

// The box for an error that escaped a handler: text by errorBoxText(),
// `caption` (the application title), error icon, OK.
void showErrorBox(const std::wstring& caption, const std::wstring& message);

// Box without icon, one OK button, owned by no window (so centred on the screen).
void showNoticeBox(const std::wstring& caption, const std::wstring& text);

// The deletion question over `owner` (question icon, Yes and No); true only
// when Yes was pressed.
bool askDeleteCurrentPage(HWND owner);

} // namespace app::win32
