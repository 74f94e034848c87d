// The main window's controls: built in the window definition's order with its
// names, texts and fonts, placed at 96 dpi scaled to the window's DPI, and
// kept in place by the anchors when the window is resized.
#pragma once

#include <windows.h>

namespace app::win32 {

// Control ids (GetDlgItem, WM_COMMAND).
enum ControlId : int {
    IdTitle = 1001,
    IdSpeedButton1,
    IdSpeedButton2,
    IdPages,
    IdGoAcquire,
    IdButton1,
    IdCheckBox1,
    IdCheckBox2,
    IdProgressText,
    IdProgressBar,
    IdCancel,
    IdImageHolder,
    IdImage1,
    IdRotation,
    IdDestination,
};

// The client area at 96 dpi.
inline constexpr int kClientWidth = 543, kClientHeight = 510;

// One font, deleted with its owner.
class Font
{
public:
    Font() = default;
    Font(const wchar_t* face, int pixelHeight, bool bold);
    ~Font();
    Font(Font&& other) noexcept;
    Font& operator=(Font&& other) noexcept;
    HFONT get() const { return m_font; }

private:
    HFONT m_font = nullptr;
};

class FormLayout
{
public:
    // Builds the controls on `form` (hidden ones as the definition has them).
    FormLayout(HWND form, UINT dpi);

    // Fonts and places for another DPI.
    void setDpi(UINT dpi);
    UINT dpi() const { return m_dpi; }
    int px(int pixelsAt96Dpi) const;

    // Places every control for the client size, as the anchors say.
    void arrange(int clientWidth, int clientHeight);
    // "Rotando imagen..." in the middle of the window's outer frame.
    void centreRotationPanel();

    // The bands drawn by the window itself.
    RECT titleRect() const { return m_title; }
    RECT previewRect() const { return m_preview; }

    // The destination line's emphasis (bold) when a /scan just changed it.
    void setDestinationEmphasis(bool on);

    HWND Title = nullptr, SpeedButton1 = nullptr, SpeedButton2 = nullptr, lblPages = nullptr;
    HWND GoAcquire = nullptr, Button1 = nullptr, CheckBox1 = nullptr, CheckBox2 = nullptr;
    HWND lblProgress = nullptr, pbProgress = nullptr, btnCancel = nullptr;
    HWND ImageHolder = nullptr, Image1 = nullptr, pnlRot = nullptr, lblDestination = nullptr;

private:
    void applyFonts();

    HWND m_form;
    UINT m_dpi;
    bool m_destinationEmphasis = false;
    Font m_windowFont, m_arial, m_arialBold, m_destination, m_destinationBold;
    RECT m_title{}, m_preview{};
};

} // namespace app::win32
