/*
 * Wraps one SANE handle from opening to closing: options are found by name and read or set, then
 * frames are started, described and read. The option methods get their index from find, so an
 * option that is absent or inactive yields an empty answer, false or a skipped step. Descriptors
 * are fetched again for each use and never kept, because setting one option may change others. The
 * scanning calls pass SANE's status on unchanged.
 */
#include "dsm/sane/sane_device.h"

#include <algorithm>
#include <cstring>

namespace dsm {

SANE_Status SaneDevice::open(const std::string& name, std::unique_ptr<SaneDevice>& device)
{
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.c_str(), &handle);
    if (status != SANE_STATUS_GOOD)
        return status;
    // A good status without a handle counts as a failure too; on either failure `device` keeps
    // what it held.
    if (!handle)
        return SANE_STATUS_INVAL;
    device.reset(new SaneDevice(handle));
    return SANE_STATUS_GOOD;
}

SaneDevice::~SaneDevice()
{
    // Ends a scan that may still be under way; it has to come first, since the handle is invalid
    // after sane_close.
    sane_cancel(m_handle);
    sane_close(m_handle);
}

int SaneDevice::find(const char* option) const
{
    // Option 0 holds the option count in SANE, so the search starts at 1 and ends at the first
    // index without a descriptor. An inactive match answers -1, as if it did not exist.
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            return -1;
        if (d->name && std::strcmp(d->name, option) == 0)
            return SANE_OPTION_IS_ACTIVE(d->cap) ? i : -1;
    }
}

bool SaneDevice::setValue(int index, void* value)
{
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap))
        return false;
    // The backend may round the value and say so in `info`, which is not passed on: true means
    // accepted, not necessarily exact.
    SANE_Int info = 0;
    return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, value, &info) ==
           SANE_STATUS_GOOD;
}

std::vector<std::string> SaneDevice::stringChoices(const char* option) const
{
    std::vector<std::string> choices;
    const int index = find(option);
    if (index < 0)
        return choices;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    if (d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST ||
        !d->constraint.string_list)
        return choices;
    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
        choices.emplace_back(*s);
    return choices;
}

std::optional<std::string> SaneDevice::stringValue(const char* option) const
{
    const int index = find(option);
    if (index < 0)
        return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    if (d->type != SANE_TYPE_STRING || d->size <= 0)
        return std::nullopt;
    // The extra byte keeps the text terminated even if the backend fills all `size` bytes; the
    // resize below then cuts it at the first NUL.
    std::string value(static_cast<std::size_t>(d->size) + 1, '\0');
    if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return std::nullopt;
    value.resize(std::strlen(value.c_str()));
    return value;
}

bool SaneDevice::setString(const char* option, const std::string& value)
{
    const int index = find(option);
    if (index < 0)
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    // The size includes the terminator, so a size of 6 takes "Color" but no sixth letter. The
    // buffer is padded to the full size because the backend may write back into it.
    if (d->type != SANE_TYPE_STRING || d->size <= 0 ||
        value.size() >= static_cast<std::size_t>(d->size))
        return false;
    std::string buffer(value);
    buffer.resize(static_cast<std::size_t>(d->size), '\0');
    return setValue(index, buffer.data());
}

std::vector<int> SaneDevice::resolutionChoices() const
{
    std::vector<int> choices;
    const int index = find(SANE_NAME_SCAN_RESOLUTION);
    if (index < 0)
        return choices;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    const bool fixed = d->type == SANE_TYPE_FIXED;
    if (!fixed && d->type != SANE_TYPE_INT)
        return choices;
    // SANE_Fixed has 16 fraction bits: 19660800 unfixes to 300.0, and adding 0.5 before truncation
    // rounds to the nearest whole number.
    const auto toDpi = [fixed](SANE_Word w) {
        return fixed ? static_cast<int>(SANE_UNFIX(w) + 0.5) : static_cast<int>(w);
    };
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        const SANE_Word* list = d->constraint.word_list;
        // The first word is the count, so {3, 75, 150, 300} yields 75, 150 and 300.
        for (SANE_Word i = 1; i <= list[0]; ++i)
            choices.push_back(toDpi(list[i]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const int low = toDpi(d->constraint.range->min);
        const int high = toDpi(d->constraint.range->max);
        // A range is offered as the familiar values inside it: 50 to 200 gives 50, 75, 100, 150
        // and 200. If none fits, its ends stand in: 2500 to 4800 gives those two.
        for (int common : {25, 50, 75, 100, 150, 200, 300, 400, 600, 1200, 2400})
            if (common >= low && common <= high)
                choices.push_back(common);
        if (choices.empty()) {
            choices.push_back(std::max(low, 1));
            if (high > low)
                choices.push_back(high);
        }
    }
    std::sort(choices.begin(), choices.end());
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    choices.erase(std::remove_if(choices.begin(), choices.end(), [](int v) { return v <= 0; }),
                  choices.end());
    return choices;
}

std::optional<double> SaneDevice::resolution() const
{
    const int index = find(SANE_NAME_SCAN_RESOLUTION);
    if (index < 0)
        return std::nullopt;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    SANE_Word value = 0;
    // The backend writes `size` bytes into a single word, so an option holding an array must be
    // turned away before the call.
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
        d->size != static_cast<SANE_Int>(sizeof(SANE_Word)) ||
        sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, &value, nullptr) !=
            SANE_STATUS_GOOD)
        return std::nullopt;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(value) : static_cast<double>(value);
}

bool SaneDevice::setResolution(int dotsPerInch)
{
    const int index = find(SANE_NAME_SCAN_RESOLUTION);
    if (index < 0)
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
    if (d->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
    SANE_Word value = 0;
    if (d->type == SANE_TYPE_FIXED)
        value = SANE_FIX(static_cast<double>(dotsPerInch));
    else if (d->type == SANE_TYPE_INT)
        value = dotsPerInch;
    else
        return false;
    return setValue(index, &value);
}

void SaneDevice::setWholeArea()
{
    struct Edge
    {
        const char* name;
        bool low;
    };
    // The top-left edges go to their lowest value and the bottom-right ones to their highest. An
    // edge that cannot be set is skipped without stopping the others.
    for (const Edge edge : {Edge{SANE_NAME_SCAN_TL_X, true}, Edge{SANE_NAME_SCAN_TL_Y, true},
                            Edge{SANE_NAME_SCAN_BR_X, false}, Edge{SANE_NAME_SCAN_BR_Y, false}}) {
        const int index = find(edge.name);
        if (index < 0)
            continue;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, index);
        if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
            d->size != static_cast<SANE_Int>(sizeof(SANE_Word)))
            continue;
        SANE_Word value;
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            value = edge.low ? d->constraint.range->min : d->constraint.range->max;
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
                   d->constraint.word_list[0] > 0) {
            const SANE_Word* list = d->constraint.word_list;
            // The list need not be sorted, so it is searched whole: {3, 100, 10, 50} gives 10 for
            // a low edge and 100 for a high one.
            value = list[1];
            for (SANE_Word i = 2; i <= list[0]; ++i)
                value = edge.low ? std::min(value, list[i]) : std::max(value, list[i]);
        } else {
            continue;
        }
        // `value` is a copy, so a backend that writes back a rounded number does not touch the
        // constraint it came from.
        setValue(index, &value);
    }
}

SANE_Status SaneDevice::start()
{
    return sane_start(m_handle);
}

SANE_Status SaneDevice::parameters(SANE_Parameters& parameters)
{
    return sane_get_parameters(m_handle, &parameters);
}

SANE_Status SaneDevice::read(std::uint8_t* buffer, int maxLength, int& length)
{
    SANE_Int got = 0;
    const SANE_Status status = sane_read(m_handle, buffer, maxLength, &got);
    // `got` starts at 0 and is clamped, so `length` is within 0..maxLength whatever the status,
    // and a caller can advance by it without a further check.
    length = std::clamp<SANE_Int>(got, 0, maxLength);
    return status;
}

void SaneDevice::cancel()
{
    sane_cancel(m_handle);
}

} // namespace dsm
