// The window with its control endpoint and its upload on real loopback sockets.
#include "tests/ui/form_fixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using namespace ui_testing;

// One HTTP exchange on a fresh connection; the whole answer as received.
QByteArray exchange(std::uint16_t port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(request);
    QByteArray answer;
    // The server answers from its own thread once the main loop has done the work.
    const bool closed = QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    return closed ? answer + socket.readAll() : QByteArray("(no end) ") + answer;
}

class FormEndpointTest : public FormTest
{
protected:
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

TEST_F(FormEndpointTest, ConsoleDisconnectStopsAndConnectStartsTheEndpoint)
{
    startListening();
    form->station().WMWTSSessionChange(2);
    EXPECT_FALSE(form->controlServer().active());
    form->station().WMWTSSessionChange(5); // session lock: ignored
    EXPECT_FALSE(form->controlServer().active());
    form->station().WMWTSSessionChange(1);
    ASSERT_TRUE(form->controlServer().active());
    const QByteArray answer = exchange(form->controlServer().port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.endsWith("\r\n\r\nERR")) << answer.toStdString();
}

TEST_F(FormEndpointTest, PortInUseAtStartUpEndsInTheErrorBox)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    start(taken.serverPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 2000));
    EXPECT_EQ(boxes[0], app::qt::TApplication::current()->title() +
                            "|Could not bind socket. Address and port are already in use.");
    EXPECT_FALSE(form->controlServer().active());
    EXPECT_FALSE(form->station().Timer2().isActive()); // no retry
}

// A receiver that takes every page and answers 200.
class PageReceiver
{
public:
    PageReceiver()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    m_requests.back() += socket->readAll();
                    const QByteArray& r = m_requests.back();
                    const qsizetype headEnd = r.indexOf("\r\n\r\n");
                    const qsizetype lengthAt = r.toLower().indexOf("content-length:");
                    if (headEnd < 0 || lengthAt < 0)
                        return;
                    const qsizetype length =
                        r.mid(lengthAt + 15, r.indexOf("\r\n", lengthAt) - lengthAt - 15)
                            .trimmed()
                            .toLongLong();
                    if (r.size() < headEnd + 4 + length)
                        return;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                m_requests.append(QByteArray());
            }
        });
    }
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/up";
    }
    const QList<QByteArray>& requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QList<QByteArray> m_requests;
};

TEST_F(FormEndpointTest, GuardarUploadsEveryPageThenClosesTheWindow)
{
    PageReceiver receiver;
    start();
    openAndShow("E5", 2);
    ASSERT_TRUE(form->station().SessionWork("E5", receiver.url()));
    form->Button1->setEnabled(true);

    QTest::mouseClick(form->Button1, Qt::LeftButton);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    EXPECT_EQ(receiver.requests().size(), 2);
    EXPECT_FALSE(fs::exists(sessionFolder("E5")));
    EXPECT_TRUE(form->session().sessionId.empty());
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->lblProgress->isHidden());
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(ended, 0);
}

} // namespace
