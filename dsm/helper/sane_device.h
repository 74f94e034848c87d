// One opened SANE device in the helper. Every sane_* call on a handle is here.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/helper/backend_threads.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace dsm {

class SaneDevice
{
public:
    // Opens `name`; the status tells why it failed.
    static SANE_Status open(const std::string& name, std::unique_ptr<SaneDevice>& device);
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    // As ScanDevice says.
    std::optional<OptionInfo> option(const char* name) const;
    std::optional<std::string> text(const char* name) const;
    bool setText(const char* name, const std::string& value);
    std::optional<double> number(const char* name) const;
    bool setNumber(const char* name, double value);

    SANE_Status start();
    SANE_Status parameters(SANE_Parameters& parameters);
    // At most `maxLength` bytes of the current frame into `buffer`;
    // SANE_STATUS_EOF at its end.
    SANE_Status read(std::uint8_t* buffer, int maxLength, int& length);
    // Safe from another thread while start() or read() runs there.
    void cancel();

private:
    explicit SaneDevice(SANE_Handle handle) : m_handle(handle) {}
    // The index and descriptor of an active option, or -1.
    int find(const char* name, const SANE_Option_Descriptor*& descriptor) const;
    // sane_cancel once the backend's reader may be stopped; with m_ending held.
    void cancelWhenSettled(std::chrono::milliseconds limit);

    SANE_Handle m_handle;
    // The calls that may make the backend stop its reader (the read that ends
    // a frame, start, cancel, close) run one at a time.
    std::timed_mutex m_ending;
    BackendThreads m_readers;
    std::atomic<bool> m_cancelRequested{false};
    bool m_cancelPending = false; // a cancel still owed to the backend; with m_ending
    // The current frame's size when the backend tells it (-1: unknown), and
    // what was read of it; only the reading thread touches them.
    std::int64_t m_frameBytes = -1;
    std::int64_t m_readBytes = 0;
};

} // namespace dsm
