#include "platform/windows/imaging/wic_jpeg.h"

#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

using Microsoft::WRL::ComPtr;

void check(HRESULT result, const char* step)
{
    if (FAILED(result)) {
        char text[96];
        std::snprintf(text, sizeof text, "JPEG: %s failed (0x%08lX)", step,
                      static_cast<unsigned long>(result));
        throw std::runtime_error(text);
    }
}

// COM for the calling thread while the codec works; left as it was found.
class ComScope
{
public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_result; // RPC_E_CHANGED_MODE: COM is up in another mode, use it
};

ComPtr<IWICImagingFactory> factory()
{
    ComPtr<IWICImagingFactory> made;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(&made)),
          "creating the imaging factory");
    return made;
}

} // namespace

void writeJpegFrameOptions(IPropertyBag2& options, const app::PageEncoding& encoding)
{
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = float(encoding.quality) / 100.0f;
    check(options.Write(1, &option, &value), "setting the quality");
}

std::vector<unsigned char> WicJpegCodec::encode(const app::RgbImage& image, int quality) const
{
    return encodeWith(image, app::PageEncoding{quality, false, 0});
}

std::vector<unsigned char> WicJpegCodec::encodeWith(const app::RgbImage& image,
                                                    const app::PageEncoding& encoding) const
{
    if (image.width <= 0 || image.height <= 0 || image.width > 65535 || image.height > 65535 ||
        image.rgb.size() != std::size_t(image.width) * image.height * 3)
        throw std::runtime_error("JPEG: the image's size does not match its pixels");
    const ComScope com;
    const ComPtr<IWICImagingFactory> wic = factory();

    ComPtr<IStream> stream;
    check(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "making a memory stream");
    ComPtr<IWICBitmapEncoder> encoder;
    check(wic->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), "making the encoder");
    check(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "starting the encoder");

    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    check(encoder->CreateNewFrame(&frame, &options), "making the frame");
    writeJpegFrameOptions(*options.Get(), encoding);
    check(frame->Initialize(options.Get()), "starting the frame");
    check(frame->SetSize(UINT(image.width), UINT(image.height)), "setting the size");
    if (encoding.dotsPerInch > 0)
        check(frame->SetResolution(encoding.dotsPerInch, encoding.dotsPerInch),
              "setting the resolution");
    const WICPixelFormatGUID wanted =
        encoding.gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID format = wanted;
    check(frame->SetPixelFormat(&format), "setting the pixel format");
    if (format != wanted)
        throw std::runtime_error("JPEG: the encoder does not take these pixels");

    // WIC wants blue first (or one grey byte), rows padded to 4 bytes.
    const std::size_t perPixel = encoding.gray ? 1 : 3;
    const std::size_t stride = (std::size_t(image.width) * perPixel + 3) & ~std::size_t(3);
    std::vector<unsigned char> rows(stride * image.height);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* from = image.rgb.data() + std::size_t(y) * image.width * 3;
        unsigned char* to = rows.data() + std::size_t(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            if (encoding.gray) {
                to[x] = from[3 * x];
                continue;
            }
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    if (rows.size() > std::numeric_limits<UINT>::max())
        throw std::runtime_error("JPEG: the image is too large");
    check(frame->WritePixels(UINT(image.height), UINT(stride), UINT(rows.size()), rows.data()),
          "writing the pixels");
    check(frame->Commit(), "finishing the frame");
    check(encoder->Commit(), "finishing the file");

    STATSTG stat{};
    check(stream->Stat(&stat, STATFLAG_NONAME), "measuring the file");
    HGLOBAL memory = nullptr;
    check(GetHGlobalFromStream(stream.Get(), &memory), "reaching the file");
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(memory));
    if (!bytes)
        throw std::runtime_error("JPEG: the encoded file cannot be read");
    std::vector<unsigned char> out(bytes, bytes + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return out;
}

app::RgbImage WicJpegCodec::decode(const unsigned char* data, std::size_t size) const
{
    if (!data || size == 0 || size > std::numeric_limits<DWORD>::max())
        throw std::runtime_error("JPEG: no data");
    const ComScope com;
    const ComPtr<IWICImagingFactory> wic = factory();
    ComPtr<IWICStream> stream;
    check(wic->CreateStream(&stream), "making a stream");
    check(stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size)), "reading the data");
    ComPtr<IWICBitmapDecoder> decoder;
    check(wic->CreateDecoderFromStream(stream.Get(), &GUID_VendorMicrosoft,
                                       WICDecodeMetadataCacheOnDemand, &decoder),
          "recognising the file");
    GUID container{};
    check(decoder->GetContainerFormat(&container), "recognising the file");
    if (container != GUID_ContainerFormatJpeg)
        throw std::runtime_error("JPEG: the data is not a JPEG file");
    ComPtr<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, &frame), "reading the frame");
    WICPixelFormatGUID stored{};
    const bool gray =
        SUCCEEDED(frame->GetPixelFormat(&stored)) && stored == GUID_WICPixelFormat8bppGray;
    ComPtr<IWICBitmapSource> converted;
    check(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.Get(), &converted),
          "converting the pixels");
    UINT width = 0, height = 0;
    check(converted->GetSize(&width, &height), "reading the size");
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        throw std::runtime_error("JPEG: the image has no size");
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    std::vector<unsigned char> bgr(stride * height);
    check(converted->CopyPixels(nullptr, UINT(stride), UINT(bgr.size()), bgr.data()),
          "decoding the pixels");

    app::RgbImage image;
    image.width = int(width);
    image.height = int(height);
    // The density is not read back: WIC reports 96 dpi for a file that names none.
    image.gray = gray;
    image.rgb.resize(std::size_t(width) * height * 3);
    for (UINT y = 0; y < height; ++y) {
        const unsigned char* from = bgr.data() + std::size_t(y) * stride;
        unsigned char* to = image.rgb.data() + std::size_t(y) * width * 3;
        for (UINT x = 0; x < width; ++x) {
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    return image;
}

} // namespace platform
