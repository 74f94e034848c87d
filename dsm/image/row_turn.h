// Red and blue of 24-bit pixels trade places: SANE's RGB lines become the
// bitmap's BGR rows, and a page's rows become RGB strips. Every byte of a
// colour page passes here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsm {

// Writes the `width` pixels of `src` with red and blue swapped to `dst`.
// `dst` is either `src` itself or a buffer that does not overlap it; nothing
// past the 3 * width bytes is read or written.
void turnRedBlue(std::uint8_t* dst, const std::uint8_t* src, std::size_t width);

} // namespace dsm
