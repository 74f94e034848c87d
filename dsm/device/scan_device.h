// The seam in front of the scanner: one opened device (its options and the
// scan calls) and the backend that lists and opens devices. SANE itself runs
// in a helper process of ours (dsm/helper), reached through helper_backend.h;
// tests drive a scripted device. SANE's status and parameter records are the
// vocabulary of both sides.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dsm {

enum class OptionUnit : std::uint8_t {
    None,
    Pixel,
    Millimetre,
    Dpi,
    Percent,
    Other,
};

struct NumberRange
{
    double min = 0;
    double max = 0;
    double step = 0; // 0: any value in between
};

// What an active option of the device accepts.
struct OptionInfo
{
    bool text = false;                // a string option; otherwise a number
    bool settable = false;            // the software may set it
    std::vector<std::string> texts;   // the values of a string list
    std::vector<double> numbers;      // the values of a number list
    std::optional<NumberRange> range; // a number range
    OptionUnit unit = OptionUnit::None;
};

// Why a device or backend stopped answering: the scanner's driver ended
// (crashed or exited), it was ended after it stopped answering, or it could
// not be started at all.
enum class DriverFault : std::uint8_t {
    None,
    Stopped,
    NotResponding,
    NotStarted,
};

// Bytes of the current frame in memory of the device's own.
struct ReadChunk
{
    const std::uint8_t* data = nullptr;
    int length = 0;
};

class ScanDevice
{
public:
    virtual ~ScanDevice() = default; // closes the device

    // The option called `name` (SANE's well-known names), when the device has
    // it and it is active now.
    virtual std::optional<OptionInfo> option(const char* name) const = 0;
    virtual std::optional<std::string> text(const char* name) const = 0;
    virtual bool setText(const char* name, const std::string& value) = 0;
    virtual std::optional<double> number(const char* name) const = 0;
    virtual bool setNumber(const char* name, double value) = 0;

    // Starts the next frame or sheet.
    virtual SANE_Status start() = 0;
    virtual SANE_Status parameters(SANE_Parameters& parameters) = 0;
    // The next bytes of the current frame; SANE_STATUS_EOF at its end. They
    // stay valid until the next call of read(), start() or the device's end.
    virtual SANE_Status read(ReadChunk& chunk) = 0;
    // Ends the scan. Safe from another thread while start() or read() blocks
    // there: that call then returns soon with SANE_STATUS_CANCELLED.
    virtual void cancel() = 0;

    // Set once the device's driver has stopped answering; every call fails
    // from then on.
    virtual DriverFault fault() const { return DriverFault::None; }
};

struct DeviceInfo
{
    std::string name; // unique: what the device is opened by
    std::string vendor;
    std::string model;
    std::string type;
};

class DeviceBackend
{
public:
    virtual ~DeviceBackend() = default;
    // The devices in the backend's order.
    virtual std::vector<DeviceInfo> devices() = 0;
    virtual SANE_Status open(const std::string& name, std::unique_ptr<ScanDevice>& device) = 0;
    // Why the last devices() or open() failed, when the driver was the reason.
    virtual DriverFault fault() const { return DriverFault::None; }
};

} // namespace dsm
