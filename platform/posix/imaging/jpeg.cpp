#include "platform/posix/imaging/jpeg.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The libjpeg state of one page being encoded. It lives on the heap, never in
// a frame the jump leaves; each step below sets its own jump target.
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

// What the encoder is told of a page: its size, `components` bytes per pixel
// of its rows in libjpeg's colour space `space`.
struct Format
{
    int width, height, components;
    J_COLOR_SPACE space;
    int dotsPerInch = 0; // the JFIF density; 0 leaves the library's
};

bool startRaw(Encoder& e, const Format& format, int quality)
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
        std::max<unsigned long>(4096, static_cast<unsigned long>(format.width) *
                                          static_cast<unsigned long>(format.height) * 3 / 4);
    e.first = static_cast<unsigned char*>(std::malloc(guess));
    if (e.first) {
        e.buffer = e.first;
        e.size = guess;
    }
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
    e.cinfo.image_width = static_cast<JDIMENSION>(format.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(format.height);
    e.cinfo.input_components = format.components;
    e.cinfo.in_color_space = format.space;
    // The defaults depend on the input colour space only through the JPEG
    // colour space, YCbCr for RGB in any byte order.
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    if (format.dotsPerInch > 0 && format.dotsPerInch <= 65535) {
        e.cinfo.density_unit = 1;
        e.cinfo.X_density = e.cinfo.Y_density = static_cast<UINT16>(format.dotsPerInch);
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    return true;
}

bool writeRaw(Encoder& e, JSAMPARRAY rows, JDIMENSION count, JDIMENSION& written)
{
    if (setjmp(e.err.jump))
        return false;
    written = jpeg_write_scanlines(&e.cinfo, rows, count);
    return true;
}

bool finishRaw(Encoder& e)
{
    if (setjmp(e.err.jump))
        return false;
    jpeg_finish_compress(&e.cinfo);
    return true;
}

[[noreturn]] void fail(const char* what, const char* detail)
{
    throw std::runtime_error(std::string(what) + ": " + detail);
}

// One page through libjpeg, its rows handed over in any bands; the stream
// does not depend on how they are cut.
class Compressor
{
public:
    Compressor(const Format& format, int quality) : m_e(std::make_unique<Encoder>())
    {
        if (!startRaw(*m_e, format, quality))
            fail("JPEG encode failed", m_e->err.message);
    }
    ~Compressor()
    {
        if (m_e->created)
            jpeg_destroy_compress(&m_e->cinfo);
        if (m_e->first != m_e->buffer)
            std::free(m_e->first);
        std::free(m_e->buffer);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    JDIMENSION nextRow() const { return m_e->cinfo.next_scanline; }
    JDIMENSION height() const { return m_e->cinfo.image_height; }

    void write(JSAMPARRAY rows, JDIMENSION count)
    {
        if (count > height() - nextRow())
            throw std::runtime_error("JPEG encode: more rows than the page has");
        // libjpeg takes every row it is given in one call while compressing.
        JDIMENSION written = 0;
        if (!writeRaw(*m_e, rows, count, written))
            fail("JPEG encode failed", m_e->err.message);
    }

    std::vector<unsigned char> finish()
    {
        if (nextRow() != height())
            throw std::runtime_error("JPEG encode: the page's rows are incomplete");
        if (!finishRaw(*m_e))
            fail("JPEG encode failed", m_e->err.message);
        return std::vector<unsigned char>(m_e->buffer, m_e->buffer + m_e->size);
    }

private:
    std::unique_ptr<Encoder> m_e;
};

// Rows handed to libjpeg per call: the band a caller's `rowsRead` sees while
// it is still in the cache.
constexpr int kBand = 16;

// 0xXXRRGGBB is B, G, R, X in memory on a little-endian machine.
constexpr J_COLOR_SPACE kRgb32Space =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// A scanned page's 32-bit rows, as they are drawn: colour straight from them,
// one component from their red channel.
class LibjpegPageStream : public app::JpegCodec::PageStream
{
public:
    LibjpegPageStream(int width, int height, const app::PageEncoding& encoding)
        : m_width(width), m_gray(encoding.gray),
          m_compressor(Format{width, height, m_gray ? 1 : 4, m_gray ? JCS_GRAYSCALE : kRgb32Space,
                              encoding.dotsPerInch},
                       encoding.quality)
    {
        if (m_gray)
            m_grayRows.resize(std::size_t(width) * kBand);
    }

    void write(const std::uint32_t* rows, int count) override
    {
        const std::size_t width = static_cast<std::size_t>(m_width);
        for (int done = 0; done < count;) {
            const int band = std::min(kBand, count - done);
            JSAMPROW pointers[kBand];
            for (int i = 0; i < band; ++i) {
                const std::uint32_t* row = rows + (std::size_t(done) + i) * width;
                if (m_gray) {
                    unsigned char* gray = &m_grayRows[std::size_t(i) * width];
                    for (std::size_t x = 0; x < width; ++x)
                        gray[x] = static_cast<unsigned char>(row[x] >> 16);
                    pointers[i] = gray;
                } else {
                    pointers[i] = reinterpret_cast<JSAMPROW>(const_cast<std::uint32_t*>(row));
                }
            }
            m_compressor.write(pointers, static_cast<JDIMENSION>(band));
            done += band;
        }
    }

    std::vector<unsigned char> finish() override { return m_compressor.finish(); }

private:
    int m_width;
    bool m_gray;
    Compressor m_compressor;
    std::vector<unsigned char> m_grayRows;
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

// What the encoder reads from memory: `format.height` rows `stride` bytes apart.
std::vector<unsigned char> encodeRows(const unsigned char* first, std::size_t stride,
                                      const Format& format, int quality,
                                      const app::JpegCodec::RowsRead& rowsRead = {})
{
    Compressor compressor(format, quality);
    while (compressor.nextRow() < compressor.height()) {
        const JDIMENSION row = compressor.nextRow();
        JSAMPROW band[kBand];
        const JDIMENSION count = std::min<JDIMENSION>(kBand, compressor.height() - row);
        for (JDIMENSION i = 0; i < count; ++i)
            band[i] = const_cast<JSAMPROW>(first + (row + i) * stride);
        compressor.write(band, count);
        if (rowsRead)
            rowsRead(static_cast<int>(row), static_cast<int>(count));
    }
    return compressor.finish();
}

} // namespace

std::vector<unsigned char> encode(const RgbImage& image, int quality)
{
    checkSize(image.width, image.height);
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        throw std::runtime_error("JPEG encode: the pixel data does not match the image size");
    return encodeRows(image.rgb.data(), static_cast<std::size_t>(image.width) * 3,
                      {image.width, image.height, 3, JCS_RGB}, quality);
}

std::vector<unsigned char> encodeRgb32(const std::uint32_t* pixels, int width, int height,
                                       int quality, const app::JpegCodec::RowsRead& rowsRead)
{
    checkSize(width, height);
    if (!pixels)
        throw std::runtime_error("JPEG encode: the pixel data does not match the image size");
    return encodeRows(reinterpret_cast<const unsigned char*>(pixels),
                      static_cast<std::size_t>(width) * 4, {width, height, 4, kRgb32Space}, quality,
                      rowsRead);
}

std::vector<unsigned char> encodeWith(const RgbImage& image, const app::PageEncoding& encoding)
{
    checkSize(image.width, image.height);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (image.rgb.size() != count * 3)
        throw std::runtime_error("JPEG encode: the pixel data does not match the image size");
    if (!encoding.gray)
        return encodeRows(image.rgb.data(), static_cast<std::size_t>(image.width) * 3,
                          {image.width, image.height, 3, JCS_RGB, encoding.dotsPerInch},
                          encoding.quality);
    std::vector<unsigned char> gray(count);
    for (std::size_t i = 0; i < count; ++i)
        gray[i] = image.rgb[3 * i];
    return encodeRows(gray.data(), static_cast<std::size_t>(image.width),
                      {image.width, image.height, 1, JCS_GRAYSCALE, encoding.dotsPerInch},
                      encoding.quality);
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

std::unique_ptr<app::JpegCodec::PageStream>
LibjpegCodec::startPage(int width, int height, const app::PageEncoding& encoding) const
{
    jpeg::checkSize(width, height);
    return std::make_unique<jpeg::LibjpegPageStream>(width, height, encoding);
}

app::RgbImage LibjpegCodec::decode(const unsigned char* data, std::size_t size) const
{
    return jpeg::decodeBytes(data, size);
}

} // namespace platform
