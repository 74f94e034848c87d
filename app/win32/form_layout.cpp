#include "app/win32/form_layout.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace app::win32 {

namespace {

constexpr int kTitleHeight = 41, kButtonBarHeight = 62, kPreviewBorder = 16;

HWND control(HWND form, const wchar_t* kind, const wchar_t* text, DWORD style, ControlId id)
{
    return CreateWindowExW(0, kind, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, form,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void setFont(HWND window, const Font& font)
{
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
}

void place(HWND window, int left, int top, int width, int height)
{
    SetWindowPos(window, nullptr, left, top, std::max(0, width), std::max(0, height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

Font::Font(const wchar_t* face, int pixelHeight, bool bold)
    : m_font(CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, face))
{
}

Font::~Font()
{
    if (m_font)
        DeleteObject(m_font);
}

Font::Font(Font&& other) noexcept : m_font(std::exchange(other.m_font, nullptr)) {}

Font& Font::operator=(Font&& other) noexcept
{
    if (this != &other) {
        if (m_font)
            DeleteObject(m_font);
        m_font = std::exchange(other.m_font, nullptr);
    }
    return *this;
}

FormLayout::FormLayout(HWND form, UINT dpi) : m_form(form), m_dpi(dpi ? dpi : 96)
{
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);

    // In the window definition's order; hidden ones as it has them.
    Title = control(form, L"STATIC", L"Escanear Documentos",
                    WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, IdTitle);
    SpeedButton1 = control(form, L"BUTTON", L"<<",
                           WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_FLAT, IdSpeedButton1);
    SpeedButton2 = control(form, L"BUTTON", L">>",
                           WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_FLAT, IdSpeedButton2);
    lblPages = control(form, L"STATIC", L"", SS_RIGHT | SS_CENTERIMAGE, IdPages);
    GoAcquire =
        control(form, L"BUTTON", L"Escanear", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IdGoAcquire);
    Button1 = control(form, L"BUTTON", L"Guardar >>",
                      WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, IdButton1);
    CheckBox1 = control(form, L"BUTTON", L"Mostrar interfaz",
                        WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, IdCheckBox1);
    CheckBox2 = control(form, L"BUTTON", L"Seleccionar disp.",
                        WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, IdCheckBox2);
    lblProgress = control(form, L"STATIC", L"", SS_LEFT, IdProgressText);
    pbProgress = control(form, PROGRESS_CLASSW, L"", 0, IdProgressBar);
    btnCancel = control(form, L"BUTTON", L"Cancelar", WS_TABSTOP | BS_PUSHBUTTON, IdCancel);
    ImageHolder =
        control(form, L"STATIC", L"", WS_VISIBLE | SS_OWNERDRAW | SS_NOTIFY, IdImageHolder);
    Image1 = control(form, L"STATIC", L"", SS_OWNERDRAW | SS_NOTIFY, IdImage1);
    pnlRot = control(form, L"STATIC", L"Rotando imagen...", SS_CENTER | SS_CENTERIMAGE, IdRotation);
    lblDestination =
        control(form, L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, IdDestination);

    // Later controls lie above earlier ones on the same place; a new child
    // window starts at the bottom.
    for (HWND above : {SpeedButton1, SpeedButton2, lblPages, Image1, pnlRot, lblDestination})
        SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    applyFonts();
}

int FormLayout::px(int pixelsAt96Dpi) const
{
    return MulDiv(pixelsAt96Dpi, int(m_dpi), 96);
}

void FormLayout::setDpi(UINT dpi)
{
    m_dpi = dpi ? dpi : 96;
    applyFonts();
}

void FormLayout::setDestinationEmphasis(bool on)
{
    m_destinationEmphasis = on;
    setFont(lblDestination, on ? m_destinationBold : m_destination);
}

void FormLayout::applyFonts()
{
    // The window's font is "MS Sans Serif" 11 pixels; the bars use Arial 8 pt.
    // The fonts of the last DPI go only once no control uses them any more.
    const int arialHeight = MulDiv(8, int(m_dpi), 72);
    Font windowFont(L"MS Sans Serif", px(11), false);
    Font arial(L"Arial", arialHeight, false);
    Font arialBold(L"Arial", arialHeight, true);
    Font destination(L"MS Sans Serif", px(10), false);
    Font destinationBold(L"MS Sans Serif", px(10), true);
    for (HWND window : {Title, SpeedButton1, SpeedButton2, lblPages})
        setFont(window, arialBold);
    for (HWND window : {GoAcquire, Button1, lblProgress, btnCancel})
        setFont(window, arial);
    for (HWND window : {CheckBox1, CheckBox2, pnlRot})
        setFont(window, windowFont);
    setFont(lblDestination, m_destinationEmphasis ? destinationBold : destination);
    m_windowFont = std::move(windowFont);
    m_arial = std::move(arial);
    m_arialBold = std::move(arialBold);
    m_destination = std::move(destination);
    m_destinationBold = std::move(destinationBold);
}

void FormLayout::arrange(int w, int h)
{
    // Anchors: the title and the button bar keep their heights, the preview
    // takes the rest; right-anchored controls keep their distance to the right
    // edge, the trash icon its distance to the bottom.
    const int titleH = px(kTitleHeight), barH = px(kButtonBarHeight);
    const int rightGap2 = px(kClientWidth - 497), rightGap1 = px(kClientWidth - 432);

    m_title = RECT{0, 0, w, titleH};
    place(Title, 0, 0, w, titleH);
    place(SpeedButton1, px(11), px(8), px(33), px(25));
    place(SpeedButton2, w - rightGap2, px(9), px(33), px(25));
    // Between the centred title and ">>".
    place(lblPages, w - rightGap2 - px(88), px(9), px(80), px(25));

    const int barTop = h - barH;
    place(GoAcquire, px(16), barTop + px(13), px(97), px(36));
    place(Button1, w - rightGap1, barTop + px(13), px(97), px(36));
    place(CheckBox1, px(128), barTop + px(13), px(113), px(17));
    place(CheckBox2, px(128), barTop + px(32), px(113), px(17));
    // Between the check boxes and "Guardar >>", growing with the window;
    // "Cancelar" at its right end.
    const int cancelWidth = px(70), cancelLeft = w - rightGap1 - px(8) - cancelWidth;
    const int progressLeft = px(250), progressWidth = cancelLeft - px(8) - progressLeft;
    place(lblProgress, progressLeft, barTop + px(11), progressWidth, px(17));
    place(pbProgress, progressLeft, barTop + px(32), progressWidth, px(14));
    place(btnCancel, cancelLeft, barTop + px(13), cancelWidth, px(36));

    const int previewH = std::max(0, h - titleH - barH);
    m_preview = RECT{0, titleH, w, titleH + previewH};
    const int border = px(kPreviewBorder);
    place(ImageHolder, border, titleH + border, w - 2 * border, previewH - 2 * border);
    place(Image1, px(16), titleH + previewH - px(407 - 360), px(32), px(32));
    // In the picture's bottom border, right of the trash icon.
    place(lblDestination, px(56), titleH + previewH - px(16), w - px(72), px(15));
    centreRotationPanel();
}

void FormLayout::centreRotationPanel()
{
    // Half the window's outer size minus half the panel's, in the preview
    // area's coordinates; integer halves truncate toward zero.
    RECT outer{};
    GetWindowRect(m_form, &outer);
    const int panelW = px(129), panelH = px(41);
    const int left = (outer.right - outer.left) / 2 - panelW / 2;
    const int top = (outer.bottom - outer.top) / 2 - panelH / 2;
    place(pnlRot, left, m_title.bottom + top, panelW, panelH);
}

} // namespace app::win32
