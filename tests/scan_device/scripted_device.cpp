#include "tests/scan_device/scripted_device.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace scripted {

namespace {

// A blocked read gives up after this long, so a cancel that never arrives
// fails the test instead of hanging it.
constexpr auto kBlockDeadline = std::chrono::seconds(20);

Option textOption(std::vector<std::string> values)
{
    Option option;
    option.info.text = true;
    option.info.settable = true;
    option.info.texts = values;
    option.text = values.front();
    return option;
}

Option rangeOption(double min, double max, double step, double value, dsm::OptionUnit unit)
{
    Option option;
    option.info.settable = true;
    option.info.range = dsm::NumberRange{min, max, step};
    option.info.unit = unit;
    option.number = value;
    return option;
}

} // namespace

Sheet plainSheet(int width, int height, std::uint8_t level)
{
    return graySheet(width, height, [level](int, int) { return level; });
}

std::map<std::string, Option> officeScannerOptions()
{
    std::map<std::string, Option> options;
    options[SANE_NAME_SCAN_SOURCE] = textOption({"Flatbed", "ADF", "ADF Duplex"});
    options[SANE_NAME_SCAN_MODE] = textOption({"Color", "Gray", "Lineart"});
    Option resolution;
    resolution.info.settable = true;
    resolution.info.numbers = {100, 200, 300, 600};
    resolution.info.unit = dsm::OptionUnit::Dpi;
    resolution.number = 200;
    options[SANE_NAME_SCAN_RESOLUTION] = resolution;
    const auto mm = dsm::OptionUnit::Millimetre;
    options[SANE_NAME_SCAN_TL_X] = rangeOption(0, 215.9, 0, 0, mm);
    options[SANE_NAME_SCAN_TL_Y] = rangeOption(0, 297.0, 0, 0, mm);
    options[SANE_NAME_SCAN_BR_X] = rangeOption(0, 215.9, 0, 215.9, mm);
    options[SANE_NAME_SCAN_BR_Y] = rangeOption(0, 297.0, 0, 297.0, mm);
    options[SANE_NAME_BRIGHTNESS] = rangeOption(-100, 100, 1, 0, dsm::OptionUnit::None);
    options[SANE_NAME_CONTRAST] = rangeOption(-100, 100, 1, 10, dsm::OptionUnit::None);
    return options;
}

ScriptedDevice::ScriptedDevice(Script script, std::shared_ptr<Log> log)
    : m_script(std::move(script)), m_log(std::move(log))
{
}

void ScriptedDevice::note(const std::string& call)
{
    std::lock_guard lock(m_log->mutex);
    m_log->calls.push_back(call);
}

std::optional<dsm::OptionInfo> ScriptedDevice::option(const char* name) const
{
    const auto found = m_script.options.find(name);
    if (found == m_script.options.end() || gone())
        return std::nullopt;
    return found->second.info;
}

std::optional<std::string> ScriptedDevice::text(const char* name) const
{
    const auto found = m_script.options.find(name);
    if (found == m_script.options.end() || !found->second.info.text || gone())
        return std::nullopt;
    return found->second.text;
}

bool ScriptedDevice::setText(const char* name, const std::string& value)
{
    const auto found = m_script.options.find(name);
    if (found == m_script.options.end() || !found->second.info.text || gone())
        return false;
    const auto& values = found->second.info.texts;
    if (std::find(values.begin(), values.end(), value) == values.end())
        return false;
    found->second.text = value;
    note(std::string("set ") + name + "=" + value);
    // The area follows the source, as on scanners whose feeder takes longer paper.
    if (std::strcmp(name, SANE_NAME_SCAN_SOURCE) == 0) {
        const double height = value == "Flatbed" ? 297.0 : 355.6;
        for (const char* edge : {SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_Y}) {
            auto option = m_script.options.find(edge);
            if (option != m_script.options.end() && option->second.info.range)
                option->second.info.range->max = height;
        }
    }
    return true;
}

std::optional<double> ScriptedDevice::number(const char* name) const
{
    const auto found = m_script.options.find(name);
    if (found == m_script.options.end() || found->second.info.text || gone())
        return std::nullopt;
    return found->second.number;
}

bool ScriptedDevice::setNumber(const char* name, double value)
{
    const auto found = m_script.options.find(name);
    if (found == m_script.options.end() || found->second.info.text || gone())
        return false;
    const dsm::OptionInfo& info = found->second.info;
    if (info.range)
        value = std::clamp(value, info.range->min, info.range->max);
    found->second.number = value;
    char text[64];
    std::snprintf(text, sizeof text, "set %s=%g", name, value);
    note(text);
    return true;
}

const Sheet* ScriptedDevice::current() const
{
    if (m_started == 0 || m_started > m_script.sheets.size())
        return nullptr;
    return &m_script.sheets[m_started - 1];
}

SANE_Status ScriptedDevice::start()
{
    note("start");
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = false;
    }
    ++m_started;
    m_offset = 0;
    if (gone())
        return SANE_STATUS_IO_ERROR;
    const Sheet* sheet = current();
    if (!sheet)
        return m_script.afterLast;
    m_scanning = sheet->start == SANE_STATUS_GOOD;
    return sheet->start;
}

SANE_Status ScriptedDevice::parameters(SANE_Parameters& parameters)
{
    if (gone())
        return SANE_STATUS_IO_ERROR;
    const Sheet* sheet = current();
    if (!sheet) {
        parameters = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 1, 1, 1, 8};
        return SANE_STATUS_GOOD;
    }
    parameters = sheet->parameters;
    return SANE_STATUS_GOOD;
}

SANE_Status ScriptedDevice::read(dsm::ReadChunk& chunk)
{
    // As much as the helper hands over at once.
    constexpr std::size_t kChunkBytes = 256 * 1024;
    chunk = dsm::ReadChunk{};
    const Sheet* sheet = current();
    if (gone())
        return SANE_STATUS_IO_ERROR;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled || !m_scanning)
            return SANE_STATUS_CANCELLED;
    }
    if (!sheet)
        return SANE_STATUS_EOF;
    if (m_offset >= sheet->failAt) {
        if (sheet->throws)
            throw std::runtime_error("the device adapter failed");
        if (sheet->blocks) {
            std::unique_lock lock(m_mutex);
            {
                std::lock_guard logLock(m_log->mutex);
                m_log->readBlocked = true;
            }
            const bool woken =
                m_wake.wait_for(lock, kBlockDeadline, [this] { return m_cancelled; });
            std::lock_guard logLock(m_log->mutex);
            (woken ? m_log->blockedReadCancelled : m_log->blockedReadTimedOut) = true;
            return woken ? SANE_STATUS_CANCELLED : SANE_STATUS_IO_ERROR;
        }
        return sheet->failure;
    }
    if (m_offset >= sheet->bytes.size()) {
        m_scanning = false;
        return SANE_STATUS_EOF;
    }
    const std::size_t end = std::min({sheet->bytes.size(), sheet->failAt, m_offset + kChunkBytes});
    chunk = dsm::ReadChunk{sheet->bytes.data() + m_offset, static_cast<int>(end - m_offset)};
    m_offset = end;
    return SANE_STATUS_GOOD;
}

void ScriptedDevice::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_scanning = false;
    }
    m_wake.notify_all();
    note("cancel");
}

std::vector<dsm::DeviceInfo> ScriptedBackend::devices()
{
    std::vector<dsm::DeviceInfo> list;
    for (const Entry& entry : m_devices)
        list.push_back(entry.info);
    return list;
}

SANE_Status ScriptedBackend::open(const std::string& name, std::unique_ptr<dsm::ScanDevice>& device)
{
    for (const Entry& entry : m_devices)
        if (entry.info.name == name) {
            device = std::make_unique<ScriptedDevice>(entry.script, entry.log);
            return SANE_STATUS_GOOD;
        }
    return SANE_STATUS_INVAL;
}

} // namespace scripted
