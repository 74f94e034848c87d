// A SANE backend for the tests, "veltorfault": one device, veltorfault:0, with a
// flatbed and a feeder (VELTOR_FAULT_SCANNER_SHEETS sheets, 3 by default) of
// small colour or grey pages, each sheet a pattern of its own. On command it
// misbehaves as scanner drivers do: the file named by
// VELTOR_FAULT_SCANNER_COMMAND holds "<fault> <sheet>", and the fault happens
// once, to that sheet (counted from 1 since the device was opened; the file
// is removed as it is taken):
//   crash-read  dies of SIGSEGV half-way through the sheet's page
//   exit-read   exits half-way through the page
//   hang-read   blocks half-way through the page, deaf to sane_cancel
//   hang-start  blocks in sane_start of the sheet, deaf to sane_cancel
//   stall       stops the whole process half-way through the page (SIGSTOP),
//               as a process does whose every thread waits on a lock
//   crash-list  dies in sane_get_devices (the sheet is not used)
// SANE's dll backend loads it from a folder of LD_LIBRARY_PATH.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Option { kCount, kMode, kResolution, kSource, kOptions };

const SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY, nullptr};
const SANE_String_Const kSources[] = {"Flatbed", "Automatic Document Feeder", nullptr};
const SANE_Word kResolutions[] = {2, 50, 75};

SANE_Option_Descriptor descriptors[kOptions];

const SANE_Device kDevice = {"0", "Veltor", "fault-scanner", "virtual device"};
const SANE_Device* kDevices[] = {&kDevice, nullptr};

struct Scanner
{
    std::string mode = SANE_VALUE_SCAN_MODE_COLOR;
    SANE_Word resolution = 75;
    std::string source = "Flatbed";
    int started = 0;    // sheets started since the device was opened
    int feederLeft = 0; // sheets left in the feeder
    bool scanning = false;
    std::atomic<bool> cancelled{false};
    std::string fault; // armed for the current sheet
    long offset = 0;   // bytes of the current page handed out
};

Scanner* theScanner = nullptr;

int width(const Scanner& s)
{
    return 2 * s.resolution; // two inches
}
int height(const Scanner& s)
{
    return 3 * s.resolution; // three inches
}
int channels(const Scanner& s)
{
    return s.mode == SANE_VALUE_SCAN_MODE_COLOR ? 3 : 1;
}
long pageBytes(const Scanner& s)
{
    return static_cast<long>(width(s)) * height(s) * channels(s);
}

// The command for `sheet`, taken (the file removed) when it names this sheet
// or is one that ignores sheets.
std::string takeCommand(int sheet, bool listing)
{
    const char* path = std::getenv("VELTOR_FAULT_SCANNER_COMMAND");
    if (!path || !*path)
        return {};
    std::ifstream in(path);
    std::string fault;
    int at = 0;
    if (!(in >> fault))
        return {};
    in >> at;
    const bool forList = fault == "crash-list";
    if (forList != listing || (!listing && at != sheet))
        return {};
    ::unlink(path);
    return fault;
}

[[noreturn]] void blockForever()
{
    for (;;)
        ::pause();
}

void crash()
{
    ::raise(SIGSEGV);
    ::_exit(139);
}

void describe()
{
    SANE_Option_Descriptor& count = descriptors[kCount];
    count.name = "";
    count.title = SANE_TITLE_NUM_OPTIONS;
    count.type = SANE_TYPE_INT;
    count.size = sizeof(SANE_Word);
    count.cap = SANE_CAP_SOFT_DETECT;

    SANE_Option_Descriptor& mode = descriptors[kMode];
    mode.name = SANE_NAME_SCAN_MODE;
    mode.title = SANE_TITLE_SCAN_MODE;
    mode.type = SANE_TYPE_STRING;
    mode.size = 32;
    mode.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    mode.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    mode.constraint.string_list = kModes;

    SANE_Option_Descriptor& resolution = descriptors[kResolution];
    resolution.name = SANE_NAME_SCAN_RESOLUTION;
    resolution.title = SANE_TITLE_SCAN_RESOLUTION;
    resolution.type = SANE_TYPE_INT;
    resolution.unit = SANE_UNIT_DPI;
    resolution.size = sizeof(SANE_Word);
    resolution.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    resolution.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    resolution.constraint.word_list = kResolutions;

    SANE_Option_Descriptor& source = descriptors[kSource];
    source.name = SANE_NAME_SCAN_SOURCE;
    source.title = SANE_TITLE_SCAN_SOURCE;
    source.type = SANE_TYPE_STRING;
    source.size = 32;
    source.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    source.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    source.constraint.string_list = kSources;
}

bool listed(const SANE_String_Const* list, const char* value)
{
    for (; *list; ++list)
        if (std::strcmp(*list, value) == 0)
            return true;
    return false;
}

} // namespace

EXPORT SANE_Status sane_veltorfault_init(SANE_Int* version, SANE_Auth_Callback)
{
    if (version)
        *version = SANE_VERSION_CODE(1, 0, 0);
    describe();
    return SANE_STATUS_GOOD;
}

EXPORT void sane_veltorfault_exit() {}

EXPORT SANE_Status sane_veltorfault_get_devices(const SANE_Device*** list, SANE_Bool)
{
    if (takeCommand(0, true) == "crash-list")
        crash();
    *list = kDevices;
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_veltorfault_open(SANE_String_Const name, SANE_Handle* handle)
{
    if (name && *name && std::strcmp(name, "0") != 0)
        return SANE_STATUS_INVAL;
    if (theScanner)
        return SANE_STATUS_DEVICE_BUSY;
    theScanner = new Scanner;
    *handle = theScanner;
    return SANE_STATUS_GOOD;
}

EXPORT void sane_veltorfault_close(SANE_Handle handle)
{
    delete static_cast<Scanner*>(handle);
    theScanner = nullptr;
}

EXPORT const SANE_Option_Descriptor* sane_veltorfault_get_option_descriptor(SANE_Handle,
                                                                            SANE_Int option)
{
    return option >= 0 && option < kOptions ? &descriptors[option] : nullptr;
}

EXPORT SANE_Status sane_veltorfault_control_option(SANE_Handle handle, SANE_Int option,
                                                   SANE_Action action, void* value, SANE_Int* info)
{
    auto* s = static_cast<Scanner*>(handle);
    if (info)
        *info = 0;
    if (option < 0 || option >= kOptions || !value)
        return SANE_STATUS_INVAL;
    if (s->scanning)
        return SANE_STATUS_DEVICE_BUSY;
    if (action == SANE_ACTION_GET_VALUE) {
        switch (option) {
        case kCount:
            *static_cast<SANE_Word*>(value) = kOptions;
            break;
        case kMode:
            std::snprintf(static_cast<char*>(value), 32, "%s", s->mode.c_str());
            break;
        case kResolution:
            *static_cast<SANE_Word*>(value) = s->resolution;
            break;
        case kSource:
            std::snprintf(static_cast<char*>(value), 32, "%s", s->source.c_str());
            break;
        }
        return SANE_STATUS_GOOD;
    }
    if (action != SANE_ACTION_SET_VALUE || option == kCount)
        return SANE_STATUS_INVAL;
    switch (option) {
    case kMode:
        if (!listed(kModes, static_cast<const char*>(value)))
            return SANE_STATUS_INVAL;
        s->mode = static_cast<const char*>(value);
        break;
    case kResolution: {
        const SANE_Word wanted = *static_cast<SANE_Word*>(value);
        if (wanted != kResolutions[1] && wanted != kResolutions[2])
            return SANE_STATUS_INVAL;
        s->resolution = wanted;
        break;
    }
    case kSource:
        if (!listed(kSources, static_cast<const char*>(value)))
            return SANE_STATUS_INVAL;
        s->source = static_cast<const char*>(value);
        break;
    }
    if (info)
        *info = SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_veltorfault_get_parameters(SANE_Handle handle, SANE_Parameters* p)
{
    const auto* s = static_cast<Scanner*>(handle);
    p->format = channels(*s) == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p->last_frame = SANE_TRUE;
    p->pixels_per_line = width(*s);
    p->bytes_per_line = width(*s) * channels(*s);
    p->lines = height(*s);
    p->depth = 8;
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_veltorfault_start(SANE_Handle handle)
{
    auto* s = static_cast<Scanner*>(handle);
    const bool feeder = s->source != "Flatbed";
    if (feeder && s->started == 0) {
        const char* sheets = std::getenv("VELTOR_FAULT_SCANNER_SHEETS");
        s->feederLeft = sheets ? std::atoi(sheets) : 3;
    }
    if (feeder && s->feederLeft <= 0)
        return SANE_STATUS_NO_DOCS;
    ++s->started;
    s->fault = takeCommand(s->started, false);
    if (s->fault == "hang-start")
        blockForever();
    if (feeder)
        --s->feederLeft;
    s->scanning = true;
    s->cancelled = false;
    s->offset = 0;
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_veltorfault_read(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                                         SANE_Int* length)
{
    auto* s = static_cast<Scanner*>(handle);
    *length = 0;
    const long total = pageBytes(*s);
    if (!s->fault.empty() && s->offset >= total / 2) {
        if (s->fault == "crash-read")
            crash();
        if (s->fault == "exit-read")
            ::_exit(3);
        if (s->fault == "stall")
            ::raise(SIGSTOP);
        if (s->fault == "hang-read" || s->fault == "stall")
            blockForever();
    }
    if (s->cancelled) {
        s->scanning = false;
        return SANE_STATUS_CANCELLED;
    }
    if (!s->scanning)
        return SANE_STATUS_INVAL;
    if (s->offset >= total) {
        s->scanning = false;
        return SANE_STATUS_EOF;
    }
    // Never across the middle of the page, so a fault half-way comes between reads.
    const long limit = s->offset < total / 2 ? total / 2 : total;
    const long count = std::min<long>(maxLength, limit - s->offset);
    const int w = width(*s), c = channels(*s);
    for (long i = 0; i < count; ++i) {
        const long at = s->offset + i;
        const long pixel = at / c, channel = at % c;
        const int x = static_cast<int>(pixel % w), y = static_cast<int>(pixel / w);
        const int sheet = s->started;
        data[i] = static_cast<SANE_Byte>(channel == 0   ? x * 2 + sheet * 40
                                         : channel == 1 ? y + sheet * 10
                                                        : 255 - sheet * 30);
    }
    s->offset += count;
    *length = static_cast<SANE_Int>(count);
    return SANE_STATUS_GOOD;
}

EXPORT void sane_veltorfault_cancel(SANE_Handle handle)
{
    auto* s = static_cast<Scanner*>(handle);
    s->cancelled = true;
    if (s->offset == 0 || s->offset >= pageBytes(*s))
        s->scanning = false;
}

EXPORT SANE_Status sane_veltorfault_set_io_mode(SANE_Handle, SANE_Bool nonBlocking)
{
    return nonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_veltorfault_get_select_fd(SANE_Handle, SANE_Int*)
{
    return SANE_STATUS_UNSUPPORTED;
}
