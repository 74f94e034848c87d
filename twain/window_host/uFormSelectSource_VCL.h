// The source selection dialog: a list of the installed data sources by
// product name, with OK and Cancel. Built in code, shown modally by the
// manager's source chooser.
#pragma once

#include "twain/window_host/select_source_texts.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class QWidget;

namespace twain {

class TFormSelectSource : public QDialog
{
    Q_OBJECT
public:
    static constexpr int OuterWidth = 300;
    static constexpr int OuterHeight = 200;
    static constexpr int PanelHeight = 41;
    static constexpr int ButtonGap = 6;

    // Made with no owner; placed in the middle of the work area of the
    // screen nearest to the mouse cursor.
    TFormSelectSource();

    QListWidget* list() const { return m_list; }
    QWidget* buttonPanel() const { return m_buttonPanel; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    // Fills the list with `names` in their order (duplicates kept) and
    // selects `chosenIndex` when it names an entry, else the first entry.
    void setEntries(const std::vector<std::string>& names, int chosenIndex);
    // The selected entry, -1 when none is selected.
    int selectedIndex() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOnScreen();
    void layoutControls();
    void layoutButtons();

    QListWidget* m_list;
    QWidget* m_buttonPanel;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};

// Shows the dialog modally over `names` and answers the chosen index, or -1
// when the list is empty (no dialog then) or the dialog was closed any other
// way than OK, Enter or a double click. The dialog is gone when this returns.
int RunSelectSourceDialog(const std::vector<std::string>& names, int chosenIndex);

} // namespace twain
