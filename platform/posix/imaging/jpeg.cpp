#include "platform/posix/imaging/jpeg.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace platform::jpeg {
namespace {

using app::RgbImage;

// libjpeg reports errors through error_exit, which must not return. It jumps
// back to the setjmp below with the message already formatted; no C++ object
// lives in the frames it skips, and the exception is thrown only after the jump.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void failJump(j_common_ptr info)
{
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, err->message);
    std::longjmp(err->jump, 1);
}

// A warning means damaged data (premature end, corrupt entropy data): a page
// decoded from it would silently be grey or garbled, so it is an error here.
extern "C" void warnOrTrace(j_common_ptr info, int level)
{
    if (level < 0)
        failJump(info);
}

void installErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = failJump;
    err.pub.emit_message = warnOrTrace;
    err.message[0] = '\0';
}

// Pages larger than this (about 800 MB of RGB) are refused rather than allocated.
constexpr unsigned long long kMaxPixels = 1ull << 28;

// The libjpeg state lives in the caller's frame, never in one the jump leaves.
struct Encoder
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    bool created = false;
    unsigned char* buffer = nullptr; // jpeg_mem_dest's, freed by us
    unsigned long size = 0;
    // Ours, handed to jpeg_mem_dest; it lets go of it without freeing it
    // when it grows the destination.
    unsigned char* first = nullptr;
};

// What the encoder reads: `height` rows of `components` bytes per pixel,
// `stride` bytes apart, in libjpeg's colour space `space`.
struct Rows
{
    const unsigned char* first;
    std::size_t stride;
    int width, height, components;
    J_COLOR_SPACE space;
    int dotsPerInch = 0; // the JFIF density; 0 leaves the library's
};

// Rows handed to libjpeg per call: the band a caller's `rowsRead` sees while
// it is still in the cache.
constexpr int kBand = 16;

bool encodeRaw(Encoder& e, const Rows& rows, int quality, const app::JpegCodec::RowsRead& rowsRead)
{
    e.cinfo.err = &e.err.pub;
    installErrors(e.err);
    if (setjmp(e.err.jump))
        return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    // A destination as large as a page usually needs (a busy colour page at
    // quality 90 takes about 0.6 bytes a pixel), so that libjpeg does not grow
    // it by doubling and copying; it still grows past that. Only the bytes
    // written are ever touched.
    const unsigned long guess =
        std::max<unsigned long>(4096, static_cast<unsigned long>(rows.width) *
                                          static_cast<unsigned long>(rows.height) * 3 / 4);
    e.first = static_cast<unsigned char*>(std::malloc(guess));
    if (e.first) {
        e.buffer = e.first;
        e.size = guess;
    }
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
    e.cinfo.image_width = static_cast<JDIMENSION>(rows.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(rows.height);
    e.cinfo.input_components = rows.components;
    e.cinfo.in_color_space = rows.space;
    // The defaults depend on the input colour space only through the JPEG
    // colour space, YCbCr for RGB in any byte order.
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    if (rows.dotsPerInch > 0 && rows.dotsPerInch <= 65535) {
        e.cinfo.density_unit = 1;
        e.cinfo.X_density = e.cinfo.Y_density = static_cast<UINT16>(rows.dotsPerInch);
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    // The stream does not depend on how the rows are handed over.
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        const JDIMENSION first = e.cinfo.next_scanline;
        JSAMPROW band[kBand];
        const JDIMENSION count = std::min<JDIMENSION>(kBand, e.cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            band[i] = const_cast<JSAMPROW>(rows.first + (first + i) * rows.stride);
        const JDIMENSION written = jpeg_write_scanlines(&e.cinfo, band, count);
        if (rowsRead && written > 0)
            rowsRead(static_cast<int>(first), static_cast<int>(written));
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

class EncoderGuard
{
public:
    explicit EncoderGuard(Encoder& e) : m_e(e) {}
    ~EncoderGuard()
    {
        if (m_e.created)
            jpeg_destroy_compress(&m_e.cinfo);
        if (m_e.first != m_e.buffer)
            std::free(m_e.first);
        std::free(m_e.buffer);
    }
    EncoderGuard(const EncoderGuard&) = delete;
    EncoderGuard& operator=(const EncoderGuard&) = delete;

private:
    Encoder& m_e;
};

struct Decoder
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    bool created = false;
};

bool readHeaderRaw(Decoder& d, const unsigned char* data, unsigned long size)
{
    d.cinfo.err = &d.err.pub;
    installErrors(d.err);
    if (setjmp(d.err.jump))
        return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    d.cinfo.out_color_space = JCS_RGB;
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = 1;
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

bool readPixelsRaw(Decoder& d, unsigned char* pixels)
{
    if (setjmp(d.err.jump))
        return false;
    jpeg_start_decompress(&d.cinfo);
    const std::size_t stride = static_cast<std::size_t>(d.cinfo.output_width) * 3;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = pixels + d.cinfo.output_scanline * stride;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

class DecoderGuard
{
public:
    explicit DecoderGuard(Decoder& d) : m_d(d) {}
    ~DecoderGuard()
    {
        if (m_d.created)
            jpeg_destroy_decompress(&m_d.cinfo);
    }
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;

private:
    Decoder& m_d;
};

[[noreturn]] void fail(const char* what, const char* detail)
{
    throw std::runtime_error(std::string(what) + ": " + detail);
}

RgbImage decodeBytes(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        throw std::runtime_error("Not a JPEG image: the data is empty");
    Decoder d;
    DecoderGuard guard(d);
    if (!readHeaderRaw(d, data, static_cast<unsigned long>(size)))
        fail("Not a readable JPEG image", d.err.message);
    const unsigned long long pixels =
        static_cast<unsigned long long>(d.cinfo.output_width) * d.cinfo.output_height;
    if (pixels == 0 || pixels > kMaxPixels)
        throw std::runtime_error("JPEG image too large to load");

    RgbImage image;
    image.width = static_cast<int>(d.cinfo.output_width);
    image.height = static_cast<int>(d.cinfo.output_height);
    image.gray = d.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (d.cinfo.saw_JFIF_marker && d.cinfo.X_density > 0)
        image.dotsPerInch = d.cinfo.density_unit == 1   ? d.cinfo.X_density
                            : d.cinfo.density_unit == 2 ? (d.cinfo.X_density * 254 + 50) / 100
                                                        : 0;
    image.rgb.resize(static_cast<std::size_t>(pixels) * 3);
    if (!readPixelsRaw(d, image.rgb.data()))
        fail("Damaged JPEG image", d.err.message);
    return image;
}

void checkSize(int width, int height)
{
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        throw std::runtime_error("JPEG encode: the image size is out of range");
}

std::vector<unsigned char> encodeRows(const Rows& rows, int quality,
                                      const app::JpegCodec::RowsRead& rowsRead = {})
{
    Encoder e;
    EncoderGuard guard(e);
    if (!encodeRaw(e, rows, quality, rowsRead))
        fail("JPEG encode failed", e.err.message);
    return std::vector<unsigned char>(e.buffer, e.buffer + e.size);
}

} // namespace

std::vector<unsigned char> encode(const RgbImage& image, int quality)
{
    checkSize(image.width, image.height);
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        throw std::runtime_error("JPEG encode: the pixel data does not match the image size");
    return encodeRows({image.rgb.data(), static_cast<std::size_t>(image.width) * 3, image.width,
                       image.height, 3, JCS_RGB},
                      quality);
}

std::vector<unsigned char> encodeRgb32(const std::uint32_t* pixels, int width, int height,
                                       int quality, const app::JpegCodec::RowsRead& rowsRead)
{
    checkSize(width, height);
    if (!pixels)
        throw std::runtime_error("JPEG encode: the pixel data does not match the image size");
    // 0xXXRRGGBB is B, G, R, X in memory on a little-endian machine.
    constexpr J_COLOR_SPACE space =
        std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    return encodeRows({reinterpret_cast<const unsigned char*>(pixels),
                       static_cast<std::size_t>(width) * 4, width, height, 4, space},
                      quality, rowsRead);
}

std::vector<unsigned char> encodeWith(const RgbImage& image, const app::PageEncoding& encoding)
{
    checkSize(image.width, image.height);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (image.rgb.size() != count * 3)
        throw std::runtime_error("JPEG encode: the pixel data does not match the image size");
    if (!encoding.gray) {
        Rows rows{image.rgb.data(),
                  static_cast<std::size_t>(image.width) * 3,
                  image.width,
                  image.height,
                  3,
                  JCS_RGB};
        rows.dotsPerInch = encoding.dotsPerInch;
        return encodeRows(rows, encoding.quality);
    }
    std::vector<unsigned char> gray(count);
    for (std::size_t i = 0; i < count; ++i)
        gray[i] = image.rgb[3 * i];
    Rows rows{gray.data(),  static_cast<std::size_t>(image.width), image.width, image.height, 1,
              JCS_GRAYSCALE};
    rows.dotsPerInch = encoding.dotsPerInch;
    return encodeRows(rows, encoding.quality);
}

RgbImage decode(const std::vector<unsigned char>& jpegBytes)
{
    return decodeBytes(jpegBytes.data(), jpegBytes.size());
}

RgbImage decodeFile(const std::string& path)
{
    return app::decodeFile(LibjpegCodec(), path);
}

} // namespace platform::jpeg

namespace platform {

std::vector<unsigned char> LibjpegCodec::encode(const app::RgbImage& image, int quality) const
{
    return jpeg::encode(image, quality);
}

std::vector<unsigned char> LibjpegCodec::encodeRgb32(const std::uint32_t* pixels, int width,
                                                     int height, int quality,
                                                     const RowsRead& rowsRead) const
{
    return jpeg::encodeRgb32(pixels, width, height, quality, rowsRead);
}

std::vector<unsigned char> LibjpegCodec::encodeWith(const app::RgbImage& image,
                                                    const app::PageEncoding& encoding) const
{
    return jpeg::encodeWith(image, encoding);
}

app::RgbImage LibjpegCodec::decode(const unsigned char* data, std::size_t size) const
{
    return jpeg::decodeBytes(data, size);
}

} // namespace platform
