// The real main window: "Escanear" scans from the virtual scanner through the
// real DSM found beside the executable, then the arrows, a click on the
// preview and the trash icon work on the pages it stored; a /scan that comes
// during a feeder scan waits for it, and "Cancelar" during one leaves no page.
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"
#include "app/qt/image_holder.h"
#include "tests/endpoint/loopback_client.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The virtual scanner, a home folder of the test's own, and the error boxes
// noted instead of shown (let go again however the test ends).
class WindowScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("SANE_CONFIG_DIR", VELTOR_VIRTUAL_SCANNER, 1);
        app::qt::TApplication::current()->setErrorBox(
            [this](const QString& caption, const QString& text) { boxes << caption + "|" + text; });
    }
    void TearDown() override
    {
        app::qt::TApplication::current()->setErrorBox([](const QString&, const QString&) {});
    }

    std::string baseFolder() const { return home.path().toStdString() + "/veltorscan/"; }
    // A window over the home folder, on a free port, not watching the desktop session.
    app::qt::FormEnvironment environment() const
    {
        return app::qt::FormEnvironment{
            .baseFolder = baseFolder(),
            .settingsPath = [this] { return home.path().toStdString() + "/VeltorScanner.ini"; },
            .endApplication = [] {},
            .watchDesktopSession = false,
            .port = 0,
            .upload = {},
            .machineOrigins = {},
        };
    }

    QTemporaryDir home;
    QStringList boxes;
};

TEST_F(WindowScan, ScanTurnBrowseAndDeleteThroughTheControls)
{
    const std::string base = baseFolder();
    app::qt::TForm1 form(environment());
    form.show();
    ASSERT_TRUE(form.station().SessionWork("W1", ""));
    form.CheckBox1->setChecked(false); // no scanner window
    form.CheckBox2->setChecked(false); // the first device

    // Two scans of one flatbed page each.
    for (int scan = 1; scan <= 2; ++scan) {
        QTest::mouseClick(form.GoAcquire, Qt::LeftButton);
        EXPECT_FALSE(form.GoAcquire->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.GoAcquire->isEnabled(); }, 60000));
        ASSERT_EQ(form.session().pages.size(), std::size_t(scan)) << boxes.join("; ").toStdString();
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Image1->isHidden());
    EXPECT_EQ(form.session().currentPage, 1);
    EXPECT_FALSE(form.ImageHolder->picture().isNull());

    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(form.session().currentPage, 0);
    QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(form.session().currentPage, 1);
    // The page as read from its file (the scan showed a smaller copy of it).
    const QSize scanned = form.ImageHolder->picture().size();
    ASSERT_FALSE(scanned.isEmpty());

    QTest::mouseClick(form.ImageHolder, Qt::LeftButton);
    EXPECT_EQ(form.ImageHolder->picture().size(), scanned.transposed());
    EXPECT_TRUE(form.pnlRot->isHidden());
    EXPECT_TRUE(form.GoAcquire->isEnabled());
    EXPECT_TRUE(form.Button1->isEnabled());

    // The trash icon asks first; Yes deletes the page shown.
    const std::string doomed = form.session().pages[1];
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answer.stop();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answer.start();
    QTest::mouseClick(form.Image1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_EQ(form.session().pages.size(), 1u);
    EXPECT_EQ(form.session().currentPage, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

namespace {

// The window, noting the session and its folders each time "Escanear" comes
// back, as the clerk would see them.
class WatchedForm : public app::qt::TForm1
{
public:
    using TForm1::TForm1;

    struct Seen
    {
        std::string sessionId;
        int pagesInA1 = 0;
        bool b2Exists = false;
    };
    std::vector<Seen> seen;
    std::string base;

    void setScanEnabled(bool on) override
    {
        TForm1::setScanEnabled(on);
        if (!on)
            return;
        int pages = 0;
        std::error_code ec;
        for (fs::directory_iterator it(base + "A1", ec), end; !ec && it != end; it.increment(ec))
            pages += it->path().extension() == ".jpg";
        seen.push_back({session().sessionId, pages, fs::exists(base + "B2")});
    }
};

// The virtual scanner's choices, as its own window would have stored them:
// the feeder in colour at `dotsPerInch`, in a configuration folder of the
// test's own while this lives.
class FeederChoices
{
public:
    FeederChoices(const std::string& config, int dotsPerInch)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_old = old;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        QSettings ini(QString::fromStdString(config + "/veltorscan/sources.ini"),
                      QSettings::IniFormat);
        ini.beginGroup("test:0");
        ini.setValue("mode", "Color");
        ini.setValue("resolution", dotsPerInch);
        ini.setValue("source", "Automatic Document Feeder");
        ini.endGroup();
        ini.sync();
    }
    ~FeederChoices()
    {
        if (m_old)
            ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    FeederChoices(const FeederChoices&) = delete;
    FeederChoices& operator=(const FeederChoices&) = delete;

private:
    std::optional<std::string> m_old;
};

// GET `target` on a connection of its own, from any thread; the whole answer.
std::string httpGet(std::uint16_t port, const std::string& target)
{
    // Waits beyond the endpoint's own 2 minutes.
    return endpoint_test::exchange(port, "GET " + target + " HTTP/1.1\r\n\r\n",
                                   {.replyTimeout = std::chrono::seconds(180)})
        .bytes;
}

} // namespace

// A /scan for another id while the feeder delivers the pages of A1: the request
// waits until the scan has ended, every sheet is stored in A1's folder, and B2
// opens afterwards.
TEST_F(WindowScan, AScanRequestForAnotherIdWaitsForTheFeeder)
{
    const FeederChoices feeder(home.path().toStdString() + "/config", 75);

    const std::string base = baseFolder();
    WatchedForm form(environment());
    form.base = base;
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.controlServer().active(); }, 2000));
    const std::uint16_t port = form.controlServer().port();
    ASSERT_TRUE(form.station().SessionWork("A1", ""));
    form.CheckBox1->setChecked(false); // no scanner window
    form.CheckBox2->setChecked(false); // the first device

    // Once the first sheet is stored, a web page asks for B2.
    std::atomic<bool> answered{false};
    std::string b2Answer;
    std::thread page([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(base + "A1/im0000.jpg") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        b2Answer = httpGet(port, "/scan?id=B2&script=u");
        answered = true;
    });

    QTest::mouseClick(form.GoAcquire, Qt::LeftButton);
    const bool ended = QTest::qWaitFor([&] { return answered.load(); }, 150000);
    page.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.GoAcquire->isEnabled(); }, 60000));

    // While the pages came in, and when the scan ended, the session was A1's.
    ASSERT_FALSE(form.seen.empty());
    for (const WatchedForm::Seen& s : form.seen)
        EXPECT_EQ(s.sessionId, "A1");
    EXPECT_EQ(form.seen.back().pagesInA1, 10) << "every sheet in its own session";
    EXPECT_FALSE(form.seen.back().b2Exists);
    // Then B2 opened, with no page of A1's scan in it.
    EXPECT_NE(b2Answer.find("console.log(\"scan open ok\")"), std::string::npos) << b2Answer;
    EXPECT_EQ(form.session().sessionId, "B2");
    EXPECT_TRUE(form.session().pages.empty());
    EXPECT_FALSE(fs::exists(base + "A1"));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

// "Cancelar" in the progress window while a feeder scan's pages are being
// stored: the session's pages, an earlier scan's and this one's, are all
// thrown away, and none lands in the folder afterwards.
TEST_F(WindowScan, CancelDuringAFeederScanLeavesNoPageBehind)
{
    const FeederChoices feeder(home.path().toStdString() + "/config", 300);

    const std::string base = baseFolder();
    const std::string folder = base + "C1";
    {
        app::qt::TForm1 form(environment());
        form.show();
        // A page kept from an earlier scan of the session.
        fs::create_directories(folder);
        QImage kept(16, 16, QImage::Format_RGB32);
        kept.fill(Qt::gray);
        ASSERT_TRUE(kept.save(QString::fromStdString(folder + "/im0000.jpg"), "JPG"));
        ASSERT_TRUE(form.station().SessionWork("C1", ""));
        form.CheckBox1->setChecked(false); // no scanner window
        form.CheckBox2->setChecked(false); // the first device

        // Runs in the progress window's loop as well: clicks "Cancelar" once
        // the scan's first page is on disk and another sheet is being read.
        int cancelled = 0;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (cancelled || !fs::exists(folder + "/im0001.jpg"))
                return;
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* button = qobject_cast<QPushButton*>(widget);
                if (button && button->isVisible() && button->text() == "Cancelar" &&
                    button->window() != &form) {
                    ++cancelled;
                    button->click();
                    return;
                }
            }
        });
        watch.start();
        QTest::mouseClick(form.GoAcquire, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.GoAcquire->isEnabled(); }, 120000));
        watch.stop();

        EXPECT_EQ(cancelled, 1) << "no sheet was being read once the first page was stored";
        EXPECT_TRUE(form.session().pages.empty());
        EXPECT_FALSE(form.Button1->isEnabled());
        EXPECT_TRUE(form.ImageHolder->picture().isNull());
        EXPECT_FALSE(fs::exists(folder));
    } // the window, and whatever it still ran, end here
    EXPECT_FALSE(fs::exists(folder)) << "a page landed after the discard";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}
