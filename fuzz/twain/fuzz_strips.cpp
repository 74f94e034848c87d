// Memory transfers: a bitmap built from random image fields, filled from
// strips of random lengths and BytesWritten values, then drawn. The first
// bytes choose the image; the rest is a series of (BytesWritten, bytes) strips.
#include "platform/system/global_memory.h"
#include "twain/core/dib.h"
#include "twain/core/strip_assembler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

template <typename T> T take(const std::uint8_t*& data, std::size_t& size)
{
    T value{};
    const std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::uint16_t kBits[] = {1, 4, 8, 16, 24, 32, 2, 48};
    const auto width = take<std::int16_t>(data, size);
    const auto height = take<std::int16_t>(data, size);
    const auto bits = kBits[take<std::uint8_t>(data, size) % 8];
    const bool rgb = take<std::uint8_t>(data, size) & 1;
    const auto preferred = std::uint32_t(take<std::uint16_t>(data, size) % 4096) + 1;

    if (width > 512 || height > 512)
        return 0;
    platform::BitmapInfoHeader header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    const std::unique_ptr<void, decltype(&platform::globalFree)> dib(
        twain::makeMemoryDib(header, twain::memoryColorTable(TWPT_GRAY, false, nullptr)),
        &platform::globalFree);
    if (!dib)
        return 0;
    const std::size_t blockSize = platform::globalSize(dib.get());
    const auto layout = twain::dib::describe(dib.get(), blockSize);
    if (!layout || blockSize - layout->pixelOffset != layout->stride * std::size_t(height))
        std::abort();

    twain::StripAssembler assembler(static_cast<std::uint8_t*>(dib.get()) + layout->pixelOffset,
                                    blockSize - layout->pixelOffset, layout->stride, width, height,
                                    rgb);
    std::vector<std::uint8_t> buffer(preferred);
    std::int32_t lastReport = 0;
    std::vector<std::uint8_t> placed; // every byte the assembler was given, in order
    while (size > 0) {
        const auto bytesWritten = take<std::uint32_t>(data, size);
        const std::size_t n = size < preferred ? size : preferred;
        std::memcpy(buffer.data(), data, n);
        data += n;
        size -= n;
        placed.insert(placed.end(), buffer.begin(),
                      buffer.begin() +
                          std::ptrdiff_t(std::min<std::size_t>(bytesWritten, preferred)));
        assembler.appendStrip(buffer.data(), buffer.size(), bytesWritten, [&](std::int32_t rows) {
            if (rows != lastReport + 1 || rows > height)
                std::abort();
            lastReport = rows;
        });
    }
    // The same rows placed the plain way: top row last in memory, complete
    // rows swapped over the first width three-byte groups.
    const std::size_t stride = layout->stride;
    const std::size_t groups = rgb ? std::min<std::size_t>(width, stride / 3) : 0;
    std::vector<std::uint8_t> expected(stride * std::size_t(height), 0);
    for (std::size_t at = 0; at < placed.size() && at / stride < std::size_t(height); ++at)
        expected[(std::size_t(height) - 1 - at / stride) * stride + at % stride] = placed[at];
    for (std::size_t r = 0; r < std::size_t(assembler.rowsDone()); ++r)
        for (std::size_t g = 0; g < groups; ++g)
            std::swap(expected[(std::size_t(height) - 1 - r) * stride + 3 * g],
                      expected[(std::size_t(height) - 1 - r) * stride + 3 * g + 2]);
    if (std::memcmp(expected.data(), static_cast<std::uint8_t*>(dib.get()) + layout->pixelOffset,
                    expected.size()) != 0)
        std::abort();

    twain::DisplayBitmap shown;
    if (!twain::dib::toDisplayBitmap(dib.get(), blockSize, shown))
        std::abort();
    return 0;
}
