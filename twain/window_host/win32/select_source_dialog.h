// The source selection dialog on Windows: a list of the installed data sources
// by product name, with OK and Cancel, built in code (no resource) and shown
// modally by the manager's source chooser.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace twain::win32 {

// The dialog's sizes in pixels at one DPI.
struct SelectSourceMetrics
{
    int outerWidth, outerHeight, panelHeight, buttonWidth, buttonHeight, buttonGap;
    bool operator==(const SelectSourceMetrics&) const = default;
};

class TFormSelectSource
{
public:
    // The sizes at 96 DPI (100 %).
    static constexpr int OuterWidth = 300;
    static constexpr int OuterHeight = 200;
    static constexpr int PanelHeight = 41;
    static constexpr int ButtonWidth = 75;
    static constexpr int ButtonHeight = 25;
    static constexpr int ButtonGap = 6;
    // Those sizes scaled to `dpi` as Windows scales (rounded to the nearest).
    static SelectSourceMetrics metricsFor(UINT dpi);
    // The Cancel button's command: not IDCANCEL, which the Esc key sends, since
    // Cancel is not the Esc-key button.
    static constexpr int CancelId = 100;

    // Made with no owner, hidden; placed in the middle of the work area of the
    // monitor nearest to the mouse cursor, sized and with the message font for
    // that monitor's DPI (and again when it moves to one of another DPI).
    TFormSelectSource();
    ~TFormSelectSource();
    TFormSelectSource(const TFormSelectSource&) = delete;
    TFormSelectSource& operator=(const TFormSelectSource&) = delete;

    HWND handle() const { return m_form; }
    HWND list() const { return m_list; }
    HWND buttonPanel() const { return m_panel; }
    HWND okButton() const { return m_ok; }
    HWND cancelButton() const { return m_cancel; }
    // The DPI its sizes and font are for.
    UINT dpi() const { return m_dpi; }
    HFONT font() const { return m_font; }

    // Fills the list with `names` in their order (duplicates kept) and selects
    // `chosenIndex` when it names an entry, else the first entry.
    void setEntries(const std::vector<std::string>& names, int chosenIndex);
    // The selected entry, -1 when none is selected.
    int selectedIndex() const;
    // Shows the form and runs its own message loop, with the thread's other
    // windows disabled, until it closes; true when it closed with OK.
    bool showModal();

private:
    static LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK panelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void placeOnScreen();
    // Takes the sizes and font of `dpi`; `suggested` is where Windows wants
    // the form after a DPI change (null: keep it centred where it is).
    void applyDpi(UINT dpi, const RECT* suggested);
    void layoutControls();
    void layoutButtons();
    void close(bool ok);

    HWND m_form = nullptr;
    HWND m_list = nullptr;
    HWND m_panel = nullptr;
    HWND m_ok = nullptr;
    HWND m_cancel = nullptr;
    HFONT m_font = nullptr;
    UINT m_dpi = 96;
    SelectSourceMetrics m_metrics = metricsFor(96);
    bool m_done = false;
    bool m_accepted = false;
};

// Shows the dialog modally over `names` and answers the chosen index, or -1
// when the list is empty (no dialog then) or the dialog was closed any other
// way than OK, Enter or a double click. The dialog is gone when this returns.
int RunSelectSourceDialog(const std::vector<std::string>& names, int chosenIndex);

} // namespace twain::win32
