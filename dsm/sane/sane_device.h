// One opened SANE device: the options the data source sets (mode, resolution,
// source, scan area) and the scan calls. Every sane_* call on a handle is here.
#pragma once

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dsm {

class SaneDevice
{
public:
    // Opens `name`; the status tells why it failed.
    static SANE_Status open(const std::string& name, std::unique_ptr<SaneDevice>& device);
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    // The choices of a string-list option (mode, source); empty when absent.
    std::vector<std::string> stringChoices(const char* option) const;
    std::optional<std::string> stringValue(const char* option) const;
    bool setString(const char* option, const std::string& value);

    // Resolutions to offer: the device's list, or common values inside its range.
    std::vector<int> resolutionChoices() const;
    std::optional<double> resolution() const;
    bool setResolution(int dotsPerInch);

    // The largest area the device scans.
    void setWholeArea();

    SANE_Status start();
    SANE_Status parameters(SANE_Parameters& parameters);
    SANE_Status read(std::uint8_t* buffer, int maxLength, int& length);
    void cancel();

private:
    explicit SaneDevice(SANE_Handle handle) : m_handle(handle) {}
    int find(const char* option) const;
    bool setValue(int index, void* value);

    SANE_Handle m_handle;
};

} // namespace dsm
