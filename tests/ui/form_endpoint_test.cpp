// The window with its control endpoint and its upload on real loopback sockets.
#include "tests/ui/form_fixture.h"
#include "tests/ui/loopback_http.h"
#include "tests/upload/capturing_receiver.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

namespace {

using namespace ui_testing;

// Drives the main window over real loopback sockets: requests go to its control endpoint, and its
// upload goes to a receiver that captures them. A test starts the window, sends a request, a
// session change or a click, then checks the answer and the state left behind. The waits run the
// Qt event loop, which the window's sockets and timers depend on.
class FormEndpointTest : public FormTest
{
protected:
    // Port 0 lets the system pick a free port, so the actual one is returned. The wait is checked
    // with EXPECT because ASSERT needs a function returning void.
    std::uint16_t startListening()
    {
        start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->controlServer().active(); }, 2000));
        return form->controlServer().port();
    }
};

TEST_F(FormEndpointTest, ScanRequestOpensTheSessionAndShowsTheWindow)
{
    const std::uint16_t port = startListening();
    ASSERT_NE(port, 0);
    // The script value arrives percent-encoded: %2Fup%3Fk%3D1 becomes /up?k=1 in the session.
    const QByteArray answer =
        exchange(port, "GET /scan?id=A17&script=%2Fup%3Fk%3D1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("console.log(\"scan open ok\")")) << answer.toStdString();

    EXPECT_EQ(form->session().sessionId, "A17");
    EXPECT_EQ(form->session().uploadUrl, "/up?k=1");
    EXPECT_EQ(form->windowTitle(), "Veltor Scanner (A17)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 2000));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(FormEndpointTest, IdsWindowsRewritesOrReservesGetErrAndChangeNothing)
{
    const std::uint16_t port = startListening();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(exchange(port, "GET /scan?id=A17&script=%2Fup HTTP/1.1\r\n\r\n")
                    .endsWith("console.log(\"scan open ok\")"));
    // Each would be another id's folder, or no folder at all, on Windows.
    for (const char* id : {"CON", "nul.txt", "A17.", "A17%20", "Com1", "..."}) {
        // Windows drops a trailing dot or space, so "A17." and "A17%20" (a space once decoded)
        // would share A17's folder; CON, nul.txt and Com1 are device names there, whatever their
        // case or extension.
        const QByteArray answer =
            exchange(port, QByteArray("GET /scan?id=") + id + "&script=%2Fother HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(answer.endsWith("\r\n\r\nERR")) << id << ": " << answer.toStdString();
        EXPECT_EQ(form->session().sessionId, "A17") << id;
        EXPECT_EQ(form->session().uploadUrl, "/up") << id;
    }
    const std::string longId(101, 'a');
    EXPECT_TRUE(exchange(port, QByteArray("GET /scan?id=") + longId.c_str() +
                                   "&script=%2Fother HTTP/1.1\r\n\r\n")
                    .endsWith("\r\n\r\nERR"));
    EXPECT_EQ(form->windowTitle(), "Veltor Scanner (A17)");
}

// Which session changes stop and start the endpoint is the core's; here the
// window's endpoint is the one they restart, and it answers on its socket.
TEST_F(FormEndpointTest, AfterAConsoleConnectTheWindowsEndpointAnswers)
{
    startListening();
    // Here 2 stops the endpoint and 1 starts it again, both before the call returns, so neither
    // check waits.
    form->station().WMWTSSessionChange(2);
    EXPECT_FALSE(form->controlServer().active());
    form->station().WMWTSSessionChange(1);
    ASSERT_TRUE(form->controlServer().active());
    const QByteArray answer = exchange(form->controlServer().port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.endsWith("\r\n\r\nERR")) << answer.toStdString();
}

TEST_F(FormEndpointTest, PortInUseAtStartUpEndsInTheErrorBox)
{
    // Holds its port until the test ends, so the window cannot bind to it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    start(taken.serverPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 2000));
    EXPECT_EQ(boxes[0], app::qt::TApplication::current()->title() +
                            "|Could not bind socket. Address and port are already in use.");
    EXPECT_FALSE(form->controlServer().active());
    EXPECT_FALSE(form->station().Timer2().isActive()); // no retry
}

TEST_F(FormEndpointTest, GuardarUploadsEveryPageThenClosesTheWindow)
{
    upload_test::CapturingReceiver receiver([](int) { return upload_test::answer(200, "OK"); });
    start();
    openAndShow("E5", 2);
    // The same id again: its two pages stay, and the upload address changes from the fixture's
    // default to the receiver's.
    ASSERT_TRUE(form->station().SessionWork("E5", receiver.url("/up")));
    form->Button1->setEnabled(true);

    QTest::mouseClick(form->Button1, Qt::LeftButton);

    // The hidden window is the sign that the upload has ended; the checks below count on that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    EXPECT_EQ(receiver.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(sessionFolder("E5")));
    EXPECT_TRUE(form->session().sessionId.empty());
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->lblProgress->isHidden());
    EXPECT_TRUE(boxes.isEmpty());
    // Closing the window after an upload does not end the application.
    EXPECT_EQ(ended, 0);
}

} // namespace
