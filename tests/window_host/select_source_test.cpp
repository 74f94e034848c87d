#include "tests/window_host/dialog_driver.h"
#include "tests/window_host/screens.h"
#include "twain/window_host/uFormSelectSource_VCL.h"

#include <QCursor>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testdialog::DialogDriver;
using twain::RunSelectSourceDialog;
using twain::TFormSelectSource;

namespace {

const std::vector<std::string> ThreeSources = {"Flatbed A", "Feeder B", "Camera C"};

void expectButtonsAtRightOfPanel(const TFormSelectSource& form)
{
    const QWidget* panel = form.buttonPanel();
    const QRect ok = form.okButton()->geometry();
    const QRect cancel = form.cancelButton()->geometry();
    EXPECT_EQ(ok.size(), QSize(75, 25));
    EXPECT_EQ(cancel.size(), QSize(75, 25));
    EXPECT_EQ(cancel.x() + cancel.width() + 6, panel->width());
    EXPECT_EQ(ok.x() + ok.width() + 6, cancel.x());
    EXPECT_EQ(cancel.y(), (panel->height() - 25) / 2);
    EXPECT_EQ(ok.y(), cancel.y());
}

QWidget* nextTabStop(QWidget* from)
{
    QWidget* next = from->nextInFocusChain();
    while (next != from && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

} // namespace

TEST(SelectSourceDialog, IsBuiltWithItsTextsSizesAndControls)
{
    TFormSelectSource form;

    EXPECT_EQ(form.windowTitle(), "Select source");
    EXPECT_EQ(form.okButton()->text(), "&OK");
    EXPECT_EQ(form.cancelButton()->text(), "&Cancel");
    EXPECT_TRUE(form.okButton()->isDefault());
    EXPECT_FALSE(form.cancelButton()->isDefault());
    EXPECT_EQ(form.parentWidget(), nullptr);

    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    form.show();
    EXPECT_EQ(form.frameGeometry().size(), QSize(300, 200));

    // The list fills what the 41-pixel bottom panel leaves of the client area.
    EXPECT_EQ(form.list()->geometry(), QRect(0, 0, form.width(), form.height() - 41));
    EXPECT_EQ(form.buttonPanel()->geometry(), QRect(0, form.height() - 41, form.width(), 41));
    expectButtonsAtRightOfPanel(form);

    EXPECT_EQ(nextTabStop(form.list()), form.okButton());
    EXPECT_EQ(nextTabStop(form.okButton()), form.cancelButton());
    EXPECT_EQ(nextTabStop(form.cancelButton()), form.list());
}

TEST(SelectSourceDialog, IsCentredInTheWorkAreaOfTheScreenNearestTheMouse)
{
    struct Case
    {
        const char* name;
        QPoint cursor;
        QRect area;
    };
    const Case cases[] = {
        {"on the left screen", {100, 100}, testscreens::Left},
        {"on the right screen", {1500, 700}, testscreens::Right},
        {"right of every screen", {2500, 300}, testscreens::Right},
        {"below the left screen", {50, 900}, testscreens::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(c.cursor);
        ASSERT_EQ(QCursor::pos(), c.cursor);
        TFormSelectSource form;
        form.show();
        const QRect a = c.area;
        const int left = (a.x() + a.x() + a.width() - 300) / 2;
        const int top = (a.y() + a.y() + a.height() - 200) / 2;
        EXPECT_EQ(form.frameGeometry(), QRect(left, top, 300, 200));
    }
}

TEST(SelectSourceDialog, KeepsButtonsAtTheRightEdgeAfterAResize)
{
    TFormSelectSource form;
    form.show();
    const QSize sizes[] = {{500, 260}, {421, 120}, {170, 90}, {300, 200}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        form.resize(size);
        QApplication::processEvents();
        ASSERT_EQ(form.size(), size);
        EXPECT_EQ(form.buttonPanel()->geometry(), QRect(0, size.height() - 41, size.width(), 41));
        expectButtonsAtRightOfPanel(form);
    }
}

TEST(SelectSourceDialog, PreselectsTheChosenEntryWhenItExistsElseTheFirst)
{
    struct Case
    {
        int chosenIndex;
        int selected;
    };
    const Case cases[] = {{2, 2}, {-1, 0}, {7, 0}, {3, 0}, {0, 0}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ChosenIndex " << c.chosenIndex);
        TFormSelectSource form;
        form.setEntries(ThreeSources, c.chosenIndex);
        ASSERT_EQ(form.list()->count(), 3);
        EXPECT_EQ(form.selectedIndex(), c.selected);
    }
}

TEST(SelectSourceDialog, ListsEntriesInSourceOrderKeepingEqualNames)
{
    TFormSelectSource form;
    form.setEntries({"Zeta", "Scanner", "Alpha", "Scanner"}, -1);
    ASSERT_EQ(form.list()->count(), 4);
    const char* expected[] = {"Zeta", "Scanner", "Alpha", "Scanner"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form.list()->item(i)->text(), expected[i]) << i;
}

TEST(SelectSourceDialog, AnswersByTheWayItWasClosed)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> names;
        int chosenIndex;
        std::function<void(TFormSelectSource&)> act;
        int answer;
    };
    const auto doubleClick = [](int row) {
        return [row](TFormSelectSource& form) {
            QListWidget* list = form.list();
            const QPoint at = list->visualItemRect(list->item(row)).center();
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        };
    };
    const Case cases[] = {
        {"double click on the third entry", ThreeSources, 0, doubleClick(2), 2},
        {"double click on the second of two equal names",
         {"Scanner", "Scanner", "Other"},
         0,
         doubleClick(1),
         1},
        {"Enter with the second entry selected", ThreeSources, 0,
         [](TFormSelectSource& form) {
             form.list()->setCurrentRow(1);
             form.list()->setFocus();
             QTest::keyClick(form.list(), Qt::Key_Return);
         },
         1},
        {"OK keeps the preselected entry", ThreeSources, 2,
         [](TFormSelectSource& form) { QTest::mouseClick(form.okButton(), Qt::LeftButton); }, 2},
        {"OK with nothing selected", ThreeSources, 0,
         [](TFormSelectSource& form) {
             form.list()->clearSelection();
             QTest::mouseClick(form.okButton(), Qt::LeftButton);
         },
         -1},
        {"Cancel", ThreeSources, 1,
         [](TFormSelectSource& form) { QTest::mouseClick(form.cancelButton(), Qt::LeftButton); },
         -1},
        {"the close box", ThreeSources, 1, [](TFormSelectSource& form) { form.close(); }, -1},
        {"Esc does not close it, Cancel then does", ThreeSources, 1,
         [](TFormSelectSource& form) {
             QTest::keyClick(form.list(), Qt::Key_Escape);
             EXPECT_TRUE(form.isVisible());
             QTest::mouseClick(form.cancelButton(), Qt::LeftButton);
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogDriver driver(c.act);
        EXPECT_EQ(RunSelectSourceDialog(c.names, c.chosenIndex), c.answer);
        EXPECT_TRUE(driver.seen());
        EXPECT_EQ(testdialog::dialogCount(), 0) << "the dialog was not freed";
    }
}

TEST(SelectSourceDialog, AnEmptyListAnswersMinusOneWithoutADialog)
{
    DialogDriver driver([](TFormSelectSource& form) { form.reject(); });
    EXPECT_EQ(RunSelectSourceDialog({}, 0), -1);
    QApplication::processEvents();
    EXPECT_FALSE(driver.seen());
}
