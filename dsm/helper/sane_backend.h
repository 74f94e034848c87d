// The SANE library for the time the data source manager is open: sane_init
// on construction, sane_exit on destruction, the device list and opening.
#pragma once

#include "dsm/device/scan_device.h"

namespace dsm {

class SaneBackend final : public DeviceBackend
{
public:
    // Null when SANE cannot be initialised.
    static std::unique_ptr<SaneBackend> create();
    ~SaneBackend() override;
    SaneBackend(const SaneBackend&) = delete;
    SaneBackend& operator=(const SaneBackend&) = delete;

    // Empty when SANE lists none or fails.
    std::vector<DeviceInfo> devices() override;
    SANE_Status open(const std::string& name, std::unique_ptr<ScanDevice>& device) override;

private:
    SaneBackend() = default;
};

} // namespace dsm
