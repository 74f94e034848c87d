// Builds packed DIB blocks for tests, byte by byte as a source would send them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace testing_support {

struct DibDesc
{
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1; // negative: top-down
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks{};               // written right after the header
    std::vector<std::array<std::uint8_t, 3>> table{}; // r, g, b
    std::vector<std::vector<std::uint8_t>> rows{};    // in memory order, unpadded
};

inline void put(std::vector<std::uint8_t>& out, std::size_t at, const void* data, std::size_t n)
{
    if (out.size() < at + n)
        out.resize(at + n);
    std::memcpy(out.data() + at, data, n);
}

template <typename T> void putValue(std::vector<std::uint8_t>& out, std::size_t at, T value)
{
    put(out, at, &value, sizeof value);
}

// The block holds exactly the header, masks, table and padded rows, so a read
// past its end is a heap overflow under ASan.
inline std::vector<std::uint8_t> buildDib(const DibDesc& desc)
{
    std::vector<std::uint8_t> out(desc.headerSize, 0);
    putValue<std::uint32_t>(out, 0, desc.headerSize);
    const bool core = desc.headerSize == 12;
    if (core) {
        putValue<std::uint16_t>(out, 4, static_cast<std::uint16_t>(desc.width));
        putValue<std::uint16_t>(out, 6, static_cast<std::uint16_t>(desc.height));
        putValue<std::uint16_t>(out, 8, 1);
        putValue<std::uint16_t>(out, 10, desc.bits);
    } else {
        putValue<std::int32_t>(out, 4, desc.width);
        putValue<std::int32_t>(out, 8, desc.height);
        putValue<std::uint16_t>(out, 12, 1);
        putValue<std::uint16_t>(out, 14, desc.bits);
        putValue<std::uint32_t>(out, 16, desc.compression);
        putValue<std::uint32_t>(out, 32, desc.clrUsed);
    }
    std::size_t at = desc.headerSize;
    if (!core && desc.headerSize > 40) {
        // Later header versions carry the masks inside.
        for (std::size_t i = 0; i < desc.masks.size(); ++i)
            putValue<std::uint32_t>(out, 40 + 4 * i, desc.masks[i]);
    } else {
        for (std::uint32_t mask : desc.masks) {
            putValue<std::uint32_t>(out, at, mask);
            at += 4;
        }
    }
    for (const auto& entry : desc.table) {
        const std::uint8_t bgr[4] = {entry[2], entry[1], entry[0], 0};
        put(out, at, bgr, core ? 3 : 4);
        at += core ? 3 : 4;
    }
    const std::size_t stride = (std::size_t(desc.bits) * std::size_t(desc.width) + 31) / 32 * 4;
    for (const auto& row : desc.rows) {
        if (stride == 0)
            break;
        std::vector<std::uint8_t> padded(stride, 0);
        std::memcpy(padded.data(), row.data(), std::min(row.size(), stride));
        put(out, at, padded.data(), stride);
        at += stride;
    }
    return std::vector<std::uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(at));
}

// A bottom-up 24-bit DIB whose pixels `pixel(x, y)` gives as blue, green,
// red, rows taken from the bottom one up, pixels from left to right.
template <typename Pixel>
std::vector<std::uint8_t> bottomUpDib24(int width, int height, Pixel pixel)
{
    DibDesc desc{.width = width, .height = height};
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row;
        row.reserve(std::size_t(width) * 3);
        for (int x = 0; x < width; ++x) {
            const std::array<std::uint8_t, 3> bgr = pixel(x, y);
            row.insert(row.end(), bgr.begin(), bgr.end());
        }
        desc.rows.push_back(std::move(row));
    }
    return buildDib(desc);
}

} // namespace testing_support
