#include "dsm/wire/protocol.h"

#include <cstring>

namespace dsm::wire {

namespace {

// More list entries than a message can hold are a broken message, not a
// reason to reserve memory for them.
constexpr std::uint32_t kMaxListEntries = kMaxMessageBytes / 4;

} // namespace

void putStatus(Message& message, SANE_Status status)
{
    message.putU32(static_cast<std::uint32_t>(status));
}

SANE_Status takeStatus(Message& message)
{
    const std::uint32_t value = message.takeU32();
    if (value > SANE_STATUS_ACCESS_DENIED)
        return SANE_STATUS_IO_ERROR;
    return static_cast<SANE_Status>(value);
}

void putDevice(Message& message, const DeviceInfo& device)
{
    message.putText(device.name).putText(device.vendor).putText(device.model).putText(device.type);
}

DeviceInfo takeDevice(Message& message)
{
    DeviceInfo device;
    device.name = message.takeText();
    device.vendor = message.takeText();
    device.model = message.takeText();
    device.type = message.takeText();
    return device;
}

void putOption(Message& message, const OptionInfo& option)
{
    message.putBool(option.text).putBool(option.settable);
    message.putU32(static_cast<std::uint32_t>(option.unit));
    message.putU32(static_cast<std::uint32_t>(option.texts.size()));
    for (const std::string& text : option.texts)
        message.putText(text);
    message.putU32(static_cast<std::uint32_t>(option.numbers.size()));
    for (const double number : option.numbers)
        message.putF64(number);
    message.putBool(option.range.has_value());
    if (option.range)
        message.putF64(option.range->min).putF64(option.range->max).putF64(option.range->step);
}

OptionInfo takeOption(Message& message)
{
    OptionInfo option;
    option.text = message.takeBool();
    option.settable = message.takeBool();
    const std::uint32_t unit = message.takeU32();
    option.unit = unit <= static_cast<std::uint32_t>(OptionUnit::Other)
                      ? static_cast<OptionUnit>(unit)
                      : OptionUnit::Other;
    const std::uint32_t texts = message.takeU32();
    for (std::uint32_t i = 0; i < texts && i < kMaxListEntries && !message.broken(); ++i)
        option.texts.push_back(message.takeText());
    const std::uint32_t numbers = message.takeU32();
    for (std::uint32_t i = 0; i < numbers && i < kMaxListEntries && !message.broken(); ++i)
        option.numbers.push_back(message.takeF64());
    if (message.takeBool()) {
        NumberRange range;
        range.min = message.takeF64();
        range.max = message.takeF64();
        range.step = message.takeF64();
        option.range = range;
    }
    return option;
}

void putParameters(Message& message, const SANE_Parameters& p)
{
    std::int32_t format = 0;
    static_assert(sizeof(SANE_Frame) == sizeof format);
    std::memcpy(&format, &p.format, sizeof format);
    message.putI32(format).putI32(p.last_frame).putI32(p.bytes_per_line);
    message.putI32(p.pixels_per_line).putI32(p.lines).putI32(p.depth);
}

SANE_Parameters takeParameters(Message& message)
{
    SANE_Parameters p{};
    // Frame kinds beyond the enum's names travel as the integers they are.
    const std::int32_t format = message.takeI32();
    std::memcpy(&p.format, &format, sizeof format);
    p.last_frame = message.takeI32();
    p.bytes_per_line = message.takeI32();
    p.pixels_per_line = message.takeI32();
    p.lines = message.takeI32();
    p.depth = message.takeI32();
    return p;
}

} // namespace dsm::wire
