// Memory transfers against the scripted DSM: the bitmap's header and colour
// table, strips assembled into rows, progress, and the ways an image fails.
#include "tests/twain/acquisition_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fakes::DsmScript;
using fakes::Step;
using platform::BitmapInfoHeader;
using testing_support::Acquisition;
using testing_support::enumerationOf;
namespace trip = fakes::trip;

Step imageInfo(TW_INT32 width, TW_INT32 length, TW_INT16 bits, TW_INT16 pixelType,
               TW_FIX32 resolution = {300, 0})
{
    return Step{TWRC_SUCCESS, [=](TW_MEMREF data) {
                    auto* info = static_cast<TW_IMAGEINFO*>(data);
                    info->XResolution = resolution;
                    info->YResolution = resolution;
                    info->ImageWidth = width;
                    info->ImageLength = length;
                    info->BitsPerPixel = bits;
                    info->PixelType = pixelType;
                }};
}

Step setupMem(TW_UINT32 preferred, TW_UINT16 rc = TWRC_SUCCESS)
{
    return Step{rc, [=](TW_MEMREF data) {
                    *static_cast<TW_SETUPMEMXFER*>(data) = TW_SETUPMEMXFER{1, preferred, preferred};
                }};
}

// Writes `bytes` into the buffer the record names (never past its Length)
// and reports `reported` bytes written, or their number.
Step strip(std::vector<std::uint8_t> bytes, TW_UINT16 rc = TWRC_SUCCESS,
           std::optional<TW_UINT32> reported = std::nullopt)
{
    return Step{rc, [=](TW_MEMREF data) {
                    auto* xfer = static_cast<TW_IMAGEMEMXFER*>(data);
                    const std::size_t n = std::min<std::size_t>(bytes.size(), xfer->Memory.Length);
                    std::memcpy(xfer->Memory.TheMem, bytes.data(), n);
                    xfer->BytesWritten = reported.value_or(static_cast<TW_UINT32>(bytes.size()));
                }};
}

std::vector<std::uint32_t> colours(const std::vector<std::uint8_t>& dib)
{
    BitmapInfoHeader header;
    std::memcpy(&header, dib.data(), sizeof header);
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < header.biClrUsed; ++i) {
        const std::uint8_t* q = dib.data() + sizeof header + 4 * i;
        out.push_back((std::uint32_t(q[3]) << 24) | (q[2] << 16) | (q[1] << 8) | q[0]);
    }
    return out;
}

BitmapInfoHeader headerOf(const std::vector<std::uint8_t>& dib)
{
    BitmapInfoHeader header{};
    if (dib.size() >= sizeof header)
        std::memcpy(&header, dib.data(), sizeof header);
    return header;
}

class MemoryTransfer : public Acquisition
{
protected:
    void SetUp() override
    {
        Acquisition::SetUp();
        source->TransferMode = twain::kTransferMemory;
        script().pending = 1;
    }
};

TEST_F(MemoryTransfer, RgbStripsBecomeBottomUpBgrRows)
{
    // 3 pixels of 24 bits: 12-byte rows, 3 of them padding.
    script().queue(trip::ImageInfo, imageInfo(3, 2, 24, TWPT_RGB));
    script().queue(trip::SetupMemXfer, setupMem(10));
    script().queue(trip::SetupMemXfer, setupMem(10));
    script().queue(trip::CapGet, enumerationOf(TWUN_INCHES));
    const std::vector<std::uint8_t> stream{10, 20, 30, 40, 50, 60, 70, 80, 90, 0xE1, 0xE2, 0xE3,
                                           1,  2,  3,  4,  5,  6,  7,  8,  9,  0xE4, 0xE5, 0xE6};
    script().queue(trip::MemXfer, strip({stream.begin(), stream.begin() + 10}));
    script().queue(trip::MemXfer, strip({stream.begin() + 10, stream.begin() + 20}));
    script().queue(trip::MemXfer, strip({stream.begin() + 20, stream.end()}, TWRC_XFERDONE));
    transfer();

    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"IMAGEINFO", "SETUPMEMXFER", "CAP GET", "SETUPMEMXFER",
                                        "IMAGEMEMXFER", "IMAGEMEMXFER", "IMAGEMEMXFER",
                                        "DoImageAcquired 0", "ENDXFER", "DISABLEDS",
                                        "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"}));
    ASSERT_EQ(manager.images.size(), 1u);
    EXPECT_EQ(manager.images[0].pixels,
              (std::vector<std::uint32_t>{0xFF0A141E, 0xFF28323C, 0xFF46505A, 0xFF010203,
                                          0xFF040506, 0xFF070809}));
    ASSERT_EQ(manager.progress.size(), 2u);
    EXPECT_EQ(manager.progress[0].rowsDone, 1);
    EXPECT_EQ(manager.progress[1].rowsDone, 2);
    EXPECT_EQ(manager.progress[1].lastRow, 1);

    // The top row is last in memory, red and blue swapped, padding as sent.
    const auto& dib = manager.filling;
    const BitmapInfoHeader header = headerOf(dib);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biSizeImage, 30u); // 24 bytes: (24 div 10 + 1) * 10
    EXPECT_EQ(header.biXPelsPerMeter, 11811);
    ASSERT_EQ(dib.size(), 40u + 24);
    EXPECT_EQ(std::vector<std::uint8_t>(dib.begin() + 52, dib.end()),
              (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40, 90, 80, 70, 0xE1, 0xE2, 0xE3}));

    // The strip record: filled with 0xFF once, our buffer, BytesWritten cleared.
    const auto calls = script().callsOf(trip::MemXfer);
    ASSERT_EQ(calls.size(), 3u);
    const auto xfer = calls[1].record<TW_IMAGEMEMXFER>();
    EXPECT_EQ(+xfer.Compression, 0xFFFF);
    EXPECT_EQ(+xfer.Rows, 0xFFFFFFFFu);
    EXPECT_EQ(+xfer.BytesWritten, 0u);
    EXPECT_EQ(+xfer.Memory.Flags, TWMF_APPOWNS | TWMF_POINTER);
    EXPECT_EQ(+xfer.Memory.Length, 10u);
}

TEST_F(MemoryTransfer, HundredRowsReportProgressHundredTimes)
{
    script().queue(trip::ImageInfo, imageInfo(4, 100, 8, TWPT_GRAY));
    script().queue(trip::SetupMemXfer, setupMem(4096));
    script().queue(trip::SetupMemXfer, setupMem(4096));
    script().queue(trip::CapGet, enumerationOf(TWUN_PIXELS));
    script().queue(trip::MemXfer, strip(std::vector<std::uint8_t>(400, 7), TWRC_XFERDONE));
    transfer();
    ASSERT_EQ(manager.progress.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(manager.progress[i].rowsDone, i + 1);
        EXPECT_EQ(manager.progress[i].lastRow, 99);
    }
    EXPECT_EQ(headerOf(manager.filling).biSizeImage, 4096u);
    EXPECT_EQ(headerOf(manager.filling).biXPelsPerMeter, 0);
}

TEST_F(MemoryTransfer, OversizedStripsAreCutAtTheBufferAndTheBitmap)
{
    // 2x2 at 8 bits: 8 bytes in all, buffer of 6.
    script().queue(trip::ImageInfo, imageInfo(2, 2, 8, TWPT_GRAY));
    script().queue(trip::SetupMemXfer, setupMem(6));
    script().queue(trip::SetupMemXfer, setupMem(6));
    script().queue(trip::CapGet, enumerationOf(TWUN_INCHES));
    script().queue(trip::MemXfer, strip({1, 2, 0, 0, 3, 4}, TWRC_SUCCESS, 0xFFFFFFFF));
    script().queue(trip::MemXfer, strip({5, 6, 0, 0, 9, 9}, TWRC_XFERDONE));
    transfer();
    ASSERT_EQ(manager.images.size(), 1u);
    EXPECT_EQ(manager.images[0].pixels,
              (std::vector<std::uint32_t>{0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404}));
    EXPECT_EQ(manager.progress.size(), 2u);
}

// Header values and colour tables by pixel type, flavour, palette and units.
struct HeaderCase
{
    const char* name;
    TW_INT16 pixelType;
    TW_INT16 bits;
    TW_FIX32 resolution;
    std::function<void(DsmScript&)> answers; // capabilities and palette, in order
    std::vector<std::string> requests;       // between the two SETUPMEMXFER
    std::int32_t pelsPerMeter;
    std::vector<std::uint32_t> table;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::uint32_t> greys()
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < 256; ++i)
        out.push_back(i * 0x010101u);
    return out;
}

class MemoryHeader : public MemoryTransfer, public ::testing::WithParamInterface<HeaderCase>
{
};

TEST_P(MemoryHeader, FollowsTheImageDescription)
{
    const HeaderCase& c = GetParam();
    script().queue(trip::ImageInfo, imageInfo(8, 1, c.bits, c.pixelType, c.resolution));
    script().queue(trip::SetupMemXfer, setupMem(64));
    c.answers(script());
    script().queue(trip::SetupMemXfer, setupMem(64));
    script().queue(trip::MemXfer, strip(std::vector<std::uint8_t>(32, 0), TWRC_XFERDONE));
    transfer();

    std::vector<std::string> expected{"IMAGEINFO", "SETUPMEMXFER"};
    expected.insert(expected.end(), c.requests.begin(), c.requests.end());
    expected.insert(expected.end(), {"SETUPMEMXFER", "IMAGEMEMXFER", "DoImageAcquired 0"});
    auto got = sequence();
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);

    const BitmapInfoHeader header = headerOf(manager.filling);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 8);
    EXPECT_EQ(header.biHeight, 1);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, c.bits);
    EXPECT_EQ(header.biCompression, 0u);
    EXPECT_EQ(header.biClrImportant, 0u);
    EXPECT_EQ(header.biXPelsPerMeter, c.pelsPerMeter);
    EXPECT_EQ(header.biYPelsPerMeter, c.pelsPerMeter);
    EXPECT_EQ(header.biClrUsed, c.table.size());
    EXPECT_EQ(colours(manager.filling), c.table);
}

Step palette(std::vector<TW_ELEMENT8> entries, TW_UINT16 count)
{
    return Step{TWRC_SUCCESS, [=](TW_MEMREF data) {
                    auto* p = static_cast<TW_PALETTE8*>(data);
                    p->NumColors = count;
                    std::copy(entries.begin(), entries.end(), p->Colors);
                }};
}

INSTANTIATE_TEST_SUITE_P(
    Types, MemoryHeader,
    ::testing::Values(
        HeaderCase{"BwVanilla",
                   TWPT_BW,
                   1,
                   {300, 0},
                   [](DsmScript& s) {
                       s.queue(trip::CapGet, enumerationOf(TWUN_INCHES));
                       s.queue(trip::CapGet, enumerationOf(TWPF_VANILLA));
                   },
                   {"CAP GET", "CAP GET"},
                   11811,
                   {0xFFFFFF, 0x000000}},
        HeaderCase{"BwChocolate",
                   TWPT_BW,
                   1,
                   {254, 0},
                   [](DsmScript& s) {
                       s.queue(trip::CapGet, enumerationOf(TWUN_INCHES));
                       s.queue(trip::CapGet, enumerationOf(TWPF_CHOCOLATE));
                   },
                   {"CAP GET", "CAP GET"},
                   10000,
                   {0x000000, 0xFFFFFF}},
        HeaderCase{"BwFlavourUnreadable",
                   TWPT_BW,
                   1,
                   {100, 0},
                   [](DsmScript& s) {
                       s.queue(trip::CapGet, enumerationOf(TWUN_CENTIMETERS));
                       s.queue(trip::CapGet, TWRC_FAILURE);
                   },
                   {"CAP GET", "CAP GET", "STATUS"},
                   10000,
                   {0x000000, 0xFFFFFF}},
        HeaderCase{"GrayUnitsUnreadable",
                   TWPT_GRAY,
                   8,
                   {300, 0},
                   [](DsmScript& s) { s.queue(trip::CapGet, TWRC_FAILURE); },
                   {"CAP GET", "STATUS"},
                   0,
                   greys()},
        HeaderCase{"RgbPixels",
                   TWPT_RGB,
                   24,
                   {300, 0},
                   [](DsmScript& s) { s.queue(trip::CapGet, enumerationOf(TWUN_PIXELS)); },
                   {"CAP GET"},
                   0,
                   {}},
        HeaderCase{"PaletteUnreadableIsGrey",
                   TWPT_PALETTE,
                   8,
                   {1, 0x8000},
                   [](DsmScript& s) {
                       s.queue(trip::CapGet, enumerationOf(TWUN_CENTIMETERS));
                       s.queue(trip::Palette8, TWRC_FAILURE);
                   },
                   {"CAP GET", "PALETTE8"},
                   150,
                   greys()},
        HeaderCase{
            "PaletteChannels",
            TWPT_PALETTE,
            4,
            {300, 0},
            [](DsmScript& s) {
                s.queue(trip::CapGet, enumerationOf(TWUN_INCHES));
                s.queue(trip::Palette8, palette({{0, 0x11, 0x22, 0x33}, {1, 0xAA, 0xBB, 0xCC}}, 2));
            },
            {"CAP GET", "PALETTE8"},
            11811,
            {0x112233, 0xAABBCC}}),
    [](const auto& info) { return std::string(info.param.name); });

// Images that fail: the code reaches OnAcquireFailed and the loop goes on to
// MSG_ENDXFER; every bitmap made is freed (the leak checker watches).
struct FailCase
{
    const char* name;
    std::function<void(DsmScript&)> setup;
    std::vector<std::string> expected; // up to ENDXFER
};

void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemoryFailure : public MemoryTransfer, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(MemoryFailure, EndsTheImageCleanly)
{
    script().conditionCode = TWCC_OPERATIONERROR;
    GetParam().setup(script());
    transfer();
    auto got = sequence();
    const auto end = std::find(got.begin(), got.end(), "ENDXFER");
    ASSERT_NE(end, got.end());
    got.erase(end + 1, got.end());
    EXPECT_EQ(got, GetParam().expected);
    EXPECT_TRUE(manager.images.empty());
}

void readyUntilStrips(DsmScript& s)
{
    s.queue(trip::ImageInfo, imageInfo(2, 2, 8, TWPT_GRAY));
    s.queue(trip::SetupMemXfer, setupMem(4));
    s.queue(trip::CapGet, enumerationOf(TWUN_INCHES));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryFailure,
    ::testing::Values(
        FailCase{"ImageInfoFails",
                 [](DsmScript&) {},
                 {"IMAGEINFO", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{"SetupFailsBeforeTheBitmap",
                 [](DsmScript& s) { s.queue(trip::ImageInfo, imageInfo(2, 2, 8, TWPT_GRAY)); },
                 {"IMAGEINFO", "SETUPMEMXFER", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{"PreferredZero",
                 [](DsmScript& s) {
                     s.queue(trip::ImageInfo, imageInfo(2, 2, 8, TWPT_GRAY));
                     s.queue(trip::SetupMemXfer, setupMem(0));
                 },
                 {"IMAGEINFO", "SETUPMEMXFER", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{
            "BitmapCannotBeMade",
            [](DsmScript& s) {
                s.queue(trip::ImageInfo, imageInfo(2, 2, 48, TWPT_RGB));
                s.queue(trip::SetupMemXfer, setupMem(64));
                s.queue(trip::CapGet, enumerationOf(TWUN_INCHES));
            },
            {"IMAGEINFO", "SETUPMEMXFER", "CAP GET", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{"UnknownLength",
                 [](DsmScript& s) {
                     s.queue(trip::ImageInfo, imageInfo(2, -1, 8, TWPT_GRAY));
                     s.queue(trip::SetupMemXfer, setupMem(64));
                 },
                 {"IMAGEINFO", "SETUPMEMXFER", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{"DescriptionTooLargeForAnyBitmap",
                 [](DsmScript& s) {
                     s.queue(trip::ImageInfo, imageInfo(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFF, TWPT_RGB));
                     s.queue(trip::SetupMemXfer, setupMem(64));
                 },
                 {"IMAGEINFO", "SETUPMEMXFER", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{"SecondSetupFails",
                 [](DsmScript& s) {
                     readyUntilStrips(s);
                     s.queue(trip::SetupMemXfer, setupMem(4, TWRC_FAILURE));
                 },
                 {"IMAGEINFO", "SETUPMEMXFER", "CAP GET", "SETUPMEMXFER", "STATUS",
                  "OnAcquireFailed 0 1 5", "ENDXFER"}},
        FailCase{"StripFailsHalfway",
                 [](DsmScript& s) {
                     readyUntilStrips(s);
                     s.queue(trip::SetupMemXfer, setupMem(4));
                     s.queue(trip::MemXfer, strip({1, 2, 3, 4}));
                     s.queue(trip::MemXfer, TWRC_FAILURE);
                 },
                 {"IMAGEINFO", "SETUPMEMXFER", "CAP GET", "SETUPMEMXFER", "IMAGEMEMXFER",
                  "IMAGEMEMXFER", "STATUS", "OnAcquireFailed 0 1 5", "ENDXFER"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryTransfer, CancelDuringStripsFreesTheBitmap)
{
    readyUntilStrips(script());
    script().queue(trip::SetupMemXfer, setupMem(4));
    script().queue(trip::MemXfer, strip({1, 2, 3, 4}));
    script().queue(trip::MemXfer, TWRC_CANCEL);
    transfer();
    EXPECT_EQ(sequence(), (std::vector<std::string>{
                              "IMAGEINFO", "SETUPMEMXFER", "CAP GET", "SETUPMEMXFER",
                              "IMAGEMEMXFER", "IMAGEMEMXFER", "OnAcquireCancelled 0", "DISABLEDS",
                              "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"}));
    EXPECT_TRUE(manager.images.empty());
}

// A source that keeps answering success without delivering (no bytes, or
// bytes past the image's end) fails the image in a bounded number of strips
// instead of holding the window's thread for ever.
class StalledSource : public MemoryTransfer, public ::testing::WithParamInterface<bool>
{
};

TEST_P(StalledSource, FailsTheImageInsteadOfSpinning)
{
    const bool imageFilled = GetParam();
    readyUntilStrips(script());
    script().queue(trip::SetupMemXfer, setupMem(4));
    int strips = 0;
    auto journal = script().intercept;
    script().intercept = [&](const fakes::Call& call, TW_IDENTITY* dest,
                             TW_MEMREF data) -> std::optional<TW_UINT16> {
        journal(call, dest, data);
        if (!(call.triplet == trip::MemXfer) || ++strips > 10000)
            return std::nullopt; // the DSM's default: a failure, so the test ends
        auto* xfer = static_cast<TW_IMAGEMEMXFER*>(data);
        // The 2 x 2 grey image takes two strips of 4 bytes.
        std::memset(xfer->Memory.TheMem, 9, xfer->Memory.Length);
        xfer->BytesWritten = imageFilled ? 4 : 0;
        return TWRC_SUCCESS;
    };
    transfer();
    script().intercept = journal; // this frame's counter goes with it

    EXPECT_LE(strips, 100) << "the strips went on and on";
    EXPECT_GT(strips, imageFilled ? 2 : 1);
    EXPECT_TRUE(manager.images.empty());
    const auto got = sequence();
    EXPECT_NE(
        std::find_if(got.begin(), got.end(),
                     [](const std::string& e) { return e.rfind("OnAcquireFailed 0 1 ", 0) == 0; }),
        got.end());
    EXPECT_EQ(got.back(), "CLOSEDS");
}

INSTANTIATE_TEST_SUITE_P(Strips, StalledSource, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "BytesPastTheImage" : "NoBytes");
});

TEST_F(MemoryTransfer, ProgressHandlerThrowingFreesTheBitmapAndEndsTheAcquisition)
{
    readyUntilStrips(script());
    script().queue(trip::SetupMemXfer, setupMem(4));
    script().queue(trip::MemXfer, strip({1, 2, 3, 4}));
    script().pending = 2;
    // The progress slot throws on the first row.
    manager.throwOnProgress = true;
    script().notifications = {MSG_XFERREADY};
    platform::WinMsg message{};
    EXPECT_THROW(source->ProcessEvent(&message), std::runtime_error);
    source = nullptr;
    EXPECT_EQ(sequence(), (std::vector<std::string>{"IMAGEINFO", "SETUPMEMXFER", "CAP GET",
                                                    "SETUPMEMXFER", "IMAGEMEMXFER", "ENDXFER",
                                                    "RESET", "DISABLEDS", "OnSourceDisabled 0",
                                                    "OnAcquireFinished 0 cancelled", "CLOSEDS"}));
}

} // namespace
