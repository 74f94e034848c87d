// Whatever parameters and bytes a SANE device sends, the page builder keeps
// inside the page and the bytes it was given. Input: a 2-byte frame count,
// then per frame 12 bytes of parameters, then the image bytes, fed in chunks
// whose sizes come from the input too.
#include "dsm/image/page_builder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t take(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes && size > 0; ++i, ++data, --size)
            value = value << 8 | *data;
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    const int frames = 1 + static_cast<int>(in.take(1) % 4);
    dsm::PageBuilder builder(static_cast<double>(in.take(1)));
    for (int f = 0; f < frames; ++f) {
        SANE_Parameters p{};
        p.format = static_cast<SANE_Frame>(in.take(1) % 6);
        p.last_frame = f == frames - 1;
        p.depth = static_cast<SANE_Int>(in.take(1) % 18);
        p.pixels_per_line = static_cast<SANE_Int>(static_cast<std::int16_t>(in.take(2)) % 3000);
        p.bytes_per_line = static_cast<SANE_Int>(static_cast<std::int16_t>(in.take(2)));
        p.lines = static_cast<SANE_Int>(static_cast<std::int16_t>(in.take(2)) % 2000);
        if (builder.beginFrame(p) != dsm::PageBuilder::Result::Ok)
            return 0;
        const std::size_t frameBytes = in.take(2);
        std::size_t left = frameBytes < in.size ? frameBytes : in.size;
        while (left > 0) {
            std::size_t chunk = 1 + (in.size > 0 ? in.data[0] % 97 : 0);
            chunk = chunk < left ? chunk : left;
            builder.append(in.data, chunk);
            in.data += chunk;
            in.size -= chunk;
            left -= chunk;
        }
        builder.endFrame();
    }
    dsm::PageImage page = builder.finish();
    if (page.valid()) {
        unsigned sum = 0;
        for (std::int32_t r = 0; r < page.height(); ++r)
            for (std::size_t i = 0; i < page.stride(); ++i)
                sum += page.row(r)[i];
        volatile unsigned sink = sum;
        (void)sink;
    }
    return 0;
}
