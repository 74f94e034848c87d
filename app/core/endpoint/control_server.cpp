#include "app/core/endpoint/control_server.h"

#include "app/core/endpoint/answer.h"
#include "app/core/endpoint/request_handler.h"
#include "app/core/endpoint/request_reader.h"
#include "platform/diagnostics/diagnostics.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

namespace app::endpoint {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

const char* const kPortBusyMessage = "Could not bind socket. Address and port are already in use.";
#ifdef _WIN32
const char* const kPortReservedMessage =
    "Could not bind socket. The port is reserved by the system (see \"netsh interface ipv4 show "
    "excludedportrange protocol=tcp\") or held exclusively by a service.";
#endif

// What a queued job needs on the main thread. Only the main thread reads or
// writes it; `alive` turns false in stop(), before the I/O side goes away.
struct MainSide
{
    bool alive = true;
    EventLoop* loop;
    HandlerGate* gate;
    const SessionWork* work;
    asio::io_context::executor_type io;
};

// One request's session work, seen from both threads: the main thread may only
// start it while it is still queued, the connection may only give up on it then.
struct Ticket
{
    enum State { Queued, Started, Abandoned };
    std::atomic<int> state{Queued};
};

class Connection;

// State of the I/O side shared by the listeners and the connections; I/O thread only.
struct IoSide
{
    ControlServer::Options options;
    std::shared_ptr<MainSide> main;
    std::size_t open = 0;
    std::size_t eventStreams = 0;
    bool closing = false;
    std::vector<std::function<void()>> pausedListeners;
    // What the main thread may see of the above.
    std::atomic<std::size_t> openSeen{0};
    std::atomic<bool> pausedSeen{false};

    void connectionOpened() { openSeen = ++open; }

    void connectionClosed()
    {
        openSeen = --open;
        if (closing)
            return;
        auto resume = std::move(pausedListeners);
        pausedListeners.clear();
        pausedSeen = false;
        for (auto& listener : resume)
            listener();
    }
};

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(tcp::socket socket, std::shared_ptr<IoSide> io)
        : m_stream(std::move(socket)), m_io(std::move(io)),
          m_reader({m_io->options.maxHeaderBytes, m_io->options.maxBodyBytes,
                    m_io->options.maxRequestLineBytes}),
          m_workTimer(m_stream.get_executor())
    {
        m_io->connectionOpened();
    }

    ~Connection()
    {
        unsubscribe();
        if (m_countedStream)
            --m_io->eventStreams;
        error_code ignored;
        m_stream.socket().close(ignored);
        m_io->connectionClosed();
    }

    void start()
    {
        // One deadline for the whole request, header and body.
        m_stream.expires_after(m_io->options.readTimeout);
        readMore();
    }

private:
    // The bytes as they come go to the request reader, which decides when the
    // request is whole; a refused one (another method, malformed, cut short)
    // closes the connection without an answer, one over a limit is told so.
    void readMore()
    {
        m_stream.async_read_some(
            asio::buffer(m_chunk),
            [self = shared_from_this()](error_code ec, std::size_t n) { self->onRead(ec, n); });
    }

    void onRead(error_code ec, std::size_t n)
    {
        RequestReader::State state;
        if (ec == asio::error::eof)
            state = m_reader.finish();
        else if (ec)
            return;
        else
            state = m_reader.feed(std::string_view(m_chunk.data(), n));
        if (state == RequestReader::State::NeedMore)
            return readMore();
        if (state == RequestReader::State::Done)
            return onRequest();
        if (m_reader.refusal() == RequestReader::Refusal::RequestLineTooLong)
            return refuse(requestLineTooLongAnswer());
        if (m_reader.refusal() == RequestReader::Refusal::HeadersTooLarge)
            return refuse(headersTooLargeAnswer());
        if (diagnostics::enabled())
            diagnostics::note(
                "endpoint", (m_reader.method().empty() ? "unreadable request" : m_reader.method()) +
                                std::string(" refused, closed without an answer"));
    }

    // Method, document and the names of the parameters: their values (the
    // upload address may carry a ticket) are never written down.
    std::string requestSummary() const
    {
        const DecodedRequest& request = m_reader.request();
        std::string names;
        for (const std::string& piece : request.parameters) {
            const auto equals = piece.find('=');
            if (equals == std::string::npos)
                continue;
            names += (names.empty() ? "" : ", ") + piece.substr(0, equals);
        }
        return request.method + " " + request.document + " (" + names + ")";
    }

    void onRequest()
    {
        const ControlServer::Options& options = m_io->options;
        Route route = routeOf(m_reader.request(), options.allowedOrigins, options.identity);
        if ((route.kind == Route::Status || route.kind == Route::Events) && !options.board)
            return write(errAnswer());
        switch (route.kind) {
        case Route::Answer:
            return write(route.answer);
        case Route::Status:
            return write(statusAnswer(options.board->lookup(route.id)));
        case Route::Events:
            return startEvents(route.id);
        case Route::Session:
            break;
        }
        // From here the work timer decides how long the connection waits.
        m_stream.expires_never();
        queueSessionWork(std::move(route.call));
    }

    // --- /events: the session's status as server-sent events, one per change,
    // until the session ends, the peer goes or the stream's lifetime is over.

    void startEvents(const std::string& id)
    {
        // Streams last: a page that opens many must leave room for /scan.
        if (m_io->eventStreams >= m_io->options.maxEventStreams)
            return write({503, "application/json",
                          "{\"error\":\"busy\",\"message\":\"too many event streams\"}",
                          "Cache-Control: no-store\r\nRetry-After: 5\r\n"});
        ++m_io->eventStreams;
        m_countedStream = true;
        m_answered = true;
        m_eventsId = id;
        if (diagnostics::enabled())
            diagnostics::note("endpoint", requestSummary() + " -> 200 text/event-stream");
        m_stream.expires_never();
        queueEventBytes(eventStreamHead());
        if (m_reader.method() == "HEAD") {
            m_closeAfterWrites = true;
            return;
        }
        // Reconnect after 2 s when the stream is cut early.
        queueEventBytes("retry: 2000\n\n");
        StatusBoard* board = m_io->options.board;
        m_subscription =
            board->subscribe(id, [io = m_io->main->io, main = m_io->main,
                                  weak = weak_from_this()](const SessionStatus& status) {
                // On the main thread, which also ends the server: it is alive here.
                if (!main->alive)
                    return;
                asio::post(io, [weak, status] {
                    if (auto self = weak.lock())
                        self->sendStatus(status);
                });
            });
        m_board = board;
        sendStatus(board->lookup(id));
        watchPeer();
        m_eventTimer.expires_after(m_io->options.eventKeepAlive);
        armKeepAlive();
        m_lifetime.expires_after(m_io->options.eventStreamLifetime);
        m_lifetime.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec)
                self->endEvents();
        });
    }

    void sendStatus(const SessionStatus& status)
    {
        if (m_closeAfterWrites)
            return;
        std::string json = statusJson(status);
        if (json == m_lastEvent)
            return;
        m_lastEvent = json;
        queueEventBytes("event: status\ndata: " + json + "\n\n");
        // A session that is not open will not change any more on its own:
        // ended, set aside or unknown, the page has its answer.
        if (!status.open)
            endEvents();
    }

    void armKeepAlive()
    {
        m_eventTimer.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->m_closeAfterWrites)
                return;
            self->queueEventBytes(":\n\n");
            self->m_eventTimer.expires_after(self->m_io->options.eventKeepAlive);
            self->armKeepAlive();
        });
    }

    // A read that only ever ends: the peer closed, or the connection is closed.
    void watchPeer()
    {
        m_stream.socket().async_read_some(asio::buffer(m_chunk),
                                          [self = shared_from_this()](error_code ec, std::size_t) {
                                              if (ec)
                                                  return self->dropEvents();
                                              self->watchPeer();
                                          });
    }

    void endEvents()
    {
        m_closeAfterWrites = true;
        if (m_writes.empty())
            dropEvents();
    }

    // Closes the stream: the timers and the peer's read let go of the connection.
    void dropEvents()
    {
        m_closeAfterWrites = true;
        unsubscribe();
        error_code ignored;
        m_eventTimer.cancel();
        m_lifetime.cancel();
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.socket().close(ignored);
    }

    void unsubscribe()
    {
        if (m_board && m_subscription)
            m_board->unsubscribe(m_subscription);
        m_subscription = 0;
    }

    void queueEventBytes(std::string bytes)
    {
        m_writes.push_back(std::move(bytes));
        if (m_writes.size() == 1)
            writeNextEvent();
    }

    void writeNextEvent()
    {
        // A peer that stops reading is dropped after the read time-out.
        m_stream.expires_after(m_io->options.readTimeout);
        asio::async_write(m_stream, asio::buffer(m_writes.front()),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              self->m_writes.pop_front();
                              if (ec)
                                  return self->dropEvents();
                              if (!self->m_writes.empty())
                                  return self->writeNextEvent();
                              self->m_stream.expires_never();
                              if (self->m_closeAfterWrites)
                                  self->dropEvents();
                          });
    }

    void queueSessionWork(SessionCall call)
    {
        m_ticket = std::make_shared<Ticket>();
        armWorkTimer();
        auto deliver = [io = m_io->main->io, weak = weak_from_this()](SessionOutcome outcome) {
            asio::post(io, [weak, outcome = std::move(outcome)] {
                if (auto self = weak.lock())
                    self->onOutcome(outcome);
            });
        };
        auto job = [main = m_io->main, ticket = m_ticket, call = std::move(call),
                    deliver = std::move(deliver)] {
            if (!main->alive)
                return;
            int expected = Ticket::Queued;
            if (!ticket->state.compare_exchange_strong(expected, Ticket::Started))
                return;
            SessionOutcome outcome;
            {
                // The work is a handler of the window too: whatever it lets the event
                // loop run meanwhile (a nested loop) finds the gate taken.
                const auto running = main->gate->enter();
                try {
                    outcome.accepted = (*main->work)(call.id, call.script, call.options);
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                } catch (...) {
                    outcome.error = "Unknown error";
                }
            }
            // The work itself may have stopped the server.
            if (main->alive)
                deliver(std::move(outcome));
        };
        m_io->main->loop->post([main = m_io->main, job = std::move(job)]() mutable {
            if (main->alive)
                main->gate->runWhenFree(std::move(job));
        });
    }

    // Keeps the connection alive while it waits; gives up on work that has not
    // started in time, so no connection waits forever on a busy window.
    void armWorkTimer()
    {
        m_workTimer.expires_after(m_io->options.workTimeout);
        m_workTimer.async_wait([self = shared_from_this()](error_code ec) {
            if (ec == asio::error::operation_aborted && self->m_answered)
                return;
            int expected = Ticket::Queued;
            if (self->m_ticket->state.compare_exchange_strong(expected, Ticket::Abandoned))
                return; // closed without an answer; the work will not run
            if (!self->m_answered)
                self->armWorkTimer(); // running now: its outcome is on its way
        });
    }

    void onOutcome(const SessionOutcome& outcome)
    {
        write(answerFor(outcome));
        m_workTimer.cancel();
    }

    void write(const Answer& answer)
    {
        m_answered = true;
        if (diagnostics::enabled())
            diagnostics::note("endpoint", requestSummary() + " -> " +
                                              std::to_string(answer.status) + " " +
                                              answer.contentType);
        m_answer = answerBytes(answer, m_reader.method() != "HEAD");
        m_stream.expires_after(m_io->options.readTimeout);
        // The connection closes when this last handler lets go of it: nothing is
        // left unread, so the peer gets the answer and then the end of the stream.
        asio::async_write(m_stream, asio::buffer(m_answer),
                          [self = shared_from_this()](error_code, std::size_t) {});
    }

    // The rest of the request may still be on its way: closing with it unread
    // would reset the connection and the peer could lose the answer. So the
    // answer goes out, the sending side is shut, and what comes is read and
    // dropped until the peer closes or the request's read time-out ends.
    void refuse(const Answer& answer)
    {
        m_answered = true;
        if (diagnostics::enabled())
            diagnostics::note("endpoint",
                              "request over a limit -> " + std::to_string(answer.status));
        m_answer = answerBytes(answer);
        asio::async_write(m_stream, asio::buffer(m_answer),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec)
                                  return;
                              error_code ignored;
                              self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              self->drain();
                          });
    }

    void drain()
    {
        m_stream.async_read_some(asio::buffer(m_chunk),
                                 [self = shared_from_this()](error_code ec, std::size_t) {
                                     if (!ec)
                                         self->drain();
                                 });
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<IoSide> m_io;
    std::array<char, 4096> m_chunk{};
    RequestReader m_reader;
    std::shared_ptr<Ticket> m_ticket;
    asio::steady_timer m_workTimer;
    bool m_answered = false;
    std::string m_answer;
    // The event stream.
    std::string m_eventsId;
    StatusBoard* m_board = nullptr;
    std::uint64_t m_subscription = 0;
    std::string m_lastEvent;
    std::deque<std::string> m_writes;
    bool m_closeAfterWrites = false;
    bool m_countedStream = false;
    asio::steady_timer m_eventTimer{m_stream.get_executor()};
    asio::steady_timer m_lifetime{m_stream.get_executor()};
};

class Listener : public std::enable_shared_from_this<Listener>
{
public:
    Listener(tcp::acceptor acceptor, std::shared_ptr<IoSide> io)
        : m_acceptor(std::move(acceptor)), m_io(std::move(io))
    {
    }

    void accept()
    {
        if (m_io->open >= m_io->options.maxConnections) {
            // Further peers wait in the listen queue until a connection ends.
            m_io->pausedListeners.push_back([self = shared_from_this()] { self->accept(); });
            m_io->pausedSeen = true;
            return;
        }
        m_acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (ec) {
                // Out of descriptors or memory: the pending peer stays queued; trying
                // again at once would only spin.
                self->m_retry.expires_after(std::chrono::milliseconds(100));
                self->m_retry.async_wait([self](error_code waitError) {
                    if (!waitError)
                        self->accept();
                });
                return;
            }
            std::make_shared<Connection>(std::move(socket), self->m_io)->start();
            self->accept();
        });
    }

private:
    tcp::acceptor m_acceptor;
    asio::steady_timer m_retry{m_acceptor.get_executor()};
    std::shared_ptr<IoSide> m_io;
};

[[noreturn]] void throwBindError(const error_code& ec)
{
    if (ec == asio::error::address_in_use)
        throw std::runtime_error(kPortBusyMessage);
#ifdef _WIN32
    // WSAEACCES: a port in a range the system keeps for itself (Hyper-V, WSL,
    // Docker reserve ranges at boot), or one a service holds exclusively.
    if (ec == asio::error::access_denied)
        throw std::runtime_error(kPortReservedMessage);
#endif
    throw std::runtime_error("Could not bind socket. " + ec.message());
}

// Opens and binds one loopback address. Answers false when the address family
// is missing on this system (no IPv6, or IPv6 disabled on loopback).
bool bindLoopback(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool optional)
{
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        if (optional && (ec == boost::system::errc::address_family_not_supported ||
                         ec == boost::system::errc::protocol_not_supported))
            return false;
        throwBindError(ec);
    }
#ifndef _WIN32
    // Lets a restart bind while old connections linger in TIME_WAIT; a live
    // listener on the port still makes the bind fail. Windows binds past
    // TIME_WAIT anyway, and there the option would let two listeners share
    // the port.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec && optional && ec == boost::system::errc::address_not_available)
        return false;
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throwBindError(ec);
    return true;
}

} // namespace

class ControlServer::Run
{
public:
    Run(EventLoop& loop, HandlerGate& gate, const SessionWork& work, const Options& options)
        : m_main(std::make_shared<MainSide>(
              MainSide{true, &loop, &gate, &work, m_ioc.get_executor()})),
          m_io(std::make_shared<IoSide>())
    {
        m_io->options = options;
        m_io->main = m_main;
        auto acceptors = bindAll(options.port);
        m_port = acceptors.front().local_endpoint().port();
        for (auto& acceptor : acceptors)
            std::make_shared<Listener>(std::move(acceptor), m_io)->accept();
        m_thread = std::thread([this] { m_ioc.run(); });
    }

    ~Run()
    {
        m_main->alive = false;
        m_ioc.stop();
        if (m_thread.joinable())
            m_thread.join();
        // The I/O thread is gone: destroying the pending handlers closes every
        // socket here, and nothing may resume a listener any more.
        m_io->closing = true;
        m_io->pausedListeners.clear();
    }

    std::uint16_t port() const { return m_port; }
    std::size_t openConnections() const { return m_io->openSeen; }
    bool acceptingPaused() const { return m_io->pausedSeen; }

private:
    std::vector<tcp::acceptor> bindAll(std::uint16_t port)
    {
        // With port 0 the IPv6 address takes the port the system chose for
        // IPv4; another program may hold that one on ::1, so choose again.
        for (int attempt = 0;; ++attempt) {
            try {
                return bindOnce(port);
            } catch (const std::runtime_error& e) {
                if (port != 0 || attempt == 8 || e.what() != std::string(kPortBusyMessage))
                    throw;
            }
        }
    }

    std::vector<tcp::acceptor> bindOnce(std::uint16_t port)
    {
        std::vector<tcp::acceptor> acceptors;
        acceptors.emplace_back(m_ioc);
        bindLoopback(acceptors.back(), {asio::ip::address_v4::loopback(), port}, false);
        const std::uint16_t chosen = acceptors.back().local_endpoint().port();
        acceptors.emplace_back(m_ioc);
        if (!bindLoopback(acceptors.back(), {asio::ip::address_v6::loopback(), chosen}, true))
            acceptors.pop_back();
        return acceptors;
    }

    asio::io_context m_ioc{1};
    std::shared_ptr<MainSide> m_main;
    std::shared_ptr<IoSide> m_io;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

ControlServer::ControlServer(EventLoop& loop, HandlerGate& gate, SessionWork work, Options options)
    : m_loop(loop), m_gate(gate), m_work(std::move(work)), m_options(options)
{
}

ControlServer::~ControlServer()
{
    stop();
}

void ControlServer::start()
{
    if (m_run)
        return;
    m_run = std::make_unique<Run>(m_loop, m_gate, m_work, m_options);
}

void ControlServer::stop()
{
    m_run.reset();
}

bool ControlServer::active() const
{
    return m_run != nullptr;
}

std::uint16_t ControlServer::port() const
{
    return m_run ? m_run->port() : 0;
}

std::size_t ControlServer::openConnections() const
{
    return m_run ? m_run->openConnections() : 0;
}

bool ControlServer::acceptingPaused() const
{
    return m_run && m_run->acceptingPaused();
}

} // namespace app::endpoint
