#include "dsm/device/sane_backend.h"

#include "dsm/device/sane_device.h"

namespace dsm {

std::unique_ptr<SaneBackend> SaneBackend::create()
{
    SANE_Int version = 0;
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
        return nullptr;
    return std::unique_ptr<SaneBackend>(new SaneBackend);
}

SaneBackend::~SaneBackend()
{
    sane_exit();
}

std::vector<DeviceInfo> SaneBackend::devices()
{
    std::vector<DeviceInfo> list;
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices)
        return list;
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    for (const SANE_Device** d = devices; *d; ++d)
        list.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    return list;
}

SANE_Status SaneBackend::open(const std::string& name, std::unique_ptr<ScanDevice>& device)
{
    std::unique_ptr<SaneDevice> opened;
    const SANE_Status status = SaneDevice::open(name, opened);
    device = std::move(opened);
    return status;
}

} // namespace dsm
