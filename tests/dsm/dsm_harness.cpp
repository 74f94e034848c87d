/*
 * Plays the application's part in a TWAIN session and decodes what comes back, so that a page from
 * the DSM can be compared sample by sample with the page scanimage gives for the same device. A
 * VirtualScanner must exist before the DSM is opened, because it writes the configuration files
 * and sets the environment variables that the scan is configured by. Twain then sends triplets
 * through one entry point: open the DSM, open a source, enable it, wait for the ready event,
 * transfer, end the transfer. The native, memory and file routes and the PNM reference end in the
 * same Image layout, 8-bit samples from the top row down.
 */
#include "tests/dsm/dsm_harness.h"

#include "platform/system/global_memory.h"

#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dsmtest {

namespace {

// Reads in binary mode, so the size of the result is the size of the file. A file that cannot be
// opened gives an empty string, not an error; file() then reports it through its minimum size
// check.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint32_t u32(const std::uint8_t* p)
{
    // The first three bytes are promoted to int and stay below 2^24. The top byte is cast first,
    // because shifting a value such as 0x80 left by 24 would not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

Image decodePnm(const std::string& bytes, int padding)
{
    std::size_t pos = 0;
    // Returns the next header field and leaves pos on the whitespace that ends it. Whitespace and
    // comment lines can alternate in a PNM header, so the loop starts over after each comment
    // until it meets neither. At the end of the input the token is empty, and std::stoi throws on
    // it.
    const auto token = [&]() {
        for (;;) {
            while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos])))
                ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    Image image;
    const std::string magic = token();
    image.width = std::stoi(token());
    // The padding is counted in pixels, before the channels are multiplied in: with width 4 and
    // padding 2, an 8-bit P6 row takes 6 * 3 = 18 stored bytes, of which the first 12 are kept.
    const int rowSamples = image.width + padding;
    image.height = std::stoi(token());
    // A P4 header has no maxval field; reading a token for it would consume pixel data.
    const int maxval = magic == "P4" ? 1 : std::stoi(token());
    ++pos; // the single whitespace before the data
    image.channels = magic == "P6" ? 3 : 1;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + pos;
    const std::size_t left = bytes.size() - pos;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height * image.channels;
    image.samples.resize(count);
    if (magic == "P4") {
        // P4 packs eight pixels to a byte and starts each row on a new byte, so a row of 10 pixels
        // takes (10 + 7) / 8 = 2 bytes.
        const std::size_t rowBytes = (image.width + 7) / 8;
        if (left < rowBytes * image.height)
            throw std::runtime_error("short PBM");
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                // The leftmost pixel is the highest bit: x = 0 shifts by 7, x = 7 by 0, and x = 8
                // goes on to the next byte.
                const bool black = (data[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                image.samples[static_cast<std::size_t>(y) * image.width + x] = black ? 0 : 255;
            }
        return image;
    }
    const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    const std::size_t rowBytes =
        static_cast<std::size_t>(rowSamples) * image.channels * sampleBytes;
    if (left < rowBytes * image.height)
        throw std::runtime_error("short PNM");
    for (int y = 0; y < image.height; ++y)
        for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * image.channels; ++i)
            image.samples[y * static_cast<std::size_t>(image.width) * image.channels + i] =
                data[y * rowBytes + i * sampleBytes]; // big-endian: the high byte first
    return image;
}

// Checks the header and the total size before it touches a pixel, then turns rows, channel order
// and colour indexes into the layout decodePnm gives. Both the native handle and the part of a BMP
// file after its 14-byte file header come through here.
Image decodeDib(const std::uint8_t* block, std::size_t size)
{
    if (size < 40 || u32(block) != 40)
        throw std::runtime_error("not a DIB");
    Image image;
    image.width = static_cast<std::int32_t>(u32(block + 4));
    const auto height = static_cast<std::int32_t>(u32(block + 8));
    // The sign of the height carries the row order: positive means the bottom row is stored first,
    // negative the top row. The sign is kept in height for the row lookup below.
    image.height = height < 0 ? -height : height;
    const int bits = block[14] | block[15] << 8;
    std::uint32_t colours = u32(block + 32);
    // Zero in the header stands for a full table, 2 entries at 1 bit and 256 at 8 bits. Without
    // this the pixels would be looked for inside the colour table.
    if (colours == 0 && bits <= 8)
        colours = 1u << bits;
    // DIB rows are padded to a multiple of four bytes. Ten pixels at 24 bits are 240 bits, and
    // (240 + 31) / 32 * 4 gives 32 bytes for 30 bytes of colour.
    const std::size_t stride = (static_cast<std::size_t>(image.width) * bits + 31) / 32 * 4;
    const std::size_t pixelsAt = 40 + 4 * colours;
    if (pixelsAt + stride * image.height > size)
        throw std::runtime_error("DIB block too small");
    image.channels = bits == 24 ? 3 : 1;
    image.samples.resize(static_cast<std::size_t>(image.width) * image.height * image.channels);
    for (int y = 0; y < image.height; ++y) {
        // For a bottom-up block of height 3, output row 0 is stored row 2 and output row 2 is
        // stored row 0.
        const int stored = height < 0 ? y : image.height - 1 - y;
        const std::uint8_t* row = block + pixelsAt + stored * stride;
        std::uint8_t* out =
            image.samples.data() + static_cast<std::size_t>(y) * image.width * image.channels;
        for (int x = 0; x < image.width; ++x) {
            if (bits == 24) {
                // A 24-bit DIB stores blue, green, red; the swap gives the RGB order of a P6 file.
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
                continue;
            }
            const unsigned index = bits == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
            if (index >= colours)
                throw std::runtime_error("colour index outside the table");
            out[x] = block[40 + 4 * index + 2]; // the red byte of a gray entry
        }
    }
    return image;
}

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in this buffer, so the string holds the real folder name
    // afterwards and can be kept as the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "dsm-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor: an exception leaving it would end the process.
    std::filesystem::remove_all(m_path, ignored);
}

// The order counts here: writeTestConf uses m_saneFolder, and the environment has to be in place
// before the first SANE or DSM call of the test. Since the variables belong to the process, a test
// should have one VirtualScanner alive at a time.
VirtualScanner::VirtualScanner(const ScanSetup& setup) : m_setup(setup)
{
    // One folder for the whole run, its test.conf rewritten for each case
    // (the test backend reads it at every sane_init, in each new SANE helper).
    static const TempDir saneFolder;
    m_saneFolder = saneFolder.path();
    // The dll backend loads the backends named in this file, so the devices offered are those of
    // the test backend and no real scanner of the machine appears.
    std::ofstream(m_saneFolder + "/dll.conf") << "test\n";
    writeTestConf({});
    setenv("SANE_CONFIG_DIR", m_saneFolder.c_str(), 1);

    m_configHome = m_dir.path() + "/config";
    setenv("XDG_CONFIG_HOME", m_configHome.c_str(), 1);
    QSettings ini(QString::fromStdString(m_configHome + "/veltorscan/sources.ini"),
                  QSettings::IniFormat);
    ini.beginGroup("test:0");
    ini.setValue("mode", QString::fromStdString(setup.mode));
    ini.setValue("resolution", setup.resolution);
    ini.setValue("source", QString::fromStdString(setup.source));
    ini.setValue("pagesize", QString::fromStdString(setup.pageSize));
    ini.endGroup();
    ini.sync();
}

VirtualScanner::~VirtualScanner()
{
    // The folder behind this variable goes with m_dir right after this body. SANE_CONFIG_DIR can
    // stay set, as its folder is static and lasts until the process exits.
    unsetenv("XDG_CONFIG_HOME");
}

void VirtualScanner::writeTestConf(const std::vector<std::string>& extra) const
{
    // Opening truncates the file, so lines from an earlier call do not pile up. The project's
    // lines come first, then those of the setup, then the extra ones, and the file is closed when
    // the function returns, before a scan can read it.
    std::ofstream conf(m_saneFolder + "/test.conf");
    conf << readFile(std::string(VELTOR_VIRTUAL_SCANNER) + "/test.conf");
    for (const std::string& line : m_setup.testConf)
        conf << line << "\n";
    for (const std::string& line : extra)
        conf << line << "\n";
}

Image VirtualScanner::scanimage(const std::vector<std::string>& extraConf, int padding) const
{
    writeTestConf(extraConf);
    // SANE's test backend now and then deadlocks while its reader thread
    // exits (seen in scanimage as in any other front end): a reference scan
    // that does not end within a minute is made once more.
    const std::string command = "timeout 60 scanimage -d test:0 --format=pnm --mode '" +
                                m_setup.mode + "' --resolution " +
                                std::to_string(m_setup.resolution) + " --source '" +
                                m_setup.source + "' " + m_setup.scanimageArea + " 2>/dev/null";
    std::string bytes;
    int status = -1;
    // A scan stopped by timeout ends with a non-zero status, as does one that scanimage itself
    // gives up on; either leads to the second attempt. Starting from -1 makes the first attempt
    // run.
    for (int attempt = 0; attempt < 2 && status != 0; ++attempt) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            throw std::runtime_error("popen scanimage");
        // Drops what a failed first attempt had already written; otherwise the second picture
        // would follow a partial one.
        bytes.clear();
        char buffer[65536];
        std::size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            bytes.append(buffer, got);
        status = pclose(pipe);
    }
    // Restored before the status is looked at, so a failed reference scan does not leave the extra
    // lines for the DSM's scans.
    writeTestConf({});
    if (status != 0)
        throw std::runtime_error("scanimage failed: " + command);
    Image image = decodePnm(bytes, padding);
    return image;
}

Twain::Twain()
{
    // RTLD_NOW resolves the symbols here, so a missing one shows up as a dlerror text and not in
    // the middle of a test. Opening a library that is already loaded gives the same one, so
    // several Twain objects in a process share the DSM's state.
    void* library = dlopen(VELTOR_DSM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(dlerror());
    const auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(library, DSM_ENTRY_NAME));
    if (!entry)
        throw std::runtime_error("no DSM_Entry");
    m_entry = entry;
    init();
}

Twain::Twain(Entry entry) : m_entry(std::move(entry))
{
    init();
}

void Twain::init()
{
    // Describes a TWAIN 1.9 application: DF_APP2 is left out of SupportedGroups, and a test that
    // wants to be a TWAIN 2 application adds it through app() before openDsm.
    m_app.Version.MajorNum = 1;
    m_app.Version.Language = TWLG_USERLOCALE;
    m_app.Version.Country = TWCY_USA;
    std::strcpy(m_app.Version.Info, "Application name");
    m_app.ProtocolMajor = 1;
    m_app.ProtocolMinor = 9;
    m_app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(m_app.ProductName, "DSM tests");
}

Twain::~Twain()
{
    // Takes the session down in the order the DSM demands: an enabled source refuses to close, and
    // the DSM refuses to close while a source is open. The source may not be enabled at this
    // point; the disable call then fails and its code is ignored. Only the source opened through
    // openSource is known here, so one opened with a bare call must be closed by the test.
    if (m_sourceOpen) {
        TW_USERINTERFACE ui{};
        call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        closeSource();
    }
    if (m_dsmOpen)
        closeDsm();
}

TW_UINT16 Twain::call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data)
{
    return m_entry(&m_app, dest, dg, dat, msg, data) & 0xFFFF;
}

// A null destination asks the manager, while sourceCondition asks the open source. The two keep
// separate conditions, so a test must ask the side that refused the call. The record starts
// zeroed, so a status call that fails without filling it reads as TWCC_SUCCESS.
TW_UINT16 Twain::dsmCondition()
{
    TW_STATUS status{};
    call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

TW_UINT16 Twain::sourceCondition()
{
    TW_STATUS status{};
    call(&m_source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

TW_UINT16 Twain::openDsm()
{
    void* parent = nullptr;
    const TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
    // A second open is refused with a sequence error while the first still holds, so a failure
    // must not clear the flag; the destructor would then leave the DSM open.
    m_dsmOpen = m_dsmOpen || rc == TWRC_SUCCESS;
    return rc;
}

TW_UINT16 Twain::closeDsm()
{
    void* parent = nullptr;
    const TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    if (rc == TWRC_SUCCESS)
        m_dsmOpen = false;
    return rc;
}

std::vector<TW_IDENTITY> Twain::list()
{
    std::vector<TW_IDENTITY> found;
    TW_IDENTITY identity{};
    // Stops at the first answer other than success. The end of the list and a refusal therefore
    // look alike, and a DSM that is not open gives an empty vector.
    for (TW_UINT16 msg = MSG_GETFIRST;
         call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &identity) == TWRC_SUCCESS; msg = MSG_GETNEXT)
        found.push_back(identity);
    return found;
}

// Lists the sources again on each call, so the index refers to the present list. An index past the
// end fails without sending MSG_OPENDS, and the condition code then says nothing about the index.
TW_UINT16 Twain::openSource(std::size_t index)
{
    const std::vector<TW_IDENTITY> sources = list();
    if (index >= sources.size())
        return TWRC_FAILURE;
    m_source = sources[index];
    const TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source);
    m_sourceOpen = rc == TWRC_SUCCESS;
    return rc;
}

TW_UINT16 Twain::closeSource()
{
    // Opening and closing are addressed to the manager, with the source as data. When a close is
    // refused, the reason is in dsmCondition, not in sourceCondition.
    const TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source);
    if (rc == TWRC_SUCCESS)
        m_sourceOpen = false;
    return rc;
}

TW_UINT16 Twain::enable(bool showUI)
{
    TW_USERINTERFACE ui{};
    ui.ShowUI = showUI ? TW_TRUE : TW_FALSE;
    ui.ModalUI = TW_TRUE;
    return call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

TW_UINT16 Twain::disable()
{
    TW_USERINTERFACE ui{};
    return call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

TW_UINT16 Twain::processEvent()
{
    // Has the fields of a Windows MSG in their order. It stays zeroed: no window message is passed
    // on, the call just gives the source a chance to hand over its own notification.
    struct
    {
        void* hwnd;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::uint32_t time;
        std::int32_t x, y;
    } msg{};
    TW_EVENT event{};
    event.pEvent = &msg;
    const TW_UINT16 rc = call(&m_source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    // Any other return code, a failure included, comes out as MSG_NULL.
    return rc == TWRC_DSEVENT ? event.TWMessage : MSG_NULL;
}

TW_UINT16 Twain::endXfer(TW_UINT16& count)
{
    TW_PENDINGXFERS pending{};
    const TW_UINT16 rc = call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    // The count is the number of images still to come: 0 when there are none, 0xFFFF when more may
    // follow but the number is unknown, as with a feeder. It is copied even if the call fails.
    count = pending.Count;
    return rc;
}

TW_UINT16 Twain::native(Image& image)
{
    TW_HANDLE handle = nullptr;
    const TW_UINT16 rc = call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    // The handle is used with this code alone. On a failure or a cancel the caller's image stays
    // as it was. After a finished transfer the block belongs to the application, which has to free
    // it.
    if (rc == TWRC_XFERDONE) {
        if (!platform::globalIsValid(handle))
            throw std::runtime_error("native transfer without a global block");
        image = decodeDib(static_cast<const std::uint8_t*>(platform::globalLock(handle)),
                          platform::globalSize(handle));
        platform::globalFree(handle);
    }
    return rc;
}

// Fetches one image strip by strip and places each strip by its YOffset. The geometry comes from
// DAT_IMAGEINFO, asked before the first strip, and each strip is checked against it before a row
// is copied. A bufferSize of 0 takes the size the source prefers. If a strip fails, its code is
// returned and the image holds the rows received so far.
TW_UINT16 Twain::memory(Image& image, TW_UINT32 bufferSize)
{
    TW_IMAGEINFO info{};
    TW_UINT16 rc = call(&m_source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    if (rc != TWRC_SUCCESS)
        return rc;
    TW_SETUPMEMXFER setup{};
    call(&m_source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    const TW_UINT32 size = bufferSize ? bufferSize : setup.Preferred;

    // Chocolate, where a 0 bit is black, is assumed when the source does not answer the
    // capability.
    bool vanilla = false;
    TW_CAPABILITY cap{ICAP_PIXELFLAVOR, TWON_DONTCARE16, nullptr};
    if (call(&m_source, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap) == TWRC_SUCCESS) {
        TW_ENUMERATION head;
        std::memcpy(&head, cap.hContainer, offsetof(TW_ENUMERATION, ItemList));
        TW_UINT16 value;
        // The items are 16-bit values right after the header, so CurrentIndex 1 is read 2 bytes
        // past the start of the list. The copy avoids an unaligned read from the packed record.
        std::memcpy(&value,
                    static_cast<std::uint8_t*>(cap.hContainer) +
                        offsetof(TW_ENUMERATION, ItemList) + 2 * head.CurrentIndex,
                    2);
        vanilla = value == TWPF_VANILLA;
        platform::globalFree(cap.hContainer);
    }

    image = Image{};
    image.width = info.ImageWidth;
    image.height = info.ImageLength;
    image.channels = info.PixelType == TWPT_RGB ? 3 : 1;
    image.samples.assign(static_cast<std::size_t>(image.width) * image.height * image.channels, 0);
    std::vector<std::uint8_t> buffer(size);
    TW_IMAGEMEMXFER xfer;
    do {
        // Fills the record with a pattern that is no plausible answer, so a Columns or
        // BytesWritten the source forgets to set fails the checks below and is not taken for a
        // zero.
        std::memset(&xfer, 0xFF, sizeof xfer);
        xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        xfer.Memory.Length = size;
        xfer.Memory.TheMem = buffer.data();
        rc = call(&m_source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE)
            return rc;
        if (xfer.BytesWritten != xfer.Rows * xfer.BytesPerRow || xfer.BytesWritten > size ||
            xfer.Columns != static_cast<TW_UINT32>(image.width) ||
            xfer.YOffset + xfer.Rows > static_cast<TW_UINT32>(image.height))
            throw std::runtime_error("strip fields do not describe the strip");
        for (TW_UINT32 r = 0; r < xfer.Rows; ++r) {
            const std::uint8_t* row = buffer.data() + r * xfer.BytesPerRow;
            std::uint8_t* out = image.samples.data() + (xfer.YOffset + r) *
                                                           static_cast<std::size_t>(image.width) *
                                                           image.channels;
            for (int x = 0; x < image.width; ++x) {
                if (info.PixelType == TWPT_BW) {
                    const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
                    // Brings both flavours to black 0 and white 255. With chocolate vanilla is
                    // false, so a 0 bit is black; with vanilla it is true, so a 1 bit is black.
                    out[x] = (bit == vanilla) ? 0 : 255;
                } else {
                    for (int c = 0; c < image.channels; ++c)
                        out[x * image.channels + c] = row[x * image.channels + c];
                }
            }
        }
    } while (rc == TWRC_SUCCESS);
    return rc;
}

TW_UINT16 Twain::file(Image& image, const std::string& path)
{
    TW_SETUPFILEXFER setup{};
    // The record is zeroed and the copy stops one byte early, so the name is terminated even when
    // the path is cut.
    std::strncpy(setup.FileName, path.c_str(), sizeof setup.FileName - 1);
    setup.Format = TWFF_BMP;
    TW_UINT16 rc = call(&m_source, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
    if (rc != TWRC_SUCCESS)
        return rc;
    rc = call(&m_source, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    if (rc == TWRC_XFERDONE) {
        const std::string bytes = readFile(path);
        if (bytes.size() < 14 + 40 || bytes.compare(0, 2, "BM") != 0)
            throw std::runtime_error("not a BMP file");
        const auto* file = reinterpret_cast<const std::uint8_t*>(bytes.data());
        // A reader finds the pixels where the file header says: it must agree
        // with the DIB that follows, as must the size it gives.
        const int bits = file[14 + 14] | file[14 + 15] << 8;
        std::uint32_t colours = u32(file + 14 + 32);
        if (colours == 0 && bits <= 8)
            colours = 1u << bits;
        // The file header, the DIB header by its own size field, and four bytes for each colour:
        // 14 + 40 = 54 for a 24-bit page, 14 + 40 + 4 * 256 = 1078 for an 8-bit one with a full
        // table.
        const std::uint32_t pixelsAt = 14 + u32(file + 14) + 4 * colours;
        if (u32(file + 2) != bytes.size())
            throw std::runtime_error("BMP file header: size " + std::to_string(u32(file + 2)) +
                                     ", the file has " + std::to_string(bytes.size()));
        if (u32(file + 10) != pixelsAt)
            throw std::runtime_error("BMP file header: pixels at " +
                                     std::to_string(u32(file + 10)) + ", the DIB puts them at " +
                                     std::to_string(pixelsAt));
        image = decodeDib(file + 14, bytes.size() - 14);
    }
    return rc;
}

// The condition is asked for while the message is built, right after the refused call, since a
// later call could replace it.
testing::AssertionResult openFirstSource(Twain& twain)
{
    if (const TW_UINT16 rc = twain.openDsm(); rc != TWRC_SUCCESS)
        return testing::AssertionFailure()
               << "opening the DSM: " << rc << ", condition " << twain.dsmCondition();
    if (const TW_UINT16 rc = twain.openSource(0); rc != TWRC_SUCCESS)
        return testing::AssertionFailure()
               << "opening the first source: " << rc << ", condition " << twain.dsmCondition();
    return testing::AssertionSuccess();
}

testing::AssertionResult readyToTransfer(Twain& twain)
{
    if (testing::AssertionResult opened = openFirstSource(twain); !opened)
        return opened;
    if (const TW_UINT16 rc = twain.enable(false); rc != TWRC_SUCCESS)
        return testing::AssertionFailure()
               << "enabling the source: " << rc << ", condition " << twain.sourceCondition();
    // Asked once, without waiting: the notification has to be pending by the time MSG_ENABLEDS
    // returns. It is also used up here, so a test that calls this function must not expect
    // MSG_XFERREADY again.
    if (const TW_UINT16 message = twain.processEvent(); message != MSG_XFERREADY)
        return testing::AssertionFailure()
               << "the source said " << message << ", not MSG_XFERREADY";
    return testing::AssertionSuccess();
}

} // namespace dsmtest
