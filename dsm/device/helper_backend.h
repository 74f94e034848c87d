// SANE's devices as the DSM sees them: the device seam over a helper process
// of ours (dsm/helper), so that no backend runs inside the program that scans.
// A helper is started at the first call and started afresh once one has
// ended; the devices opened through an ended helper stay ended.
//
// Deadlines: the device list 30 s, opening a device 60 s, an option 15 s,
// closing 1 s; a sheet's start and each read as long as the device is quiet
// (VELTOR_SCANNER_IDLE_TIMEOUT_S, 120 s by default), and after a cancel 1 s.
// A helper that misses one is killed.
#pragma once

#include "dsm/device/helper_link.h"
#include "dsm/device/scan_device.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace dsm {

class HelperBackend final : public DeviceBackend
{
public:
    HelperBackend() = default;

    std::vector<DeviceInfo> devices() override;
    SANE_Status open(const std::string& name, std::unique_ptr<ScanDevice>& device) override;
    DriverFault fault() const override { return m_fault; }

    // Why the last call failed, in the words of the one who knows (for the
    // diagnostics); empty after a success.
    const std::string& problem() const { return m_problem; }

private:
    // A running helper: the one there is, or a fresh one.
    bool ensureRunning();
    void noteFailure();

    std::shared_ptr<HelperLink> m_link;
    DriverFault m_fault = DriverFault::None;
    std::string m_problem;
};

class HelperDevice final : public ScanDevice
{
public:
    HelperDevice(std::shared_ptr<HelperLink> link, std::uint32_t handle);
    // Closes the device in the helper; a helper that does not answer is killed.
    ~HelperDevice() override;
    HelperDevice(const HelperDevice&) = delete;
    HelperDevice& operator=(const HelperDevice&) = delete;

    std::optional<OptionInfo> option(const char* name) const override;
    std::optional<std::string> text(const char* name) const override;
    bool setText(const char* name, const std::string& value) override;
    std::optional<double> number(const char* name) const override;
    bool setNumber(const char* name, double value) override;

    SANE_Status start() override;
    SANE_Status parameters(SANE_Parameters& parameters) override;
    // Reads one slot of the shared pages ahead while the caller works on the
    // other, so the helper's sane_read and the page builder overlap.
    SANE_Status read(ReadChunk& chunk) override;
    // Within a second the call under way ends, killing the helper if it must.
    void cancel() override;
    DriverFault fault() const override { return m_link->fault(); }

private:
    using Clock = HelperLink::Clock;

    // An answer of `kind` to a call with a fixed limit; nullopt (and a helper
    // that sent a wrong one killed) otherwise.
    std::optional<wire::Message> ask(wire::Message request, Clock::duration limit) const;
    // Waits for the answer to a start or read: while the device is quiet up
    // to the idle limit, after a cancel up to the cancel's deadline.
    std::optional<wire::Message> awaitScan(std::uint32_t serial);
    // The status a start or read failed with when no answer came.
    SANE_Status noAnswer() const;
    std::uint32_t sendRead(int slot);
    // Waits out the read sent ahead, whose bytes nobody wants any more.
    void dropReadAhead();

    std::shared_ptr<HelperLink> m_link;
    std::uint32_t m_handle;
    // Set by cancel(): the calls under way must have ended by then.
    std::atomic<Clock::rep> m_cancelBy;
    std::atomic<int> m_waiting{0}; // starts and reads waiting for their answer

    struct Ahead
    {
        std::uint32_t serial;
        int slot;
    };
    std::optional<Ahead> m_ahead; // the reading thread's alone
    int m_nextSlot = 0;
};

} // namespace dsm
