#include "dsm/image/row_turn.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELTOR_ROW_TURN_SSSE3 1
#include <immintrin.h>
#endif

namespace dsm {

namespace {

// Both colours are loaded before either is stored, so `dst` may be `src`.
void turnFrom(std::uint8_t* dst, const std::uint8_t* src, std::size_t first, std::size_t width)
{
    for (std::size_t i = first; i < width; ++i) {
        const std::uint8_t red = src[3 * i];
        const std::uint8_t blue = src[3 * i + 2];
        dst[3 * i] = blue;
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = red;
    }
}

#ifdef VELTOR_ROW_TURN_SSSE3
// One byte shuffle per five pixels. Each step loads and stores 16 bytes and
// puts the 16th back as it was; the next step starts on it, 15 bytes on, so
// the turn also works in place. Answers the pixels it did. The compiler's own
// vectorisation of the plain loop takes several shuffles per 16 bytes and
// is about four times slower.
__attribute__((target("ssse3"))) std::size_t turnSsse3(std::uint8_t* dst, const std::uint8_t* src,
                                                       std::size_t width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const std::size_t bytes = 3 * width;
    std::size_t at = 0;
    for (; at + 16 <= bytes; at += 15) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), _mm_shuffle_epi8(pixels, order));
    }
    return at / 3;
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

} // namespace

void turnRedBlue(std::uint8_t* dst, const std::uint8_t* src, std::size_t width)
{
    std::size_t done = 0;
#ifdef VELTOR_ROW_TURN_SSSE3
    if (haveSsse3())
        done = turnSsse3(dst, src, width);
#endif
    turnFrom(dst, src, done, width);
}

} // namespace dsm
