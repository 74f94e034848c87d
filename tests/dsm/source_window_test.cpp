// The source's own windows on Qt's offscreen platform: the settings window
// enabled with ShowUI, and the progress window of a page read.
#include "tests/dsm/dsm_harness.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace dsmtest;

// The visible top-level window holding a button with `text`.
QPushButton* visibleButton(const QString& text)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
    }
    return nullptr;
}

QWidget* visibleWindowWith(const QString& buttonText)
{
    QPushButton* button = visibleButton(buttonText);
    return button ? button->window() : nullptr;
}

class SourceWindowTest : public testing::Test
{
protected:
    void enableWithWindow()
    {
        ASSERT_EQ(twain.openDsm(), TWRC_SUCCESS);
        ASSERT_EQ(twain.openSource(0), TWRC_SUCCESS);
        ASSERT_EQ(twain.enable(true), TWRC_SUCCESS);
        QApplication::processEvents();
        window = visibleWindowWith("Escanear");
        ASSERT_NE(window, nullptr);
    }

    VirtualScanner scanner{ScanSetup{}};
    Twain twain;
    QWidget* window = nullptr;
};

TEST_F(SourceWindowTest, ShowsSpanishSettingsAndCancelAsksToClose)
{
    enableWithWindow();
    QStringList labels;
    for (QLabel* label : window->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("Modo:")) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains("Resolución:"));
    EXPECT_TRUE(labels.contains("Origen:"));
    ASSERT_NE(visibleButton("Cancelar"), nullptr);
    QStringList sources;
    for (QComboBox* combo : window->findChildren<QComboBox*>())
        for (int i = 0; i < combo->count(); ++i)
            sources << combo->itemText(i);
    EXPECT_TRUE(sources.contains("Plano"));
    EXPECT_TRUE(sources.contains("Alimentador de hojas"));

    EXPECT_EQ(twain.processEvent(), MSG_NULL) << "nothing happens until the user acts";
    visibleButton("Cancelar")->click();
    EXPECT_EQ(twain.processEvent(), MSG_CLOSEDSREQ);
    EXPECT_EQ(twain.processEvent(), MSG_NULL);
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
    QApplication::processEvents();
    EXPECT_EQ(visibleWindowWith("Escanear"), nullptr);
}

TEST_F(SourceWindowTest, ClosingTheWindowAsksToClose)
{
    enableWithWindow();
    window->close();
    EXPECT_EQ(twain.processEvent(), MSG_CLOSEDSREQ);
}

TEST_F(SourceWindowTest, ScanKeepsTheChoicesForTheNextScanWithoutWindow)
{
    enableWithWindow();
    QComboBox* resolution = nullptr;
    for (QComboBox* combo : window->findChildren<QComboBox*>())
        if (combo->findData(50) >= 0)
            resolution = combo;
    ASSERT_NE(resolution, nullptr);
    resolution->setCurrentIndex(resolution->findData(50));
    visibleButton("Escanear")->click();
    ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);

    TW_IMAGEINFO info{};
    ASSERT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(+info.XResolution.Whole, 50);
    TW_UINT16 count = 1;
    ASSERT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    ASSERT_EQ(twain.disable(), TWRC_SUCCESS);

    QSettings saved(QString::fromStdString(scanner.configHome() + "/veltorscan/sources.ini"),
                    QSettings::IniFormat);
    EXPECT_EQ(saved.value("test:0/resolution").toInt(), 50);

    ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);
    info = TW_IMAGEINFO{};
    ASSERT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(+info.XResolution.Whole, 50);
}

TEST(ProgressWindow, CancelStopsTheReadAndTheSourceStaysUsable)
{
    ScanSetup setup;
    setup.resolution = 150;
    setup.testConf = {"read-delay true", "read-delay-duration 100000", "read-limit true",
                      "read-limit-size 4096"};
    VirtualScanner scanner(setup);
    Twain twain;
    ASSERT_EQ(twain.openDsm(), TWRC_SUCCESS);
    ASSERT_EQ(twain.openSource(0), TWRC_SUCCESS);
    ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);

    bool clicked = false;
    TW_UINT16 nestedEvent = 0xFFFF, nestedTransfer = 0xFFFF, nestedCondition = 0;
    QTimer::singleShot(300, [&] {
        // The application's own message pump reaches the source while it reads.
        nestedEvent = twain.processEvent();
        Image ignored;
        nestedTransfer = twain.native(ignored);
        nestedCondition = twain.sourceCondition();
        if (QPushButton* cancel = visibleButton("Cancelar")) {
            cancel->click();
            clicked = true;
        }
    });
    Image page;
    EXPECT_EQ(twain.native(page), TWRC_CANCEL);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(nestedEvent, MSG_NULL);
    EXPECT_EQ(nestedTransfer, TWRC_FAILURE);
    EXPECT_EQ(nestedCondition, TWCC_SEQERROR);

    TW_UINT16 count = 1;
    EXPECT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
    EXPECT_EQ(twain.closeSource(), TWRC_SUCCESS);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
