#include "dsm/sane/sane_session.h"

#include <sane/sane.h>

namespace dsm {

SaneSession::SaneSession()
{
    SANE_Int version = 0;
    m_ok = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
}

SaneSession::~SaneSession()
{
    if (m_ok)
        sane_exit();
}

std::vector<DeviceInfo> SaneSession::devices() const
{
    std::vector<DeviceInfo> list;
    if (!m_ok)
        return list;
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices)
        return list;
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    for (const SANE_Device** d = devices; *d; ++d)
        list.push_back({text((*d)->name), text((*d)->vendor), text((*d)->model), text((*d)->type)});
    return list;
}

} // namespace dsm
