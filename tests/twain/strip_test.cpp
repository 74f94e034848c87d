// Memory-transfer bitmaps: their header values, colour tables, and the
// assembly of strips into bottom-up rows.
#include "twain/core/strip_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/system/global_memory.h"
#include "tests/fakes/locked_block.h"
#include "twain/core/dib.h"

namespace {

using platform::BitmapInfoHeader;
using platform::RgbQuad;
using twain::StripAssembler;

TW_FIX32 fix(TW_INT16 whole, TW_UINT16 frac = 0)
{
    return TW_FIX32{whole, frac};
}

struct PelsCase
{
    const char* name;
    TW_FIX32 resolution;
    std::optional<TW_UINT16> units;
    std::int32_t expected;
};

void PrintTo(const PelsCase& c, std::ostream* os)
{
    *os << c.name;
}

class PelsPerMeter : public testing::TestWithParam<PelsCase>
{
};

TEST_P(PelsPerMeter, ConvertsAndTruncates)
{
    EXPECT_EQ(twain::pelsPerMeter(GetParam().resolution, GetParam().units), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Units, PelsPerMeter,
    testing::Values(PelsCase{"Inch300", fix(300), TWUN_INCHES, 11811},
                    PelsCase{"Inch254", fix(254), TWUN_INCHES, 10000},
                    PelsCase{"Inch72", fix(72), TWUN_INCHES, 2834},
                    PelsCase{"Centimetre100", fix(100), TWUN_CENTIMETERS, 10000},
                    // 1.5 per cm: multiplied first, so 150 and not 100.
                    PelsCase{"CentimetreFraction", fix(1, 0x8000), TWUN_CENTIMETERS, 150},
                    PelsCase{"Pixels", fix(300), TWUN_PIXELS, 0},
                    PelsCase{"Points", fix(300), TWUN_POINTS, 0},
                    PelsCase{"UnitsUnreadable", fix(300), std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemorySizeImage, RoundsUpToBuffersPlusOne)
{
    EXPECT_EQ(twain::memorySizeImage(1500, 1000), 2000u); // one and a half buffers
    EXPECT_EQ(twain::memorySizeImage(2000, 1000), 3000u); // exact multiple: one more
    EXPECT_EQ(twain::memorySizeImage(0, 1000), 1000u);
    EXPECT_EQ(twain::memorySizeImage(1500, 0), std::nullopt);
    EXPECT_EQ(twain::memorySizeImage(0xFFFFFFFFll, 0x10000), std::nullopt);
}

std::vector<std::uint32_t> asColours(const std::vector<RgbQuad>& table)
{
    std::vector<std::uint32_t> out;
    for (const auto& q : table)
        out.push_back((std::uint32_t(q.rgbReserved) << 24) | (q.rgbRed << 16) | (q.rgbGreen << 8) |
                      q.rgbBlue);
    return out;
}

std::vector<std::uint32_t> greyRamp()
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < 256; ++i)
        out.push_back(i * 0x010101u);
    return out;
}

TEST(MemoryColorTable, ByPixelTypeAndFlavour)
{
    EXPECT_EQ(asColours(twain::memoryColorTable(TWPT_BW, true, nullptr)),
              (std::vector<std::uint32_t>{0xFFFFFF, 0x000000}));
    EXPECT_EQ(asColours(twain::memoryColorTable(TWPT_BW, false, nullptr)),
              (std::vector<std::uint32_t>{0x000000, 0xFFFFFF}));
    EXPECT_EQ(asColours(twain::memoryColorTable(TWPT_GRAY, false, nullptr)), greyRamp());
    EXPECT_TRUE(twain::memoryColorTable(TWPT_RGB, false, nullptr).empty());
    EXPECT_EQ(asColours(twain::memoryColorTable(TWPT_PALETTE, false, nullptr)), greyRamp());
}

TEST(MemoryColorTable, PaletteChannelsAndCap)
{
    TW_PALETTE8 palette{};
    palette.NumColors = 2;
    palette.Colors[0] = TW_ELEMENT8{0, 0x11, 0x22, 0x33};
    palette.Colors[1] = TW_ELEMENT8{1, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(asColours(twain::memoryColorTable(TWPT_PALETTE, false, &palette)),
              (std::vector<std::uint32_t>{0x112233, 0xAABBCC}));
    palette.NumColors = 300;
    EXPECT_EQ(twain::memoryColorTable(TWPT_CMY, false, &palette).size(), 256u);
}

BitmapInfoHeader header(std::int32_t width, std::int32_t height, std::uint16_t bits,
                        std::uint32_t used = 0)
{
    BitmapInfoHeader h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biClrUsed = used;
    return h;
}

using Block = std::unique_ptr<void, decltype(&platform::globalFree)>;

Block makeDib(const BitmapInfoHeader& h, std::span<const RgbQuad> table = {})
{
    return Block(twain::makeMemoryDib(h, table), &platform::globalFree);
}

twain::dib::Layout layoutOf(const Block& block)
{
    const fakes::LockedBlock locked(block.get());
    const auto layout = twain::dib::describe(locked.bytes(), locked.size());
    if (!layout)
        throw std::runtime_error("not a DIB");
    return *layout;
}

std::vector<RgbQuad> tableOf(const Block& block)
{
    const auto layout = layoutOf(block);
    std::vector<RgbQuad> table(layout.colorCount);
    std::memcpy(table.data(), fakes::LockedBlock(block.get()).bytes() + layout.tableOffset,
                table.size() * sizeof(RgbQuad));
    return table;
}

TEST(MemoryDibMake, LaysOutHeaderTableAndRows)
{
    const std::vector<RgbQuad> table{{1, 2, 3, 0}, {4, 5, 6, 0}};
    BitmapInfoHeader h = header(3, 5, 8, 2);
    h.biSizeImage = 4096;
    h.biXPelsPerMeter = 11811;
    const auto dib = makeDib(h, table);
    ASSERT_TRUE(dib);
    EXPECT_EQ(platform::globalSize(dib.get()), 40u + 2 * 4 + 4 * 5);
    BitmapInfoHeader stored;
    std::memcpy(&stored, fakes::LockedBlock(dib.get()).bytes(), sizeof stored);
    EXPECT_EQ(std::memcmp(&stored, &h, sizeof h), 0);
    const auto layout = layoutOf(dib);
    EXPECT_EQ(layout.pixelOffset, 48u);
    EXPECT_EQ(layout.stride, 4u);
    EXPECT_EQ(asColours(tableOf(dib)), asColours(table));
}

TEST(MemoryDibMake, MissingEntriesAreBlack)
{
    // A palette of 0 colours on 8 bits: the header then announces 256 entries.
    const auto dib = makeDib(header(1, 1, 8));
    ASSERT_TRUE(dib);
    EXPECT_EQ(asColours(tableOf(dib)), std::vector<std::uint32_t>(256, 0));
}

TEST(MemoryDibMake, RefusesWhatCannotBeDrawn)
{
    EXPECT_FALSE(makeDib(header(4, 4, 2)));
    EXPECT_FALSE(makeDib(header(4, 4, 48)));
    EXPECT_FALSE(makeDib(header(0, 4, 24)));
    EXPECT_FALSE(makeDib(header(4, -4, 24)));
    EXPECT_FALSE(makeDib(header(4, 4, 8, 1000)));
    EXPECT_FALSE(makeDib(header(0x7FFFFFFF, 0x7FFFFFFF, 1)));
}

// Rows of `width` RGB pixels, pixel value (row, column, channel) distinct.
std::vector<std::uint8_t> rgbStream(int width, int height, std::size_t stride)
{
    std::vector<std::uint8_t> stream;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row(stride, 0xEE); // padding bytes stay 0xEE
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + c] = std::uint8_t(y * 50 + x * 5 + c);
        stream.insert(stream.end(), row.begin(), row.end());
    }
    return stream;
}

// (image width in pixels, strip length in bytes)
class StripSizes : public testing::TestWithParam<std::tuple<int, std::size_t>>
{
};

// However the source cuts the stream, the picture comes out the same: top row
// last in memory, red and blue swapped, padding left alone, one report per row.
// Rows that arrive whole take the one-pass copy, rows split between strips the
// other; wide rows reach the vector path.
TEST_P(StripSizes, AssembleTheSamePicture)
{
    const auto [width, strip] = GetParam();
    constexpr int height = 4;
    const auto dib = makeDib(header(width, height, 24));
    ASSERT_TRUE(dib);
    const auto layout = layoutOf(dib);
    const fakes::LockedBlock locked(dib.get());
    auto* pixels = locked.bytes() + layout.pixelOffset;
    const auto stream = rgbStream(width, height, layout.stride);

    StripAssembler assembler(pixels, layout.stride * height, layout.stride, width, height, true);
    std::vector<std::int32_t> reports;
    for (std::size_t at = 0; at < stream.size(); at += strip) {
        const std::vector<std::uint8_t> buffer(
            stream.begin() + at, stream.begin() + std::min(stream.size(), at + strip));
        assembler.append(buffer.data(), buffer.size(),
                         [&](std::int32_t rows) { reports.push_back(rows); });
    }
    EXPECT_TRUE(assembler.complete());
    EXPECT_EQ(reports, (std::vector<std::int32_t>{1, 2, 3, 4}));

    auto value = [](int x, int y, int c) { return std::uint8_t(y * 50 + x * 5 + c); };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + std::size_t(height - 1 - y) * layout.stride;
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(row[x * 3 + 0], value(x, y, 2)) << "blue of " << x << "," << y;
            ASSERT_EQ(row[x * 3 + 1], value(x, y, 1));
            ASSERT_EQ(row[x * 3 + 2], value(x, y, 0));
        }
        EXPECT_EQ(std::vector<std::uint8_t>(row + 3 * width, row + layout.stride),
                  std::vector<std::uint8_t>(layout.stride - 3 * width, 0xEE));
    }

    twain::DisplayBitmap shown;
    ASSERT_TRUE(twain::dib::toDisplayBitmap(locked.bytes(), locked.size(), shown));
    EXPECT_EQ(shown.pixels[0], 0xFF000102u); // top-left: r 0, g 1, b 2
    const std::uint32_t last = 0xFF000000u | (value(width - 1, 3, 0) << 16) |
                               (value(width - 1, 3, 1) << 8) | value(width - 1, 3, 2);
    EXPECT_EQ(shown.pixels.back(), last);
}

INSTANTIATE_TEST_SUITE_P(Cuts, StripSizes,
                         testing::Combine(testing::Values(3, 37),
                                          testing::Values(1, 5, 7, 12, 13, 25, 48, 112, 4096)));

// A bitmap too large for the caches, at an odd address, cut into strips of
// uneven lengths: every byte lands where the plain byte-by-byte placement puts
// it, each row is in place when it is reported, and the row still incomplete
// keeps its bytes unswapped.
TEST(StripAssembler, LargeBitmapMatchesThePlainPlacement)
{
    constexpr int width = 1501; // 4503 bytes of groups, one padding byte
    constexpr int height = 1900;
    constexpr std::size_t stride = 4504;
    constexpr std::size_t pixelBytes = stride * height; // over 8 MiB
    std::vector<std::uint8_t> stream(pixelBytes);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = std::uint8_t(i * 131 + (i >> 9));

    std::vector<std::uint8_t> expected(pixelBytes);
    for (std::size_t at = 0; at < pixelBytes; ++at) {
        const std::size_t column = at % stride;
        const std::size_t to = column < 3 * width ? column - column % 3 + (2 - column % 3) : column;
        expected[(height - 1 - at / stride) * stride + to] = stream[at];
    }

    std::vector<std::uint8_t> memory(pixelBytes + 16, 0);
    std::uint8_t* pixels = memory.data() + 5;
    StripAssembler assembler(pixels, pixelBytes, stride, width, height, true);
    const std::size_t cuts[] = {65536, 1, 2, 65531, 4504, 17, 9007, 3, 48, 65535};
    const std::size_t held = 10; // the last row's final bytes, sent at the end
    // Each report comes in order, with its row already in place.
    std::int32_t reported = 0;
    const StripAssembler::RowDone rowDone = [&](std::int32_t rows) {
        ASSERT_EQ(rows, reported + 1);
        reported = rows;
        const std::size_t offset = (height - std::size_t(rows)) * stride;
        ASSERT_TRUE(std::equal(pixels + offset, pixels + offset + stride,
                               expected.begin() + std::ptrdiff_t(offset)))
            << "row " << rows;
    };
    std::size_t at = 0;
    for (std::size_t n = 0; at < pixelBytes - held; ++n) {
        const std::size_t size = std::min(cuts[n % std::size(cuts)], pixelBytes - held - at);
        const std::vector<std::uint8_t> buffer(stream.begin() + std::ptrdiff_t(at),
                                               stream.begin() + std::ptrdiff_t(at + size));
        assembler.append(buffer.data(), buffer.size(), rowDone);
        at += size;
    }
    EXPECT_EQ(reported, height - 1);
    EXPECT_EQ(assembler.rowsDone(), height - 1);
    // Row 0 in memory is the image's last row: its bytes so far, as sent.
    EXPECT_TRUE(std::equal(pixels, pixels + stride - held, stream.end() - std::ptrdiff_t(stride)));
    EXPECT_TRUE(std::equal(pixels + stride, pixels + pixelBytes, expected.begin() + stride));

    assembler.append(stream.data() + at, held, rowDone);
    EXPECT_EQ(reported, height);
    EXPECT_TRUE(assembler.complete());
    EXPECT_TRUE(std::equal(pixels, pixels + pixelBytes, expected.begin()));
    EXPECT_EQ(std::count(memory.begin(), memory.begin() + 5, 0), 5);
    EXPECT_EQ(std::count(memory.end() - 11, memory.end(), 0), 11);
}

TEST(StripAssembler, DropsBytesBeyondTheBitmap)
{
    // Exactly the pixel memory of 2 rows of 4 bytes: a write past it shows under ASan.
    std::vector<std::uint8_t> pixels(8, 0);
    StripAssembler assembler(pixels.data(), pixels.size(), 4, 2, 2, false);
    const std::vector<std::uint8_t> stream{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    int reports = 0;
    assembler.append(stream.data(), stream.size(), [&](std::int32_t) { ++reports; });
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(assembler.droppedBytes(), 3u);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
    assembler.append(stream.data(), stream.size());
    EXPECT_EQ(assembler.droppedBytes(), 14u);
}

TEST(StripAssembler, RowsOnlyCountWhenComplete)
{
    std::vector<std::uint8_t> pixels(12);
    StripAssembler assembler(pixels.data(), pixels.size(), 4, 4, 3, false);
    const std::uint8_t bytes[6] = {};
    assembler.append(bytes, 3);
    EXPECT_EQ(assembler.rowsDone(), 0);
    assembler.append(bytes, 6);
    EXPECT_EQ(assembler.rowsDone(), 2);
    EXPECT_FALSE(assembler.complete());
}

TEST(StripAssembler, RgbSwapStaysInsideNarrowRows)
{
    // An RGB source that claims 8 bits per pixel: 10 pixels make a 12-byte row,
    // which holds only 4 three-byte groups.
    std::vector<std::uint8_t> pixels(12);
    StripAssembler assembler(pixels.data(), pixels.size(), 12, 10, 1, true);
    std::vector<std::uint8_t> row(12);
    std::iota(row.begin(), row.end(), 0);
    assembler.append(row.data(), row.size());
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9}));
}

TEST(StripAssembler, PixelMemoryShorterThanTheImageKeepsToIt)
{
    std::vector<std::uint8_t> pixels(8); // room for 2 of the 3 announced rows
    StripAssembler assembler(pixels.data(), pixels.size(), 4, 4, 3, false);
    const std::vector<std::uint8_t> stream(12, 7);
    assembler.append(stream.data(), stream.size());
    EXPECT_TRUE(assembler.complete());
    EXPECT_EQ(assembler.rowsDone(), 2);
    EXPECT_EQ(assembler.droppedBytes(), 4u);
}

} // namespace
