// The main window while its session is busy or its upload fails: real clicks,
// the real endpoint and a real receiver on loopback.
#include "app/qt/image_holder.h"
#include "tests/ui/form_fixture.h"
#include "tests/ui/loopback_http.h"
#include "tests/upload/capturing_receiver.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

namespace {

using namespace ui_testing;
using upload_test::CapturingReceiver;

CapturingReceiver acceptingReceiver()
{
    return CapturingReceiver([](int) { return upload_test::answer(200, "OK"); });
}

// The tests' upload receiver answering 200 to each page, but to none while
// held: the upload waits on its first page.
struct HoldingReceiver
{
    ~HoldingReceiver() { release(); }
    void release()
    {
        std::call_once(m_once, [this] { m_release.set_value(); });
    }

    std::atomic<int> asked{0}; // request heads that came in
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::once_flag m_once;
    CapturingReceiver receiver{[this](int) {
        ++asked;
        m_released.wait();
        return upload_test::answer(200, "OK");
    }};
};

// Notes the session's busy state when a marker event posted to the window is handled.
class BusyWhenHandled : public QObject
{
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 7);

    explicit BusyWhenHandled(TForm1& form) : m_form(form) { form.installEventFilter(this); }
    ~BusyWhenHandled() override { m_form.removeEventFilter(this); }

    bool seen = false;
    app::Busy busy = app::Busy::Idle;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != kType)
            return false;
        seen = true;
        busy = m_form.station().busy();
        return true;
    }

private:
    TForm1& m_form;
};

class FormSessionTest : public FormTest
{
protected:
    std::uint16_t listening()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->controlServer().active(); }, 2000));
        return form->controlServer().port();
    }
    void clickSave() { QTest::mouseClick(form->Button1, Qt::LeftButton); }
    bool idle() { return form->station().busy() == app::Busy::Idle; }
    std::string caption() const { return form->windowTitle().toStdString(); }
};

// "Guardar >>" clicked while the page is being turned (the click waited in the
// window's queue while the panel was painted) must not start an upload that
// would delete the file of the turned page.
TEST_F(FormSessionTest, AClickWaitingWhileAPageIsTurnedStartsNoUpload)
{
    CapturingReceiver receiver = acceptingReceiver();
    start();
    openAndShow("R1", 2, receiver.url("/up"));
    ASSERT_TRUE(form->Button1->isEnabled());
    const QPoint centre = form->Button1->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            form->Button1, new QMouseEvent(type, centre, form->Button1->mapToGlobal(centre),
                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // Posted after the click, so it is handled after it: it shows when that was.
    BusyWhenHandled marker(*form);
    QCoreApplication::postEvent(form.get(), new QEvent(BusyWhenHandled::kType));
    const QSize before = form->ImageHolder->picture().size();

    QTest::mouseClick(form->ImageHolder, Qt::LeftButton);

    ASSERT_TRUE(marker.seen) << "the queued click was not handled during the turn";
    EXPECT_EQ(marker.busy, app::Busy::Rotating);
    EXPECT_FALSE(form->station().uploadFlow().running()) << "an upload started in the turn";
    EXPECT_TRUE(idle());
    EXPECT_EQ(form->ImageHolder->picture().size(), before.transposed());
    EXPECT_TRUE(fs::exists(form->session().pages[0]));
    EXPECT_TRUE(fs::exists(form->session().pages[1]));
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(receiver.requests().empty());
    EXPECT_TRUE(boxes.isEmpty());
}

// After a failed upload the clerk can try again or scan more, in this session
// and the next ones.
TEST_F(FormSessionTest, AFailedUploadGivesBothButtonsBack)
{
    CapturingReceiver receiver([](int index) {
        return index == 1 ? upload_test::answer(500, "Refused") : upload_test::answer(200, "OK");
    });
    start();
    openAndShow("U1", 3, receiver.url("/up"));
    clickSave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && receiver.requests().size() == 3; }, 10000));

    EXPECT_EQ(caption(), "Error: HTTP/1.1 500 Refused");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->GoAcquire->isEnabled());
    EXPECT_TRUE(form->Button1->isEnabled());
    ASSERT_EQ(form->session().pages.size(), 1u) << "the list names what is left";
    EXPECT_EQ(fs::path(form->session().pages[0]).filename(), "im0001.jpg");

    // The second try sends the page that is left and ends the session.
    clickSave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    EXPECT_EQ(receiver.requests().size(), 4u);
    EXPECT_FALSE(fs::exists(sessionFolder("U1")));

    // A later session starts with "Escanear" enabled.
    openAndShow("U2");
    EXPECT_TRUE(form->GoAcquire->isEnabled());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(FormSessionTest, WithoutAnUploadAddressNothingIsSentOrDeleted)
{
    for (const std::string& script : {std::string(), std::string("ftp://127.0.0.1/up")}) {
        SCOPED_TRACE(script);
        start();
        openAndShow("N1", 2, script);
        const std::vector<std::string> pages = form->session().pages;
        clickSave();
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, 5000));
        EXPECT_EQ(caption().rfind("Error: ", 0), 0u) << caption();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->session().pages, pages);
        EXPECT_TRUE(fs::exists(pages[0]));
        EXPECT_TRUE(fs::exists(pages[1]));
        EXPECT_TRUE(form->Button1->isEnabled());
        EXPECT_TRUE(form->GoAcquire->isEnabled());
        form.reset();
    }
}

// A /scan that ran just before a close must not bring an empty window back.
TEST_F(FormSessionTest, ACloseRightAfterAScanKeepsTheWindowInTheTray)
{
    start();
    ASSERT_TRUE(form->station().SessionWork("C1", "u"));
    form->close();
    EXPECT_FALSE(form->station().Timer1().isActive());
    flushPostedEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->session().sessionId.empty());
}

// A /scan for another id that arrives during an upload waits; the upload's
// close ends its session first, then the /scan opens the new one and the
// window comes up for it.
TEST_F(FormSessionTest, AScanDuringAnUploadOpensItsSessionAfterTheUploadClosed)
{
    HoldingReceiver held;
    start();
    const std::uint16_t port = listening();
    openAndShow("A1", 2, held.receiver.url("/up"));
    clickSave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.asked == 1; }, 5000));

    PendingRequest scan(port, "GET /scan?id=B2&script=u HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->station().gate().queuedCount() == 1; }, 5000))
        << "the /scan did not wait behind the upload";
    flushPostedEvents();
    EXPECT_FALSE(scan.done()) << "answered during the upload";
    EXPECT_EQ(form->session().sessionId, "A1");

    bool hiddenAfterUpload = false;
    held.release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            hiddenAfterUpload = hiddenAfterUpload || !form->isVisible();
            return scan.done();
        },
        10000));
    EXPECT_TRUE(scan.answer().endsWith("console.log(\"scan open ok\")")) << scan.answer().data();
    EXPECT_EQ(held.receiver.requests().size(), 2u);
    EXPECT_TRUE(hiddenAfterUpload) << "the upload's close did not run first";
    EXPECT_FALSE(fs::exists(sessionFolder("A1")));
    EXPECT_EQ(form->session().sessionId, "B2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 2000));
    EXPECT_EQ(caption(), "Veltor Scanner (B2)");
    EXPECT_TRUE(boxes.isEmpty());
}

// The program ended without its close handling (a crash, kill -9, log-out):
// the next run's first /scan for the same id finds its pages again.
TEST_F(FormSessionTest, ARestartResumesTheSessionWhosePagesSurvived)
{
    start();
    openAndShow("K1", 3);
    writePage(fs::path(sessionFolder("OTHER")) / "im0000.jpg", 8, 8);
    form.reset(); // no close handling
    ASSERT_TRUE(fs::exists(sessionFolder("K1")));

    start();
    ASSERT_TRUE(form->station().SessionWork("K1", "u"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 2000));
    EXPECT_EQ(form->session().pages.size(), 3u);
    EXPECT_FALSE(fs::exists(sessionFolder("OTHER")));
    EXPECT_TRUE(form->Button1->isEnabled());
}

// A /scan that cannot open its session answers 500 and changes nothing: the
// open session keeps its pages, and they can still be sent.
TEST_F(FormSessionTest, AFailingScanRequestChangesNothing)
{
    CapturingReceiver receiver = acceptingReceiver();
    start();
    const std::uint16_t port = listening();
    openAndShow("S1", 2, receiver.url("/up"));
    // A file where the new session's folder would go: it cannot be made.
    std::ofstream(sessionFolder("S2")) << "a file in its place";
    const QByteArray answer = exchange(port, "GET /scan?id=S2 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 500 Internal Server Error\r\n")) << answer.data();
    EXPECT_EQ(form->session().sessionId, "S1");
    EXPECT_EQ(form->session().pages.size(), 2u);
    EXPECT_EQ(caption(), "Veltor Scanner (S1)");

    clickSave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    EXPECT_EQ(receiver.requests().size(), 2u);
}

} // namespace
