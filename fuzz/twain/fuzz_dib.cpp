// A native transfer's DIB block is whatever the data source wrote: read it as
// one and check that an accepted block gives a bitmap of the size it claims.
#include "twain/core/dib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    // An exact-size copy, so a read past the block is a heap overflow.
    const std::vector<std::uint8_t> block(data, data + size);
    (void)twain::dib::colorCount(block.data(), block.size());
    twain::DisplayBitmap bitmap;
    const bool drawn = twain::dib::toDisplayBitmap(block.data(), block.size(), bitmap);
    if (drawn != twain::dib::describe(block.data(), block.size()).has_value())
        std::abort();
    if (drawn && (bitmap.width <= 0 || bitmap.height <= 0 ||
                  bitmap.pixels.size() != std::size_t(bitmap.width) * std::size_t(bitmap.height)))
        std::abort();
    return 0;
}
