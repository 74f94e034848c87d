// HTTP on loopback for the window's tests, on the window's own event loop: a
// request to the control endpoint.
#pragma once

#include "tests/endpoint/loopback_client.h"

#include <QtTest/QTest>

#include <chrono>
#include <future>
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

} // namespace ui_testing
