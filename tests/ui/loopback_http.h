// HTTP on loopback for the window's tests, on the window's own event loop: a
// request to the control endpoint, and a receiver for the uploaded pages.
#pragma once

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <string>

namespace ui_testing {

// One HTTP request on a fresh connection, answered while the event loop turns.
class PendingRequest
{
public:
    PendingRequest(std::uint16_t port, const QByteArray& request)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (m_socket.waitForConnected(2000))
            m_socket.write(request);
    }
    // The server closes the connection after its answer.
    bool done()
    {
        m_answer += m_socket.readAll();
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }
    QByteArray answer()
    {
        done();
        return m_answer;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
};

// The whole answer, or "(no end) ..." when the server did not finish in time.
inline QByteArray exchange(std::uint16_t port, const QByteArray& request, int ms = 5000)
{
    PendingRequest pending(port, request);
    const bool closed = QTest::qWaitFor([&] { return pending.done(); }, ms);
    return closed ? pending.answer() : QByteArray("(no end) ") + pending.answer();
}

// A receiver that reads each page whole and answers with the status its script
// gives for that request (0-based); while held, it answers nobody.
class PageReceiver
{
public:
    explicit PageReceiver(std::function<int(int)> status = [](int) { return 200; })
        : m_status(std::move(status))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                const int index = static_cast<int>(m_requests.size());
                m_requests.append(QByteArray());
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, index] {
                    m_requests[index] += socket->readAll();
                    m_waiting.append({socket, index});
                    answerWaiting();
                });
            }
        });
    }

    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/up";
    }
    const QList<QByteArray>& requests() const { return m_requests; }

    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        answerWaiting();
    }

private:
    bool complete(const QByteArray& r) const
    {
        const qsizetype headEnd = r.indexOf("\r\n\r\n");
        const qsizetype lengthAt = r.toLower().indexOf("content-length:");
        if (headEnd < 0 || lengthAt < 0)
            return false;
        const qsizetype length = r.mid(lengthAt + 15, r.indexOf("\r\n", lengthAt) - lengthAt - 15)
                                     .trimmed()
                                     .toLongLong();
        return r.size() >= headEnd + 4 + length;
    }

    void answerWaiting()
    {
        if (m_held)
            return;
        QList<QPair<QTcpSocket*, int>> still;
        for (const auto& [socket, index] : m_waiting) {
            if (!complete(m_requests[index])) {
                still.append({socket, index});
                continue;
            }
            const int status = m_status(index);
            socket->write("HTTP/1.0 " + QByteArray::number(status) +
                          (status == 200 ? " OK" : " Refused") + "\r\nContent-Length: 2\r\n\r\nok");
            socket->disconnectFromHost();
        }
        m_waiting = still;
    }

    std::function<int(int)> m_status;
    QTcpServer m_server;
    QList<QByteArray> m_requests;
    QList<QPair<QTcpSocket*, int>> m_waiting;
    bool m_held = false;
};

} // namespace ui_testing
