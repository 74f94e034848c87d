// The helper's side of the protocol (dsm/wire/protocol.h): SANE's devices
// served to the DSM. Requests are read and answered one after another by the
// thread that called run(), the one thread that makes SANE calls besides
// sane_cancel. A listener thread serves the cancels, which come on a socket
// of their own, at once, so a cancel reaches a device stuck in sane_start or
// sane_read. When the DSM is gone the helper ends on the spot.
#pragma once

#include "dsm/helper/sane_backend.h"
#include "dsm/wire/message.h"
#include "dsm/wire/shared_pages.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace dsm {

class HelperServer
{
public:
    // `backend` is null when sane_init failed: every request then fails.
    HelperServer(int requests, int cancels, wire::SharedPages pages,
                 std::unique_ptr<SaneBackend> backend);
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Serves until Exit; closes the devices and SANE before it returns.
    void run();

private:
    void listen();
    wire::Message answer(wire::Message& request);
    std::shared_ptr<SaneDevice> device(std::uint32_t handle);

    int m_requests;
    int m_cancels;
    wire::SharedPages m_pages;
    std::unique_ptr<SaneBackend> m_backend;
    std::atomic<bool> m_exiting{false};

    std::mutex m_mutex; // the devices, which the listener cancels
    std::map<std::uint32_t, std::shared_ptr<SaneDevice>> m_devices;
    std::uint32_t m_nextHandle = 1;
};

} // namespace dsm
