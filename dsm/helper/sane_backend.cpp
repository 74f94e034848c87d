#include "dsm/helper/sane_backend.h"

namespace dsm {

std::unique_ptr<SaneBackend> SaneBackend::create(SANE_Status& status)
{
    SANE_Int version = 0;
    status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD)
        return nullptr;
    return std::unique_ptr<SaneBackend>(new SaneBackend);
}

SaneBackend::~SaneBackend()
{
    sane_exit();
}

SANE_Status SaneBackend::devices(std::vector<DeviceInfo>& list)
{
    list.clear();
    const SANE_Device** devices = nullptr;
    const SANE_Status status = sane_get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD || !devices)
        return status;
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    for (const SANE_Device** d = devices; *d; ++d)
        list.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    return SANE_STATUS_GOOD;
}

SANE_Status SaneBackend::open(const std::string& name, std::unique_ptr<SaneDevice>& device)
{
    return SaneDevice::open(name, device);
}

} // namespace dsm
