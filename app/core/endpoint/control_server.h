// The HTTP control endpoint: a small server on loopback that turns a /scan
// request into session work on the main thread and answers with the exact
// bytes the web page expects. One I/O thread moves the bytes; the main thread
// is never blocked by it and never waits for it beyond stop().
#pragma once

#include "app/core/endpoint/request_handler.h"
#include "app/core/endpoint/request_reader.h"
#include "app/core/endpoint/web_origin.h"
#include "app/core/loop/event_loop.h"
#include "app/core/loop/handler_gate.h"
#include "app/core/session/session_status.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace app::endpoint {

// Runs on the main thread. Answers false for a refused id ("ERR"); an exception's message
// becomes the 500 answer's body.
using SessionWork = std::function<bool(const std::string& id, const std::string& script,
                                       const ScanOptions& options)>;

struct ServerOptions
{
    std::uint16_t port = 8090;
    // The server's own limits. A request over a limit never reaches the handler; one
    // with too long a request line is answered 414, one with too many header bytes 431.
    // Room for a signed upload address of several KiB beside a browser's usual headers.
    std::size_t maxHeaderBytes = RequestLimits{}.maxHeaderBytes; // request line and header lines
    std::size_t maxBodyBytes = RequestLimits{}.maxBodyBytes;
    std::size_t maxRequestLineBytes = RequestLimits{}.maxRequestLineBytes;
    std::chrono::milliseconds readTimeout{10'000}; // the whole request
    // Session work still queued after this long is dropped and its connection closed.
    std::chrono::milliseconds workTimeout{120'000};
    // Further peers wait in the listen queue until a connection ends.
    std::size_t maxConnections = 128;
    // Pages of other origins get "ERR" for /scan, 403 for the rest.
    OriginList allowedOrigins{};
    // Where /status and /events read; without one they answer "ERR".
    StatusBoard* board = nullptr;
    StationIdentity identity = builtIdentity();
    // An event stream is ended after this long (the page's client connects
    // again), and carries a comment line after this much silence.
    std::chrono::milliseconds eventStreamLifetime{3'600'000};
    std::chrono::milliseconds eventKeepAlive{15'000};
    // Event streams open at once; more are answered 503 (they count among
    // maxConnections too).
    std::size_t maxEventStreams = 32;
};

class ControlServer
{
public:
    using Options = ServerOptions;

    // Session work is posted to `loop` and carried out there through
    // gate.runWhenFree, so it waits while the session is busy.
    ControlServer(EventLoop& loop, HandlerGate& gate, SessionWork work, Options options = {});
    ~ControlServer(); // stop()
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on 127.0.0.1 and, when the system has IPv6, on ::1. Does nothing when active.
    // Throws std::runtime_error(<message for the error box>) when it cannot listen; every
    // binding made is released then.
    void start();
    // Idempotent. Closes every open connection; queued session work is dropped, never awaited.
    void stop();
    bool active() const;
    // Taken by the next start().
    void setAllowedOrigins(OriginList origins) { m_options.allowedOrigins = std::move(origins); }
    std::uint16_t port() const; // the bound port (tests pass port 0); 0 when inactive
    // Connections accepted and not yet closed, and whether further peers are left in
    // the listen queue for now (at maxConnections); for the tests and diagnostics.
    std::size_t openConnections() const;
    bool acceptingPaused() const;

private:
    class Run;

    EventLoop& m_loop;
    HandlerGate& m_gate;
    SessionWork m_work;
    Options m_options;
    std::unique_ptr<Run> m_run;
};

} // namespace app::endpoint
