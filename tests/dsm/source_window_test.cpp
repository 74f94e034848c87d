// The source's own windows on Qt's offscreen platform: the settings window
// enabled with ShowUI, and the progress window of a page read.
#include "tests/dsm/dsm_harness.h"
#include "tests/dsm/scripted_source.h"

#include "dsm/source/source_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <sane/saneopts.h>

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
        ASSERT_TRUE(openFirstSource(twain));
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
    EXPECT_TRUE(labels.contains("Tamaño:"));
    EXPECT_FALSE(labels.contains("Brillo:")) << "the test backend has no brightness";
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
    ASSERT_TRUE(readyToTransfer(twain));

    bool clicked = false;
    TW_UINT16 nestedEvent = 0xFFFF, nestedTransfer = 0xFFFF, nestedCondition = 0;
    // Once the progress window shows, the read is under way: the application's
    // own message pump reaches the source then, and the clerk cancels.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QPushButton* cancel = visibleButton("Cancelar");
        if (!cancel || clicked)
            return;
        watch.stop();
        nestedEvent = twain.processEvent();
        Image ignored;
        nestedTransfer = twain.native(ignored);
        nestedCondition = twain.sourceCondition();
        cancel->click();
        clicked = true;
    });
    watch.start(10);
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

// ---- the scripted office scanner behind the windows ----

QComboBox* comboWith(QWidget* window, const QString& item)
{
    for (QComboBox* combo : window->findChildren<QComboBox*>())
        if (combo->findText(item) >= 0)
            return combo;
    return nullptr;
}

QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; combo && i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QCheckBox* discardBox(QWidget* window)
{
    for (QCheckBox* box : window->findChildren<QCheckBox*>())
        if (box->text() == "Descartar páginas en blanco")
            return box;
    return nullptr;
}

// The value the DSM set last on `option`, as "set option=value" is logged.
std::string lastSet(ScriptedSource& source, const std::string& option)
{
    std::string value;
    for (const std::string& call : source.log().callsSnapshot())
        if (call.rfind("set " + option + "=", 0) == 0)
            value = call.substr(option.size() + 5);
    return value;
}

scripted::Script officeScript(std::vector<scripted::Sheet> sheets = {})
{
    scripted::Script script;
    script.sheets = std::move(sheets);
    script.options = scripted::officeScannerOptions();
    return script;
}

TEST(ScriptedSourceWindow, OffersWhatTheDeviceHasPerSourceAndScansWithIt)
{
    dsm::ScanChoices kept;
    kept.source = "Flatbed";
    ScriptedSource source(officeScript({scripted::plainSheet(40, 30, 90)}), kept, dsm::sourceUi);
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    ASSERT_EQ(twain.enable(true), TWRC_SUCCESS);
    QWidget* window = visibleWindowWith("Escanear");
    ASSERT_NE(window, nullptr);

    QComboBox* origin = comboWith(window, "Plano");
    QComboBox* paper = comboWith(window, "Área completa");
    ASSERT_NE(origin, nullptr);
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(itemsOf(origin),
              (QStringList{"Plano", "Alimentador de hojas", "Alimentador (doble cara)"}));
    // The flatbed is 297 mm long: no Legal paper there.
    EXPECT_EQ(itemsOf(paper), (QStringList{"Área completa", "A4", "A5", "Carta"}));
    ASSERT_NE(discardBox(window), nullptr);
    EXPECT_FALSE(discardBox(window)->isEnabled())
        << "blank pages are left out of feeder scans only";

    origin->setCurrentIndex(origin->findText("Alimentador de hojas"));
    EXPECT_EQ(itemsOf(paper), (QStringList{"Área completa", "A4", "A5", "Carta", "Legal"}));
    EXPECT_TRUE(discardBox(window)->isEnabled());
    paper->setCurrentIndex(paper->findText("A4"));
    discardBox(window)->setChecked(true);
    const QList<QDoubleSpinBox*> adjustments = window->findChildren<QDoubleSpinBox*>();
    ASSERT_EQ(adjustments.size(), 2) << "brightness and contrast";
    adjustments[0]->setValue(25);

    visibleButton("Escanear")->click();
    ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);
    EXPECT_EQ(lastSet(source, "source"), "ADF");
    EXPECT_EQ(lastSet(source, "br-x"), "210");
    EXPECT_EQ(lastSet(source, "br-y"), "297");
    EXPECT_EQ(lastSet(source, "tl-x"), "0");
    EXPECT_EQ(lastSet(source, "brightness"), "25");
    EXPECT_EQ(lastSet(source, "contrast"), "10") << "as the device had it";

    const dsm::ScanChoices saved = dsm::loadScanChoices(ScriptedSource::kDevice);
    EXPECT_EQ(saved.source, "ADF");
    EXPECT_EQ(saved.pageSize, "a4");
    EXPECT_EQ(saved.brightness, 25.0);
    EXPECT_TRUE(saved.discardBlank);
}

TEST(ScriptedSourceWindow, NoBrightnessOrContrastWhereTheDeviceHasNone)
{
    scripted::Script script = officeScript();
    script.options.erase(SANE_NAME_BRIGHTNESS);
    script.options.erase(SANE_NAME_CONTRAST);
    ScriptedSource source(script, {}, dsm::sourceUi);
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    ASSERT_EQ(twain.enable(true), TWRC_SUCCESS);
    QWidget* window = visibleWindowWith("Escanear");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->findChildren<QDoubleSpinBox*>().isEmpty());
    visibleButton("Escanear")->click();
    ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);
    for (const std::string& call : source.log().callsSnapshot())
        EXPECT_EQ(call.find("brightness"), std::string::npos) << call;
}

// The application's window, where the user clicked "Escanear".
class AskingWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        host.setWindowTitle("Veltor Scanner");
        host.setGeometry(120, 90, 900, 700);
        host.show();
        host.activateWindow();
        QApplication::setActiveWindow(&host);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), &host);
    }

    void expectCentred(const QWidget* window)
    {
        ASSERT_NE(window, nullptr);
        const QPoint offset = window->frameGeometry().center() - host.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 2)
            << window->windowTitle().toStdString() << " at " << window->x() << "," << window->y()
            << " size " << window->width() << "x" << window->height() << " frame "
            << window->frameGeometry().width() << " host " << host.x() << "," << host.y();
    }

    QWidget host;
};

TEST_F(AskingWindow, TheSourceWindowOpensCentredOverIt)
{
    ScriptedSource source(officeScript(), {}, dsm::sourceUi);
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    ASSERT_EQ(twain.enable(true), TWRC_SUCCESS);
    expectCentred(visibleWindowWith("Escanear"));
}

// A sheet whose read blocks inside the device until it is cancelled, as a
// backend waiting on a stalled USB transfer does.
scripted::Sheet blockingSheet()
{
    scripted::Sheet sheet = scripted::plainSheet(400, 300, 90);
    sheet.failAt = 4096;
    sheet.blocks = true;
    return sheet;
}

TEST_F(AskingWindow, CancelEndsAReadThatBlocksInTheDevice)
{
    dsm::ScanChoices kept;
    kept.source = "ADF";
    ScriptedSource source(officeScript({scripted::plainSheet(40, 30, 10), blockingSheet()}), kept,
                          dsm::sourceUi);
    Twain& twain = source.twain();
    ASSERT_TRUE(readyToTransfer(twain));
    Image page;
    ASSERT_EQ(twain.native(page), TWRC_XFERDONE);
    TW_UINT16 count = 0;
    ASSERT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    ASSERT_EQ(count, 0xFFFF);

    // Click "Cancelar" in the progress window once the read blocks in the device.
    QWidget* progress = nullptr;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        bool blocked = false;
        {
            std::lock_guard lock(source.log().mutex);
            blocked = source.log().readBlocked;
        }
        if (QPushButton* cancel = blocked ? visibleButton("Cancelar") : nullptr) {
            progress = cancel->window();
            poll.stop();
            expectCentred(progress);
            cancel->click();
        }
    });
    poll.start();
    EXPECT_EQ(twain.native(page), TWRC_CANCEL);
    EXPECT_NE(progress, nullptr);
    {
        std::lock_guard lock(source.log().mutex);
        EXPECT_TRUE(source.log().blockedReadCancelled) << "the cancel reached the device";
        EXPECT_FALSE(source.log().blockedReadTimedOut);
    }
    EXPECT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

TEST(ScriptedProgress, AnExceptionOnTheReadingThreadIsAFailedPage)
{
    scripted::Sheet throwing = scripted::plainSheet(400, 300, 90);
    throwing.failAt = 1000;
    throwing.throws = true;
    dsm::ScanChoices kept;
    kept.source = "ADF";
    ScriptedSource source(officeScript({throwing, scripted::plainSheet(40, 30, 20)}), kept,
                          dsm::sourceUi);
    Twain& twain = source.twain();
    ASSERT_TRUE(readyToTransfer(twain));
    Image page;
    EXPECT_EQ(twain.native(page), TWRC_FAILURE);
    EXPECT_EQ(twain.sourceCondition(), TWCC_BUMMER);
    TW_UINT16 count = 1;
    EXPECT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
