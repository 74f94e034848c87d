// HTTP on loopback for the window's tests, on the window's own event loop: a
// request to the control endpoint, and a receiver for the uploaded pages.
#pragma once

#include "tests/endpoint/loopback_client.h"

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace ui_testing {

// One HTTP request on a connection of its own, sent by the tests' loopback
// client on a thread of its own while the window's event loop turns.
class PendingRequest
{
public:
    PendingRequest(std::uint16_t port, const QByteArray& request)
        : m_reply(endpoint_test::exchangeAsync(port, request.toStdString()))
    {
    }
    // The server closed the connection (after its answer, or without one).
    bool done() const
    {
        return m_reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Everything the server sent; empty until done().
    QByteArray answer()
    {
        if (!m_answer && done())
            m_answer = QByteArray::fromStdString(m_reply.get().bytes);
        return m_answer.value_or(QByteArray());
    }

private:
    std::future<endpoint_test::Reply> m_reply;
    std::optional<QByteArray> m_answer;
};

// The whole answer, or "(no end) " when the server did not finish in time.
inline QByteArray exchange(std::uint16_t port, const QByteArray& request, int ms = 5000)
{
    PendingRequest pending(port, request);
    const bool closed = QTest::qWaitFor([&] { return pending.done(); }, ms);
    return closed ? pending.answer() : QByteArray("(no end) ");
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
