// A scan device that plays a script: the sheets of a feeder (each with its
// own answer to sane_start, its frame, and where and how its read fails or
// blocks), the options it offers, and a log of what the DSM asked of it. For
// the paths SANE's test backend reaches only awkwardly: a jam in the middle
// of a batch, a device unplugged between pages, a read that blocks until it
// is cancelled.
#pragma once

#include "dsm/device/scan_device.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace scripted {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

struct Sheet
{
    SANE_Status start = SANE_STATUS_GOOD; // what sane_start answers for it
    SANE_Parameters parameters{};
    std::vector<std::uint8_t> bytes;
    // After this many bytes of the frame the read...
    std::size_t failAt = kNever;
    SANE_Status failure = SANE_STATUS_IO_ERROR; // ...answers this,
    bool throws = false;                        // ...or throws std::runtime_error,
    bool blocks = false;                        // ...or blocks until cancel().
};

// An 8-bit gray sheet of width x height pixels; `ink(x, y)` gives each pixel.
template <typename Ink> Sheet graySheet(int width, int height, Ink ink)
{
    Sheet sheet;
    sheet.parameters = {SANE_FRAME_GRAY, SANE_TRUE, width, width, height, 8};
    sheet.bytes.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sheet.bytes[static_cast<std::size_t>(y) * width + x] = ink(x, y);
    return sheet;
}

// A sheet every pixel of which is `level`.
Sheet plainSheet(int width, int height, std::uint8_t level);

struct Option
{
    dsm::OptionInfo info;
    std::string text;
    double number = 0;
};

struct Script
{
    std::vector<Sheet> sheets;                   // in feed order
    SANE_Status afterLast = SANE_STATUS_NO_DOCS; // sane_start once they ran out
    // The device is gone (unplugged) once this many sheets were started:
    // every later call fails with SANE_STATUS_IO_ERROR.
    std::size_t vanishAfter = kNever;
    std::map<std::string, Option> options;
};

// Options as a typical office scanner has them: source (flatbed, feeder,
// duplex feeder), mode, resolution list, an area in millimetres per source
// (flatbed 216 x 297, feeder 216 x 356), brightness (0) and contrast (10)
// from -100 to 100.
std::map<std::string, Option> officeScannerOptions();

// What happened, for the test to read (shared with the device).
struct Log
{
    std::mutex mutex;
    std::vector<std::string> calls;    // "start", "cancel", "set mode=Gray", ...
    bool readBlocked = false;          // a read blocks now, waiting for cancel()
    bool blockedReadCancelled = false; // a blocked read was ended by cancel()
    bool blockedReadTimedOut = false;  // ...or by the safety deadline
    std::vector<std::string> callsSnapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class ScriptedDevice final : public dsm::ScanDevice
{
public:
    ScriptedDevice(Script script, std::shared_ptr<Log> log);

    std::optional<dsm::OptionInfo> option(const char* name) const override;
    std::optional<std::string> text(const char* name) const override;
    bool setText(const char* name, const std::string& value) override;
    std::optional<double> number(const char* name) const override;
    bool setNumber(const char* name, double value) override;

    SANE_Status start() override;
    SANE_Status parameters(SANE_Parameters& parameters) override;
    SANE_Status read(dsm::ReadChunk& chunk) override;
    void cancel() override;

private:
    void note(const std::string& call);
    bool gone() const { return m_started > m_script.vanishAfter; }
    const Sheet* current() const;

    Script m_script;
    std::shared_ptr<Log> m_log;
    std::size_t m_started = 0; // sheets started so far
    bool m_scanning = false;
    std::size_t m_offset = 0;

    std::mutex m_mutex; // cancel() comes from another thread
    std::condition_variable m_wake;
    bool m_cancelled = false;
};

class ScriptedBackend final : public dsm::DeviceBackend
{
public:
    struct Entry
    {
        dsm::DeviceInfo info;
        Script script;
        std::shared_ptr<Log> log = std::make_shared<Log>();
    };
    explicit ScriptedBackend(std::vector<Entry> devices) : m_devices(std::move(devices)) {}

    std::vector<dsm::DeviceInfo> devices() override;
    SANE_Status open(const std::string& name, std::unique_ptr<dsm::ScanDevice>& device) override;

private:
    std::vector<Entry> m_devices;
};

} // namespace scripted
