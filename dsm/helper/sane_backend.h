// The SANE library for the helper's lifetime: sane_init on construction,
// sane_exit on destruction, the device list and opening.
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/helper/sane_device.h"

#include <memory>
#include <string>
#include <vector>

namespace dsm {

class SaneBackend
{
public:
    // Null when SANE cannot be initialised; `status` tells why.
    static std::unique_ptr<SaneBackend> create(SANE_Status& status);
    ~SaneBackend();
    SaneBackend(const SaneBackend&) = delete;
    SaneBackend& operator=(const SaneBackend&) = delete;

    // The devices in SANE's order; empty when it lists none or fails.
    SANE_Status devices(std::vector<DeviceInfo>& list);
    SANE_Status open(const std::string& name, std::unique_ptr<SaneDevice>& device);

private:
    SaneBackend() = default;
};

} // namespace dsm
