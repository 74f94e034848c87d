// Drives libtwain_32.so as the application does (dlopen, DSM_Entry) against
// SANE's test backend, and reads what scanimage writes for the same device.
#pragma once

#include "twain/Twain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dsmtest {

// A picture with 8-bit samples, top row first: 1 channel (gray) or 3 (RGB).
struct Image
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> samples;
};

// Decodes P4/P5/P6 as scanimage writes them; 16-bit samples keep their high
// byte, a set P4 bit is black; `padding` samples end each stored row.
Image decodePnm(const std::string& bytes, int padding = 0);
// Decodes a DIB block (header, colour table, bottom-up rows).
Image decodeDib(const std::uint8_t* block, std::size_t size);

class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The virtual scanner with extra test.conf lines, and the source choices
// (sources.ini) for test:0; sets SANE_CONFIG_DIR and XDG_CONFIG_HOME.
struct ScanSetup
{
    std::vector<std::string> testConf; // lines appended to the project's test.conf
    std::string mode = "Color";
    int resolution = 25;
    std::string source = "Flatbed";
    std::string pageSize; // a paper key of sources.ini; empty: the whole area
    // What scanimage is given for the same area ("-x 210 -y 297"); empty: its default.
    std::string scanimageArea;
};

class VirtualScanner
{
public:
    explicit VirtualScanner(const ScanSetup& setup);
    ~VirtualScanner();
    const std::string& configHome() const { return m_configHome; }
    // scanimage on test:0 with the same options (and `extraConf` appended to
    // test.conf for this run only); PNM output. `padding` samples at the end of
    // each row (line padding, which scanimage writes out) are dropped.
    Image scanimage(const std::vector<std::string>& extraConf = {}, int padding = 0) const;

private:
    void writeTestConf(const std::vector<std::string>& extra) const;

    TempDir m_dir;
    std::string m_saneFolder;
    ScanSetup m_setup;
    std::string m_configHome;
};

// The application side of the protocol, as plain calls.
class Twain
{
public:
    using Entry = std::function<TW_UINT16(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16,
                                          TW_UINT16, TW_MEMREF)>;

    // Through the DSM_Entry of the built libtwain_32.so.
    Twain();
    // Through `entry` (a manager in this process).
    explicit Twain(Entry entry);
    ~Twain(); // closes whatever is still open

    TW_UINT16 call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);
    TW_UINT16 dsmCondition();
    TW_UINT16 sourceCondition();

    TW_UINT16 openDsm();
    TW_UINT16 closeDsm();
    std::vector<TW_IDENTITY> list();
    TW_UINT16 openSource(std::size_t index = 0); // of list()
    TW_UINT16 closeSource();
    TW_UINT16 enable(bool showUI);
    TW_UINT16 disable();
    // The notification MSG_PROCESSEVENT hands back, MSG_NULL when none.
    TW_UINT16 processEvent();
    TW_UINT16 endXfer(TW_UINT16& count);

    // One image, native / memory (strips assembled) / file.
    TW_UINT16 native(Image& image);
    TW_UINT16 memory(Image& image, TW_UINT32 bufferSize = 0);
    // Into a BMP file at `path`, read back.
    TW_UINT16 file(Image& image, const std::string& path);

    TW_IDENTITY& app() { return m_app; }
    TW_IDENTITY& source() { return m_source; }

private:
    void init();

    Entry m_entry;
    TW_IDENTITY m_app{};
    TW_IDENTITY m_source{};
    bool m_dsmOpen = false;
    bool m_sourceOpen = false;
};

// The DSM opened and its first source with it; a failure names the step and
// its condition code.
testing::AssertionResult openFirstSource(Twain& twain);

// The same, and the source enabled without its window until it has an image
// ready (MSG_XFERREADY).
testing::AssertionResult readyToTransfer(Twain& twain);

} // namespace dsmtest
