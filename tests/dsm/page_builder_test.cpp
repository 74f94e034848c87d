// Frames whose parameters a device got wrong, and the identity fields a long
// device name is cut to: the cases the test backend cannot be driven into.
#include "dsm/image/page_builder.h"
#include "platform/system/global_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using dsm::PageBuilder;

// Describes a frame that is the last of its page. A test of several passes has to clear last_frame
// itself, as the one at the end does.
SANE_Parameters params(SANE_Frame format, int depth, int ppl, int bpl, int lines)
{
    SANE_Parameters p{};
    p.format = format;
    p.last_frame = SANE_TRUE;
    p.depth = depth;
    p.pixels_per_line = ppl;
    p.bytes_per_line = bpl;
    p.lines = lines;
    return p;
}

TEST(PageBuilder, RefusesParametersThatContradictThemselves)
{
    struct Case
    {
        const char* what;
        SANE_Parameters p;
        PageBuilder::Result result;
    };
    // Ten RGB pixels of 8 bits need 30 bytes, so a line of 29 is one short. Ten gray pixels of 16
    // bits need 20, so 24 merely leaves four bytes of padding and is accepted. The oversized case
    // has a consistent line of 3 * 2^20 bytes, but 2^20 such lines come to 3 * 2^40 bytes, so only
    // the total size can be refused.
    const Case cases[] = {
        {"line shorter than its pixels", params(SANE_FRAME_RGB, 8, 10, 29, 5),
         PageBuilder::Result::Unsupported},
        {"depth 4", params(SANE_FRAME_GRAY, 4, 10, 5, 5), PageBuilder::Result::Unsupported},
        {"no pixels", params(SANE_FRAME_GRAY, 8, 0, 5, 5), PageBuilder::Result::Unsupported},
        {"negative line length", params(SANE_FRAME_GRAY, 8, 10, -1, 5),
         PageBuilder::Result::Unsupported},
        {"unknown frame kind", params(static_cast<SANE_Frame>(0x0B), 8, 10, 10, 5),
         PageBuilder::Result::Unsupported},
        {"beyond a bitmap", params(SANE_FRAME_RGB, 8, 1 << 20, 3 << 20, 1 << 20),
         PageBuilder::Result::TooLarge},
        {"padded line", params(SANE_FRAME_GRAY, 16, 10, 24, 5), PageBuilder::Result::Ok},
    };
    for (const Case& c : cases) {
        // A fresh builder for each case, so that no frame is judged as a later pass of the one
        // before.
        PageBuilder builder(100);
        EXPECT_EQ(builder.beginFrame(c.p), c.result) << c.what;
    }
}

TEST(PageBuilder, KeepsToTheDeclaredHeightAndCutsAShortPage)
{
    struct Case
    {
        int declared;
        int sent;
        int height;
    };
    // In turn: two surplus lines are dropped, a short page is cut to the two lines that came, a
    // height of -1 (unknown in SANE) takes as many lines as arrive, and no complete line gives no
    // page.
    for (const Case c : {Case{3, 5, 3}, Case{3, 2, 2}, Case{-1, 4, 4}, Case{3, 0, 0}}) {
        PageBuilder builder(100);
        // Three pixels in a line of four bytes: the fourth, 0xEE below, is padding that must not
        // reach the page.
        ASSERT_EQ(builder.beginFrame(params(SANE_FRAME_GRAY, 8, 3, 4, c.declared)),
                  PageBuilder::Result::Ok);
        std::vector<std::uint8_t> bytes;
        for (int line = 0; line < c.sent; ++line)
            bytes.insert(bytes.end(),
                         {std::uint8_t(line), std::uint8_t(line), std::uint8_t(line), 0xEE});
        bytes.push_back(0x77); // half a line more: dropped
        builder.append(bytes.data(), bytes.size());
        builder.endFrame();
        dsm::PageImage page = builder.finish();
        SCOPED_TRACE(testing::Message() << c.declared << " declared, " << c.sent << " sent");
        // With no lines sent, the single stray byte is all the builder gets. The page is then
        // invalid, and its rows and header must not be read.
        if (c.height == 0) {
            EXPECT_FALSE(page.valid());
            continue;
        }
        ASSERT_TRUE(page.valid());
        EXPECT_EQ(page.height(), c.height);
        for (int row = 0; row < c.height; ++row)
            EXPECT_EQ(page.row(row)[0], row) << "top row first, padding byte dropped";
        // The height follows the 4-byte size and 4-byte width in a bitmap header, hence offset 8.
        // It must be the final height: 2, not the declared 3, when two lines were sent.
        std::uint32_t headerHeight;
        std::memcpy(&headerHeight, page.dib() + 8, 4);
        EXPECT_EQ(headerHeight, static_cast<std::uint32_t>(c.height));
    }
}

// The bitmap of a single frame is not cleared before its rows arrive: the
// whole block handed over (row padding, the colour table's spare bytes, what
// lies past a short page's rows) must still read as on a zero-filled page.
TEST(PageBuilder, ABitmapFilledRowByRowReadsAsAZeroFilledOne)
{
    struct Case
    {
        const char* what;
        SANE_Frame format;
        int depth;
        int bytesPerLine;
        // The layout expected in the finished page, used to build the reference. Gray of 16 bits
        // ends up as Gray8, so its lines shrink from six bytes to three.
        dsm::PixelLayout layout;
    };
    const Case cases[] = {
        {"gray", SANE_FRAME_GRAY, 8, 3, dsm::PixelLayout::Gray8},
        {"gray, 16 bits", SANE_FRAME_GRAY, 16, 6, dsm::PixelLayout::Gray8},
        {"line art", SANE_FRAME_GRAY, 1, 1, dsm::PixelLayout::BlackWhite1},
        {"colour", SANE_FRAME_RGB, 8, 9, dsm::PixelLayout::Bgr24},
    };
    // Three pixels leave padding in each layout, as bitmap rows are rounded up to four bytes: 3
    // becomes 4 for gray, 1 becomes 4 for line art and 9 becomes 12 for colour.
    constexpr int kWidth = 3;
    constexpr int kDeclared = 5;
    for (const Case& c : cases) {
        // Once with all five lines and once with two, where the page has to be cut.
        for (const int sent : {kDeclared, 2}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << sent << " lines");
            // Leave dirt where the page's block is likely to land.
            const std::size_t blockSize = 16 + dsm::PageImage::kHeaderSize + 4 * 256 +
                                          dsm::PageImage::strideOf(c.layout, kWidth) * kDeclared;
            // Freed at once so that the allocator may hand the same memory to the page. This is
            // only a likelihood: if the page lands elsewhere the test still holds but may show
            // less.
            if (void* dirt = std::malloc(blockSize)) {
                std::memset(dirt, 0xA5, blockSize);
                std::free(dirt);
            }
            PageBuilder builder(100);
            ASSERT_EQ(
                builder.beginFrame(params(c.format, c.depth, kWidth, c.bytesPerLine, kDeclared)),
                PageBuilder::Result::Ok);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.bytesPerLine * sent));
            // At most 45 bytes are sent, so values run from 0x40 to 0x6C: never zero and never the
            // 0xA5 of the dirt.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(0x40 + i);
            ASSERT_EQ(builder.append(bytes.data(), bytes.size()), PageBuilder::Result::Ok);
            builder.endFrame();
            dsm::PageImage page = builder.finish();
            ASSERT_TRUE(page.valid());
            ASSERT_EQ(page.height(), sent);

            // The same rows written into a zero-filled page and cut the same way.
            dsm::PageImage reference = dsm::PageImage::create(c.layout, kWidth, kDeclared, 100,
                                                              dsm::PageImage::Fill::Zeroed);
            ASSERT_TRUE(reference.valid());
            // The rows are copied from the page under test, so a wrong pixel conversion would not
            // show here. The comparison is about the bytes around them.
            for (int row = 0; row < sent; ++row)
                std::memcpy(reference.row(row), page.row(row), page.rowBytes());
            reference.cutHeight(sent);

            const auto* got = page.dib();
            const auto* want = reference.dib();
            const std::size_t size =
                platform::globalSize(const_cast<std::uint8_t*>(got)); // all that is handed over
            // Equal sizes are required first, since the loop reads both blocks up to the same
            // index.
            ASSERT_EQ(size, platform::globalSize(const_cast<std::uint8_t*>(want)));
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_EQ(got[i], want[i]) << "byte " << i << " of " << size;
        }
    }
}

// Colour rows are turned from SANE's RGB into the bitmap's BGR with vector
// code on most processors: widths that fill whole vectors, leave a tail or
// are shorter than one vector must all come out pixel for pixel.
TEST(PageBuilder, ColourRowsOfAnyWidthBecomeBgr)
{
    // Counted in the five-pixel steps that row_turn_test.cpp describes, 1 is less than a step, 5
    // is exactly one, and 6 is one with a pixel left over.
    for (const int width : {1, 5, 6, 16, 17, 21, 31, 64, 101}) {
        SCOPED_TRACE(testing::Message() << width << " pixels");
        constexpr int kLines = 3;
        PageBuilder builder(100);
        ASSERT_EQ(builder.beginFrame(params(SANE_FRAME_RGB, 8, width, 3 * width, kLines)),
                  PageBuilder::Result::Ok);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(3 * width * kLines));
        // The first pixel is 0, 7, 14 and the second 22, 29, 36. Channels within a pixel differ,
        // and so do neighbouring pixels, so both a missed swap and a shift by one pixel are
        // noticed.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
        ASSERT_EQ(builder.append(bytes.data(), bytes.size()), PageBuilder::Result::Ok);
        builder.endFrame();
        dsm::PageImage page = builder.finish();
        ASSERT_TRUE(page.valid());
        ASSERT_EQ(page.height(), kLines);
        for (int row = 0; row < kLines; ++row) {
            // The sent lines are packed at 3 * width bytes, while bitmap rows may be padded, so
            // the page's rows are located through row() and not by the same arithmetic.
            const std::uint8_t* rgb = bytes.data() + 3 * width * row;
            const std::uint8_t* bgr = page.row(row);
            for (int x = 0; x < width; ++x)
                ASSERT_TRUE(bgr[3 * x] == rgb[3 * x + 2] && bgr[3 * x + 1] == rgb[3 * x + 1] &&
                            bgr[3 * x + 2] == rgb[3 * x])
                    << "row " << row << ", pixel " << x;
        }
    }
}

TEST(PageBuilder, LaterPassesMustBeSingleColourFramesOfTheSameWidth)
{
    // One builder serves all four frames, because later passes are judged against the first.
    PageBuilder builder(100);
    SANE_Parameters red = params(SANE_FRAME_RED, 8, 4, 4, 2);
    // More passes are to follow, so the page stays open after the red frame.
    red.last_frame = SANE_FALSE;
    ASSERT_EQ(builder.beginFrame(red), PageBuilder::Result::Ok);
    EXPECT_EQ(builder.beginFrame(params(SANE_FRAME_GREEN, 8, 5, 5, 2)),
              PageBuilder::Result::Unsupported);
    // The width is right this time, so the frame kind alone must cause the refusal.
    EXPECT_EQ(builder.beginFrame(params(SANE_FRAME_GRAY, 8, 4, 4, 2)),
              PageBuilder::Result::Unsupported);
    // Blue is accepted straight after red, and after two refusals: a refused frame must leave the
    // page able to take a proper one.
    EXPECT_EQ(builder.beginFrame(params(SANE_FRAME_BLUE, 8, 4, 4, 2)), PageBuilder::Result::Ok);
}

} // namespace
