// The SANE library for the time the data source manager is open: sane_init on
// construction, sane_exit on destruction, and the device list.
#pragma once

#include <string>
#include <vector>

namespace dsm {

struct DeviceInfo
{
    std::string name;
    std::string vendor;
    std::string model;
    std::string type;
};

class SaneSession
{
public:
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    bool ok() const { return m_ok; }
    // The devices in SANE's order; empty when SANE lists none or fails.
    std::vector<DeviceInfo> devices() const;

private:
    bool m_ok = false;
};

} // namespace dsm
