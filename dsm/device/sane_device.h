// One opened SANE device. Every sane_* call on a handle is here.
#pragma once

#include "dsm/device/scan_device.h"

namespace dsm {

class SaneDevice final : public ScanDevice
{
public:
    // Opens `name`; the status tells why it failed.
    static SANE_Status open(const std::string& name, std::unique_ptr<SaneDevice>& device);
    ~SaneDevice() override;
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    std::optional<OptionInfo> option(const char* name) const override;
    std::optional<std::string> text(const char* name) const override;
    bool setText(const char* name, const std::string& value) override;
    std::optional<double> number(const char* name) const override;
    bool setNumber(const char* name, double value) override;

    SANE_Status start() override;
    SANE_Status parameters(SANE_Parameters& parameters) override;
    SANE_Status read(std::uint8_t* buffer, int maxLength, int& length) override;
    void cancel() override;

private:
    explicit SaneDevice(SANE_Handle handle) : m_handle(handle) {}
    // The index and descriptor of an active option, or -1.
    int find(const char* name, const SANE_Option_Descriptor*& descriptor) const;

    SANE_Handle m_handle;
};

} // namespace dsm
