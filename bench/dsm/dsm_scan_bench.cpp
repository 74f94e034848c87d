// Scans every feeder sheet through libtwain_32.so in native mode, as the
// application does (dlopen, DSM_Entry), and writes each page as a BMP file
// (the DIB behind a 14-byte file header), as scanimage --batch writes its
// PNM files, and prints the pages, its memory before the first page and its
// peak (KiB), and the same of the DSM's SANE helper. bench/dsm/run.sh times
// it against scanimage on the same device.
//
//   bench_dsm_scan <libtwain_32.so> <output folder>
// SANE_CONFIG_DIR and XDG_CONFIG_HOME (sources.ini: feeder, colour, 300 dpi)
// come from run.sh.
#include "platform/system/global_memory.h"
#include "twain/Twain.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A field of a /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* field, const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    const std::string wanted = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(wanted, 0) == 0)
            return std::stol(line.substr(wanted.size()));
    return -1;
}

// The DSM's SANE helper: this process's child.
std::string helperProcess()
{
    std::string found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(veltor-sane-hel") == std::string::npos)
            continue;
        long parent = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 2, "%*c %ld", &parent) == 1 &&
            parent == getpid())
            found = entry->d_name;
    }
    if (proc)
        closedir(proc);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <libtwain_32.so> <output folder>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    auto entry = library ? reinterpret_cast<DSMENTRYPROC>(dlsym(library, DSM_ENTRY_NAME)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    TW_IDENTITY app{};
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 9;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.ProductName, "DSM benchmark");
    void* parent = nullptr;
    TW_IDENTITY source{};
    if (entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS ||
        entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source) != TWRC_SUCCESS ||
        entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source) != TWRC_SUCCESS) {
        std::fprintf(stderr, "no source\n");
        return 1;
    }
    TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, nullptr};
    entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    TW_EVENT event{nullptr, MSG_NULL};
    if (entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT ||
        event.TWMessage != MSG_XFERREADY) {
        std::fprintf(stderr, "source not ready\n");
        return 1;
    }
    // Everything is loaded and the device is open: what the pages add comes on top.
    const long baseline = statusKiB("VmRSS");
    const std::string helper = helperProcess();
    const long helperBaseline = helper.empty() ? -1 : statusKiB("VmRSS", helper);
    int pages = 0;
    TW_PENDINGXFERS pending{};
    do {
        TW_HANDLE dib = nullptr;
        if (entry(&app, &source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib) != TWRC_XFERDONE)
            break;
        const std::size_t size = platform::globalSize(dib);
        const std::string name = std::string(argv[2]) + "/page" + std::to_string(++pages) + ".bmp";
        const auto* block = static_cast<const unsigned char*>(platform::globalLock(dib));
        if (FILE* file = size >= 40 ? std::fopen(name.c_str(), "wb") : nullptr) {
            // The pixels start after the file header, the DIB's own header
            // and its colour table.
            std::uint32_t headerSize = 0, colours = 0;
            std::memcpy(&headerSize, block, 4);
            std::memcpy(&colours, block + 32, 4);
            unsigned char header[14] = {'B', 'M'};
            const std::uint32_t total = static_cast<std::uint32_t>(14 + size);
            const std::uint32_t pixels = 14 + headerSize + 4 * colours;
            std::memcpy(header + 2, &total, 4);
            std::memcpy(header + 10, &pixels, 4);
            std::fwrite(header, 1, sizeof header, file);
            std::fwrite(block, 1, size, file);
            std::fclose(file);
        }
        platform::globalFree(dib);
        entry(&app, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    } while (pending.Count != 0);
    // The helper's peak, while it still runs (it ends with the DSM).
    const long helperPeak = helper.empty() ? -1 : statusKiB("VmHWM", helper);
    entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    std::printf("pages %d baseline %ld peak %ld helper-baseline %ld helper-peak %ld\n", pages,
                baseline, statusKiB("VmHWM"), helperBaseline, helperPeak);
    return pages > 0 ? 0 : 1;
}
