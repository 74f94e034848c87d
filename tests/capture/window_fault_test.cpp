// The real main window scanning from a scanner whose driver misbehaves (the
// "veltorfault" SANE backend, tests/fakes/fault_scanner): it crashes, exits,
// hangs in a read or a start, or stalls the whole process. The station
// survives each, the clerk sees what happened in the scanner's own box, the
// pages stored before it stay, and the next "Escanear" scans again. A cancel
// (the progress window's "Cancelar", the tray's "Cerrar", the end of the
// desktop session) ends a driver that hangs within a second of waiting.
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What happens once the fault has struck (the first page is stored and the
// progress window of the next sheet is up).
enum class Then {
    Wait,       // nothing: the driver's own end, or the idle limit, ends the scan
    Cancel,     // "Cancelar" in the progress window
    Close,      // the tray's "Cerrar"
    SessionEnd, // the desktop session ends: the application's loops are told to end
};

struct FaultCase
{
    const char* name;
    const char* command; // for the backend: "<fault> <sheet>"
    Then then;
    const char* box; // what the scanner's box says (a pattern); nullptr: no box
    int pagesKept;   // in the session folder once the scan has ended
    int idleSeconds; // how long a quiet driver is given
};

// clang-format off
const FaultCase kCases[] = {
    // name                     command          then              box                                   kept idle
    {"CrashInARead",            "crash-read 2",  Then::Wait,       "se detuvo durante el escaneo",          1, 60},
    {"ExitInARead",             "exit-read 2",   Then::Wait,       "se detuvo durante el escaneo",          1, 60},
    {"HangInARead",             "hang-read 2",   Then::Wait,       "dejó de responder",                     1,  2},
    {"HangInTheNextStart",      "hang-start 2",  Then::Wait,       "dejó de responder",                     1,  2},
    {"HangInTheFirstStart",     "hang-start 1",  Then::Wait,       "dejó de responder",                     0,  2},
    {"StallOfTheWholeDriver",   "stall 2",       Then::Wait,       "dejó de responder",                     1,  2},
    {"CrashWhileListing",       "crash-list",    Then::Wait,       "se detuvo mientras buscaba los escáneres", 0, 60},
    {"CancelAHangingRead",      "hang-read 2",   Then::Cancel,     nullptr,                                 0, 60},
    {"CancelAHangingStart",     "hang-start 2",  Then::Cancel,     nullptr,                                 0, 60},
    {"CancelAStall",            "stall 2",       Then::Cancel,     nullptr,                                 0, 60},
    {"CloseDuringAHangingRead", "hang-read 2",   Then::Close,      nullptr,                                 0, 60},
    {"SessionEndDuringAStall",  "stall 2",       Then::SessionEnd, nullptr,                                 1, 60},
};
// clang-format on

// gtest names the case by its name, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

void setVariable(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

class DriverFaults : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        const std::string root = home.path().toStdString();
        setVariable("SANE_CONFIG_DIR", VELTOR_FAULT_SCANNER_CONFIG_DIR);
        setVariable("LD_LIBRARY_PATH", VELTOR_FAULT_SCANNER_LIBRARY_DIR);
        setVariable("VELTOR_FAULT_SCANNER_SHEETS", "3");
        setVariable("VELTOR_FAULT_SCANNER_COMMAND", commandFile());
        setVariable("VELTOR_SCANNER_IDLE_TIMEOUT_S", std::to_string(GetParam().idleSeconds));
        setVariable("XDG_CONFIG_HOME", root + "/config");
        // The scanner's own choices, as its window keeps them: the feeder in colour.
        fs::create_directories(root + "/config/veltorscan");
        std::ofstream(root + "/config/veltorscan/sources.ini")
            << "[veltorfault%3A0]\nmode=Color\nresolution=75\nsource=Automatic Document Feeder\n";
        app::qt::TApplication::current()->setErrorBox(
            [this](const QString& caption, const QString& text) {
                appBoxes << caption + "|" + text;
            });
    }
    void TearDown() override
    {
        app::qt::TApplication::current()->setErrorBox([](const QString&, const QString&) {});
    }

    std::string commandFile() const { return home.path().toStdString() + "/fault-command"; }
    std::string folder() const { return home.path().toStdString() + "/veltorscan/D1"; }
    int pages() const
    {
        int count = 0;
        std::error_code ec;
        for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
            count += it->path().extension() == ".jpg";
        return count;
    }

    app::qt::FormEnvironment environment()
    {
        return app::qt::FormEnvironment{
            .baseFolder = home.path().toStdString() + "/veltorscan/",
            .settingsPath = [this] { return home.path().toStdString() + "/VeltorScanner.ini"; },
            .endApplication = [this] { ++ended; },
            .watchDesktopSession = false,
            .port = 0,
            .upload = {},
            .machineOrigins = {},
        };
    }

    // Clicks "Escanear" and waits until it is on again; answers the scanner's
    // boxes, noting what they say, and does `then` once the fault struck.
    void scan(app::qt::TForm1& form, Then then)
    {
        std::optional<Clock::time_point> seen, acted;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                scannerBoxes.push_back(box->text().toStdString());
                box->button(QMessageBox::Ok)->click();
                return;
            }
            if (then == Then::Wait || acted || !fs::exists(folder() + "/im0000.jpg"))
                return;
            QPushButton* cancel = nullptr;
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* button = qobject_cast<QPushButton*>(widget);
                if (button && button->isVisible() && button->text() == "Cancelar" &&
                    button->window() != &form)
                    cancel = button;
            }
            if (!cancel)
                return; // the progress window of the hanging sheet is not up yet
            // Let the driver reach its fault: half a page into the sheet.
            if (!seen)
                seen = Clock::now();
            if (Clock::now() - *seen < std::chrono::milliseconds(300))
                return;
            acted = Clock::now();
            switch (then) {
            case Then::Cancel:
                cancel->click();
                break;
            case Then::Close:
                form.station().N1Click();
                break;
            case Then::SessionEnd:
                QCoreApplication::exit(0);
                break;
            case Then::Wait:
                break;
            }
        });
        watch.start();
        QTest::mouseClick(form.GoAcquire, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.GoAcquire->isEnabled(); }, 120000))
            << "the scan never ended";
        const Clock::time_point ended = Clock::now();
        watch.stop();
        if (then != Then::Wait) {
            ASSERT_TRUE(acted) << "the fault never struck";
            // Far less than the idle limit: the act, not the limit, ended it.
            EXPECT_LT(ended - *acted, std::chrono::seconds(10));
        }
    }

    QTemporaryDir home;
    QStringList appBoxes;
    std::vector<std::string> scannerBoxes;
    int ended = 0;
};

TEST_P(DriverFaults, TheStationSurvivesAndTheNextScanWorks)
{
    const FaultCase& c = GetParam();
    app::qt::TForm1 form(environment());
    form.show();
    ASSERT_TRUE(form.station().SessionWork("D1", ""));
    form.CheckBox1->setChecked(false); // no scanner window
    form.CheckBox2->setChecked(false); // the first device
    std::ofstream(commandFile()) << c.command << "\n";

    scan(form, c.then);

    EXPECT_TRUE(appBoxes.isEmpty()) << appBoxes.join("; ").toStdString();
    if (c.box) {
        ASSERT_EQ(scannerBoxes.size(), 1u) << "the clerk is told once";
        EXPECT_TRUE(std::regex_search(scannerBoxes.front(), std::regex(c.box)))
            << scannerBoxes.front();
    } else {
        EXPECT_TRUE(scannerBoxes.empty()) << scannerBoxes.front();
    }
    EXPECT_FALSE(fs::exists(commandFile())) << "the driver never met its fault";

    if (c.then == Then::Close) {
        // The close goes on once the scan has ended: the session is over.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 10000));
        EXPECT_TRUE(form.station().session().sessionId.empty());
        EXPECT_FALSE(fs::exists(folder()));
        return;
    }
    EXPECT_EQ(pages(), c.pagesKept);
    EXPECT_EQ(static_cast<int>(form.station().session().pages.size()), c.pagesKept);
    if (c.then == Then::SessionEnd)
        return; // the program ends here; its next start resumes the session

    // A fresh driver: the feeder's three sheets come in.
    scannerBoxes.clear();
    scan(form, Then::Wait);
    EXPECT_TRUE(scannerBoxes.empty()) << scannerBoxes.front();
    EXPECT_EQ(pages(), c.pagesKept + 3);
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
