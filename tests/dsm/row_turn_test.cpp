// The red/blue turn works on vectors of five pixels with a scalar tail: every
// width, from another buffer and in place, must come out pixel for pixel and
// leave the bytes after the row alone (on a bitmap whose width is a multiple
// of four they are the start of the next row).
#include "dsm/image/row_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 32;

std::vector<std::uint8_t> pattern(std::size_t width)
{
    std::vector<std::uint8_t> bytes(3 * width);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 3 + 1);
    return bytes;
}

void expectTurned(const std::uint8_t* out, const std::vector<std::uint8_t>& rgb, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x)
        ASSERT_TRUE(out[3 * x] == rgb[3 * x + 2] && out[3 * x + 1] == rgb[3 * x + 1] &&
                    out[3 * x + 2] == rgb[3 * x])
            << "pixel " << x;
    for (std::size_t i = 0; i < kGuardBytes; ++i)
        ASSERT_EQ(out[3 * width + i], kGuard) << "byte " << i << " after the row";
}

TEST(RowTurn, EveryWidthFromAnotherBufferAndInPlace)
{
    // Up to several vector steps, and the widths where the last step ends
    // exactly at the row's end or one or two pixels before it.
    for (std::size_t width = 0; width <= 48; ++width) {
        SCOPED_TRACE(testing::Message() << width << " pixels");
        const std::vector<std::uint8_t> rgb = pattern(width);

        std::vector<std::uint8_t> source(rgb);
        source.resize(3 * width + kGuardBytes, kGuard);
        std::vector<std::uint8_t> out(3 * width + kGuardBytes, kGuard);
        dsm::turnRedBlue(out.data(), source.data(), width);
        expectTurned(out.data(), rgb, width);
        // The source is only read.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            ASSERT_EQ(source[i], rgb[i]) << "source byte " << i;

        std::vector<std::uint8_t> inPlace(rgb);
        inPlace.resize(3 * width + kGuardBytes, kGuard);
        dsm::turnRedBlue(inPlace.data(), inPlace.data(), width);
        expectTurned(inPlace.data(), rgb, width);
    }
}

} // namespace
