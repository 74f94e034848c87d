#include "dsm/helper/sane_device.h"

#include "dsm/helper/backend_pipes.h"

#include "platform/diagnostics/diagnostics.h"

#include <algorithm>
#include <cstring>

namespace dsm {

namespace {

using std::chrono::milliseconds;

// How long the backend's reader is given to reach a safe place: before the
// read that ends a frame, and before a cancel (well inside the second the DSM
// gives a cancel before it ends the helper; the lock is what a read that may
// end the frame holds).
constexpr milliseconds readerAtEnd{1000};
constexpr milliseconds cancelLock{150};
constexpr milliseconds cancelSettle{500};
// A cancel still owed is made at the next start or close, at the latest then.
constexpr milliseconds owedCancel{5000};
// What the pipe a backend's reader writes into is widened to (the most a
// user may ask for by default).
constexpr int kBackendPipeBytes = 1 << 20;

bool isNumber(const SANE_Option_Descriptor* d)
{
    return (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) &&
           d->size == static_cast<SANE_Int>(sizeof(SANE_Word));
}

double toDouble(const SANE_Option_Descriptor* d, SANE_Word word)
{
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

OptionUnit unitOf(SANE_Unit unit)
{
    switch (unit) {
    case SANE_UNIT_NONE:
        return OptionUnit::None;
    case SANE_UNIT_PIXEL:
        return OptionUnit::Pixel;
    case SANE_UNIT_MM:
        return OptionUnit::Millimetre;
    case SANE_UNIT_DPI:
        return OptionUnit::Dpi;
    case SANE_UNIT_PERCENT:
        return OptionUnit::Percent;
    default:
        return OptionUnit::Other;
    }
}

// What a SANE call answered, for the diagnostics; the status passes through.
SANE_Status noted(const char* call, SANE_Status status)
{
    if (diagnostics::enabled())
        diagnostics::note("sane", std::string(call) + " -> " + sane_strstatus(status));
    return status;
}

} // namespace

SANE_Status SaneDevice::open(const std::string& name, std::unique_ptr<SaneDevice>& device)
{
    SANE_Handle handle = nullptr;
    const SANE_Status status = noted("sane_open", sane_open(name.c_str(), &handle));
    if (status != SANE_STATUS_GOOD)
        return status;
    if (!handle)
        return SANE_STATUS_INVAL;
    device.reset(new SaneDevice(handle));
    return SANE_STATUS_GOOD;
}

SaneDevice::~SaneDevice()
{
    m_cancelRequested = true;
    std::lock_guard lock(m_ending);
    m_cancelPending = true;
    cancelWhenSettled(owedCancel);
    sane_close(m_handle);
}

void SaneDevice::cancelWhenSettled(milliseconds limit)
{
    // A reader stopped while it is inside the allocator would hang the whole
    // program at its next allocation; one blocked in a system call is safe.
    if (!m_readers.waitSettled(limit) && limit < owedCancel)
        return; // still owed; made at the next start or close
    sane_cancel(m_handle);
    m_cancelPending = false;
}

int SaneDevice::find(const char* name, const SANE_Option_Descriptor*& descriptor) const
{
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            return -1;
        if (d->name && std::strcmp(d->name, name) == 0) {
            if (!SANE_OPTION_IS_ACTIVE(d->cap))
                return -1;
            descriptor = d;
            return i;
        }
    }
}

std::optional<OptionInfo> SaneDevice::option(const char* name) const
{
    const SANE_Option_Descriptor* d = nullptr;
    if (find(name, d) < 0)
        return std::nullopt;
    OptionInfo info;
    info.settable = SANE_OPTION_IS_SETTABLE(d->cap);
    info.unit = unitOf(d->unit);
    if (d->type == SANE_TYPE_STRING) {
        info.text = true;
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
            for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                info.texts.emplace_back(*s);
        return info;
    }
    if (!isNumber(d))
        return std::nullopt; // booleans, buttons, groups and arrays are not ours to set
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        const SANE_Word* list = d->constraint.word_list;
        for (SANE_Word i = 1; i <= list[0]; ++i)
            info.numbers.push_back(toDouble(d, list[i]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const SANE_Range* r = d->constraint.range;
        info.range = NumberRange{toDouble(d, r->min), toDouble(d, r->max), toDouble(d, r->quant)};
    }
    return info;
}

std::optional<std::string> SaneDevice::text(const char* name) const
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = find(name, d);
    if (index < 0 || d->type != SANE_TYPE_STRING || d->size <= 0)
        return std::nullopt;
    std::string value(static_cast<std::size_t>(d->size) + 1, '\0');
    if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return std::nullopt;
    value.resize(std::strlen(value.c_str()));
    return value;
}

bool SaneDevice::setText(const char* name, const std::string& value)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = find(name, d);
    if (index < 0 || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap) ||
        d->size <= 0 || value.size() >= static_cast<std::size_t>(d->size))
        return false;
    std::string buffer(value);
    buffer.resize(static_cast<std::size_t>(d->size), '\0');
    SANE_Int info = 0;
    return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, buffer.data(), &info) ==
           SANE_STATUS_GOOD;
}

std::optional<double> SaneDevice::number(const char* name) const
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = find(name, d);
    if (index < 0 || !isNumber(d))
        return std::nullopt;
    SANE_Word value = 0;
    if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, &value, nullptr) !=
        SANE_STATUS_GOOD)
        return std::nullopt;
    return toDouble(d, value);
}

bool SaneDevice::setNumber(const char* name, double value)
{
    const SANE_Option_Descriptor* d = nullptr;
    const int index = find(name, d);
    if (index < 0 || !isNumber(d) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return false;
    SANE_Word word = d->type == SANE_TYPE_FIXED
                         ? SANE_FIX(value)
                         : static_cast<SANE_Word>(std::clamp(value, -2147483648.0, 2147483647.0));
    SANE_Int info = 0;
    return sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, &word, &info) ==
           SANE_STATUS_GOOD;
}

SANE_Status SaneDevice::start()
{
    std::lock_guard lock(m_ending);
    if (m_cancelPending)
        cancelWhenSettled(owedCancel);
    else
        m_readers.waitSettled(cancelSettle);
    m_cancelRequested = false;
    const std::vector<pid_t> before = BackendThreads::snapshot();
    const std::vector<int> descriptors = openDescriptors();
    const SANE_Status status = noted("sane_start", sane_start(m_handle));
    m_readers.adoptStartedSince(before);
    if (status == SANE_STATUS_GOOD)
        widenNewPipes(descriptors, kBackendPipeBytes);
    m_frameBytes = -1;
    m_readBytes = 0;
    SANE_Parameters parameters{};
    if (status == SANE_STATUS_GOOD &&
        sane_get_parameters(m_handle, &parameters) == SANE_STATUS_GOOD && parameters.lines > 0)
        m_frameBytes = std::int64_t{parameters.bytes_per_line} * parameters.lines;
    return status;
}

SANE_Status SaneDevice::parameters(SANE_Parameters& parameters)
{
    return sane_get_parameters(m_handle, &parameters);
}

SANE_Status SaneDevice::read(std::uint8_t* buffer, int maxLength, int& length)
{
    SANE_Int got = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    if (m_frameBytes >= 0 && m_frameBytes - m_readBytes > maxLength) {
        status = sane_read(m_handle, buffer, maxLength, &got);
    } else {
        // This read may end the frame, and the backend then stops its reader
        // at once: let the reader first finish its page on its own.
        std::lock_guard lock(m_ending);
        m_readers.waitSettled(readerAtEnd, [this] { return m_cancelRequested.load(); });
        if (m_cancelRequested) {
            length = 0;
            return noted("sane_read", SANE_STATUS_CANCELLED);
        }
        status = sane_read(m_handle, buffer, maxLength, &got);
    }
    length = std::clamp<SANE_Int>(got, 0, maxLength);
    m_readBytes += length;
    // A page is thousands of good reads; the end and the failures are what tell.
    if (status != SANE_STATUS_GOOD)
        noted("sane_read", status);
    return status;
}

void SaneDevice::cancel()
{
    // The standard allows this from another thread while sane_read blocks.
    // When the read that may end the frame holds the lock, it sees the request
    // and its thread cancels after it.
    m_cancelRequested = true;
    std::unique_lock lock(m_ending, std::defer_lock);
    if (!lock.try_lock_for(cancelLock))
        return;
    m_cancelPending = true;
    cancelWhenSettled(cancelSettle);
}

} // namespace dsm
