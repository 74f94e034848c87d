// DIB blocks as sources deliver them, drawn into the display bitmap, and
// drawn band by band from a page handed over undrawn.
#include "platform/system/global_memory.h"
#include "twain/core/dib.h"
#include "twain/core/dib_page.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/twain/dib_fixture.h"

namespace {

using testing_support::buildDib;
using testing_support::DibDesc;
using twain::DisplayBitmap;

constexpr std::uint32_t opaque(std::uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

struct ColorCountCase
{
    const char* name;
    DibDesc desc;
    std::uint32_t expected;
};

void PrintTo(const ColorCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class DibColorCount : public testing::TestWithParam<ColorCountCase>
{
};

TEST_P(DibColorCount, FollowsHeaderRules)
{
    const auto block = buildDib(GetParam().desc);
    EXPECT_EQ(twain::dib::colorCount(block.data(), block.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DibColorCount,
    testing::Values(ColorCountCase{"Bits8Used0", {.bits = 8}, 256},
                    ColorCountCase{"Bits24Used0", {.bits = 24}, 0},
                    ColorCountCase{"Bits4Used5", {.bits = 4, .clrUsed = 5}, 5},
                    ColorCountCase{"Bits1Used0", {.bits = 1}, 2},
                    ColorCountCase{"Bits16Used0", {.bits = 16}, 0},
                    ColorCountCase{"Bits32Used7", {.bits = 32, .clrUsed = 7}, 7},
                    ColorCountCase{"Core1", {.headerSize = 12, .bits = 1}, 2},
                    ColorCountCase{"Core8", {.headerSize = 12, .bits = 8}, 256},
                    ColorCountCase{"Core24", {.headerSize = 12, .bits = 24}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DibColorCountShort, HeaderCutShortCountsNothing)
{
    auto block = buildDib({.bits = 8});
    EXPECT_EQ(twain::dib::colorCount(block.data(), 20), 0u);
    EXPECT_EQ(twain::dib::colorCount(block.data(), 3), 0u);
    EXPECT_EQ(twain::dib::colorCount(nullptr, 0), 0u);
}

TEST(DibColorCountShort, CoreTableEntriesAreThreeBytes)
{
    const auto block = buildDib({.headerSize = 12,
                                 .width = 1,
                                 .height = 1,
                                 .bits = 1,
                                 .table = {{0, 0, 0}, {9, 9, 9}},
                                 .rows = {{0x80}}});
    const auto layout = twain::dib::describe(block.data(), block.size());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->colorCount, 2u);
    EXPECT_EQ(layout->entrySize, 3u);
    EXPECT_EQ(layout->pixelOffset, 12u + 2 * 3);
}

struct DrawCase
{
    const char* name;
    DibDesc desc;
    std::int32_t width, height;
    std::vector<std::uint32_t> expected; // top-down, 0xRRGGBB
};

void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class DibDraw : public testing::TestWithParam<DrawCase>
{
};

TEST_P(DibDraw, GivesTopDownDisplayPixels)
{
    const auto& param = GetParam();
    const auto block = buildDib(param.desc);
    DisplayBitmap bitmap;
    ASSERT_TRUE(twain::dib::toDisplayBitmap(block.data(), block.size(), bitmap));
    EXPECT_EQ(bitmap.width, param.width);
    EXPECT_EQ(bitmap.height, param.height);
    std::vector<std::uint32_t> expected;
    for (auto rgb : param.expected)
        expected.push_back(opaque(rgb));
    EXPECT_EQ(bitmap.pixels, expected);

    // Drawn into storage left from another page: of the same size, larger
    // (used), or too small (replaced); nothing of the old pixels shows.
    for (const std::size_t stale : {expected.size(), expected.size() + 5, expected.size() - 1}) {
        SCOPED_TRACE(stale);
        DisplayBitmap reused;
        reused.pixels.assign(stale, 0xDEADBEEF);
        const std::uint32_t* storage = reused.pixels.data();
        ASSERT_TRUE(twain::dib::toDisplayBitmap(block.data(), block.size(), reused));
        EXPECT_EQ(reused.pixels, expected);
        if (stale >= expected.size()) {
            EXPECT_EQ(reused.pixels.data(), storage);
        }
    }
}

// The same pixels from a page handed over undrawn, a row at a time and in one
// band, with what the DIB says of itself.
TEST_P(DibDraw, AnUndrawnPageDrawsTheSameRowsInAnyBands)
{
    const auto& param = GetParam();
    const auto block = buildDib(param.desc);
    DisplayBitmap bitmap;
    ASSERT_TRUE(twain::dib::toDisplayBitmap(block.data(), block.size(), bitmap));

    void* handle = platform::globalAlloc(block.size());
    std::memcpy(platform::globalLock(handle), block.data(), block.size());
    platform::globalUnlock(handle);
    twain::DibPage taken(handle);
    const twain::DibPage page(std::move(taken));
    ASSERT_TRUE(page.valid());
    EXPECT_FALSE(taken.valid());
    ASSERT_EQ(page.width(), param.width);
    ASSERT_EQ(page.height(), param.height);
    EXPECT_EQ(page.gray(), bitmap.gray);
    EXPECT_EQ(page.dotsPerInch(), bitmap.dotsPerInch);

    std::vector<std::uint32_t> byRows(bitmap.pixels.size(), 0xDEADBEEF);
    for (std::int32_t y = 0; y < page.height(); ++y)
        page.drawRows(y, 1, byRows.data() + std::size_t(y) * std::size_t(page.width()));
    EXPECT_EQ(byRows, bitmap.pixels);
    std::vector<std::uint32_t> whole(bitmap.pixels.size(), 0xDEADBEEF);
    page.drawRows(0, page.height(), whole.data());
    EXPECT_EQ(whole, bitmap.pixels);
}

const std::vector<std::array<std::uint8_t, 3>> kRamp16 = [] {
    std::vector<std::array<std::uint8_t, 3>> table;
    for (int i = 0; i < 16; ++i)
        table.push_back({std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(3 * i)});
    return table;
}();

INSTANTIATE_TEST_SUITE_P(
    Formats, DibDraw,
    testing::Values(
        DrawCase{"Bits1BottomUp",
                 {.width = 2,
                  .height = 2,
                  .bits = 1,
                  .table = {{255, 0, 0}, {0, 0, 255}},
                  .rows = {{0x40}, {0x80}}},
                 2,
                 2,
                 {0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF}},
        DrawCase{"Bits4TopDown",
                 {.width = 3, .height = -1, .bits = 4, .table = kRamp16, .rows = {{0x1F, 0x20}}},
                 3,
                 1,
                 {0x010203, 0x0F1E2D, 0x020406}},
        DrawCase{"Bits8IndexPastTableIsBlack",
                 {.width = 4,
                  .height = 1,
                  .bits = 8,
                  .clrUsed = 3,
                  .table = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
                  .rows = {{0, 1, 2, 5}}},
                 4,
                 1,
                 {0x0A141E, 0x28323C, 0x46505A, 0x000000}},
        DrawCase{"Bits16Rgb555",
                 {.width = 2, .height = 1, .bits = 16, .rows = {{0x00, 0x7C, 0x10, 0x02}}},
                 2,
                 1,
                 {0xFF0000, 0x008484}},
        DrawCase{"Bits16Rgb565Masks",
                 {.width = 2,
                  .height = 1,
                  .bits = 16,
                  .compression = 3,
                  .masks = {0xF800, 0x07E0, 0x001F},
                  .rows = {{0xFF, 0xFF, 0xE0, 0x07}}},
                 2,
                 1,
                 {0xFFFFFF, 0x00FF00}},
        DrawCase{"Bits24BottomUpPadded",
                 {.width = 2,
                  .height = 2,
                  .bits = 24,
                  .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
                 2,
                 2,
                 {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
        DrawCase{"Bits24TopDown",
                 {.width = 1, .height = -2, .bits = 24, .rows = {{1, 2, 3}, {4, 5, 6}}},
                 1,
                 2,
                 {0x030201, 0x060504}},
        DrawCase{"Bits24SkipsOptimalPalette",
                 {.width = 1,
                  .height = 1,
                  .bits = 24,
                  .clrUsed = 2,
                  .table = {{9, 9, 9}, {8, 8, 8}},
                  .rows = {{1, 2, 3}}},
                 1,
                 1,
                 {0x030201}},
        DrawCase{"Bits32IgnoresFourthByte",
                 {.width = 2, .height = 1, .bits = 32, .rows = {{1, 2, 3, 99, 4, 5, 6, 0}}},
                 2,
                 1,
                 {0x030201, 0x060504}},
        DrawCase{"Bits32SwappedMasks",
                 {.width = 1,
                  .height = 1,
                  .bits = 32,
                  .compression = 3,
                  .masks = {0x0000FF, 0x00FF00, 0xFF0000},
                  .rows = {{1, 2, 3, 0}}},
                 1,
                 1,
                 {0x010203}},
        DrawCase{"V5HeaderMasksInside",
                 {.headerSize = 124,
                  .width = 1,
                  .height = 1,
                  .bits = 32,
                  .compression = 3,
                  .masks = {0x0000FF, 0x00FF00, 0xFF0000},
                  .rows = {{1, 2, 3, 0}}},
                 1,
                 1,
                 {0x010203}},
        DrawCase{"Core1",
                 {.headerSize = 12,
                  .width = 2,
                  .height = 1,
                  .bits = 1,
                  .table = {{255, 255, 255}, {0, 0, 0}},
                  .rows = {{0x40}}},
                 2,
                 1,
                 {0xFFFFFF, 0x000000}},
        DrawCase{
            "Core24BottomUp",
            {.headerSize = 12, .width = 1, .height = 2, .bits = 24, .rows = {{1, 2, 3}, {4, 5, 6}}},
            1,
            2,
            {0x060504, 0x030201}}),
    [](const auto& info) { return std::string(info.param.name); });

// Colour pages are drawn sixteen pixels at a time where the processor allows:
// every width around those blocks, and rows whose last block ends at the very
// end of the DIB (a read past it shows under ASan), give each pixel its own bytes.
TEST(DibDrawWide, EveryPixelOfA24BitRowKeepsItsOwnBytes)
{
    for (const std::int32_t width : {15, 16, 17, 31, 32, 33, 48, 61, 2362}) {
        SCOPED_TRACE(width);
        DibDesc desc{.width = width, .height = 3, .bits = 24};
        std::uint8_t next = 7;
        for (int row = 0; row < 3; ++row) {
            std::vector<std::uint8_t> bytes(std::size_t(width) * 3);
            for (auto& b : bytes)
                b = next += 37; // no two neighbouring channels alike
            desc.rows.push_back(bytes);
        }
        const auto block = buildDib(desc);
        DisplayBitmap bitmap;
        ASSERT_TRUE(twain::dib::toDisplayBitmap(block.data(), block.size(), bitmap));
        ASSERT_EQ(bitmap.pixels.size(), std::size_t(width) * 3);
        for (int y = 0; y < 3; ++y) {
            const auto& source = desc.rows[std::size_t(2 - y)]; // bottom-up
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = source.data() + std::size_t(x) * 3;
                const std::uint32_t want =
                    opaque(std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
                ASSERT_EQ(bitmap.pixels[std::size_t(y) * width + x], want)
                    << "x " << x << " y " << y;
            }
        }
    }
}

struct MalformedCase
{
    const char* name;
    DibDesc desc;
    std::function<void(std::vector<std::uint8_t>&)> damage;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DibMalformed : public testing::TestWithParam<MalformedCase>
{
};

// Each block is exactly as large as its bytes, so a read past it shows under ASan.
TEST_P(DibMalformed, IsRefusedWithoutReadingOutside)
{
    auto block = buildDib(GetParam().desc);
    if (GetParam().damage)
        GetParam().damage(block);
    const std::vector<std::uint8_t> exact(block.begin(), block.end());
    DisplayBitmap bitmap{1, 1, {0x12345678}};
    EXPECT_FALSE(twain::dib::toDisplayBitmap(exact.data(), exact.size(), bitmap));
    EXPECT_EQ(bitmap.width, 1);
    EXPECT_EQ(bitmap.pixels, std::vector<std::uint32_t>{0x12345678});

    // Handed over undrawn, it is refused as well (its block freed at once).
    if (!exact.empty()) {
        void* handle = platform::globalAlloc(exact.size());
        std::memcpy(platform::globalLock(handle), exact.data(), exact.size());
        platform::globalUnlock(handle);
        EXPECT_FALSE(twain::DibPage(handle).valid());
    }
}

void setU32(std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t value)
{
    testing_support::putValue(block, at, value);
}

const DibDesc kPlain24{.width = 2, .height = 2, .bits = 24, .rows = {{1, 2, 3}, {4, 5, 6}}};

INSTANTIATE_TEST_SUITE_P(
    Blocks, DibMalformed,
    testing::Values(
        MalformedCase{"HeaderCutShort", kPlain24, [](auto& b) { b.resize(20); }},
        MalformedCase{"LastRowOneByteShort", kPlain24, [](auto& b) { b.pop_back(); }},
        MalformedCase{"HeaderSizeZero", kPlain24, [](auto& b) { setU32(b, 0, 0); }},
        MalformedCase{"HeaderSizeUnknown", kPlain24, [](auto& b) { setU32(b, 0, 41); }},
        MalformedCase{"HeaderSizeBeyondBlock",
                      {.width = 1, .height = 1, .bits = 8},
                      [](auto& b) {
                          setU32(b, 0, 124);
                          b.resize(60);
                      }},
        MalformedCase{"HugeColorCount", kPlain24, [](auto& b) { setU32(b, 32, 0xFFFFFFFF); }},
        MalformedCase{"ColorTableCutShort",
                      {.width = 1, .height = 1, .bits = 8, .table = {{1, 1, 1}}, .rows = {{0}}},
                      nullptr},
        MalformedCase{"NegativeWidth", {.width = -2, .height = 1, .bits = 24}, nullptr},
        MalformedCase{"ZeroWidth", {.width = 0, .height = 1, .bits = 24}, nullptr},
        MalformedCase{"ZeroHeight", {.width = 1, .height = 0, .bits = 24}, nullptr},
        MalformedCase{"MostNegativeHeight", {.width = 1, .height = INT_MIN, .bits = 24}, nullptr},
        MalformedCase{"TwoBits", {.width = 4, .height = 1, .bits = 2, .rows = {{0}}}, nullptr},
        MalformedCase{"ZeroBits", {.width = 4, .height = 1, .bits = 0, .rows = {{0}}}, nullptr},
        MalformedCase{
            "Rle8", {.width = 1, .height = 1, .bits = 8, .compression = 1, .rows = {{0}}}, nullptr},
        MalformedCase{"BitFieldsOn24Bits",
                      {.width = 1,
                       .height = 1,
                       .bits = 24,
                       .compression = 3,
                       .masks = {0xFF, 0xFF00, 0xFF0000},
                       .rows = {{0, 0, 0}}},
                      nullptr},
        MalformedCase{"ScatteredMask",
                      {.width = 1,
                       .height = 1,
                       .bits = 32,
                       .compression = 3,
                       .masks = {0x0F0F, 0xF000, 0xFF0000},
                       .rows = {{0, 0, 0, 0}}},
                      nullptr},
        MalformedCase{"MasksCutShort",
                      {.width = 1, .height = 1, .bits = 32, .compression = 3, .masks = {0xFF}},
                      nullptr},
        MalformedCase{"Core16Bits",
                      {.headerSize = 12, .width = 1, .height = 1, .bits = 16, .rows = {{0, 0}}},
                      nullptr},
        MalformedCase{"HugeRowsInSmallBlock",
                      {.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bits = 32},
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DibMalformedNull, NullBlockIsRefused)
{
    DisplayBitmap bitmap;
    EXPECT_FALSE(twain::dib::toDisplayBitmap(nullptr, 100, bitmap));
    EXPECT_FALSE(twain::dib::describe(nullptr, 100));
}

TEST(DibRowStride, PadsToFourBytes)
{
    EXPECT_EQ(twain::dib::rowStride(24, 3), 12);
    EXPECT_EQ(twain::dib::rowStride(1, 33), 8);
    EXPECT_EQ(twain::dib::rowStride(32, 0x7FFFFFFF), 4ll * 0x7FFFFFFF);
    EXPECT_EQ(twain::dib::rowStride(-1, 3), -1);
}

} // namespace
