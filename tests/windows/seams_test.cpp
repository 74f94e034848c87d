// The Windows sides of the core's seams: the settings file through the
// system's INI functions, JPEG through the Windows Imaging Component, and the
// user's folders from the shell.
#include "platform/windows/folders/win32_folders.h"
#include "platform/windows/imaging/wic_jpeg.h"
#include "platform/windows/ini/machine_policy.h"
#include "platform/windows/ini/win32_profile.h"
#include "platform/windows/utf16.h"

#include <gtest/gtest.h>
#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

class Win32ProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder =
            fs::temp_directory_path() / ("veltor-ini-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder);
        path = (folder / "VeltorScanner.ini").string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string readFile() const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder;
    std::string path;
    platform::Win32Profile profile;
};

} // namespace

TEST_F(Win32ProfileTest, ReadsWhatIsThereAndTheDefaultOtherwise)
{
    EXPECT_EQ(profile.getString("config", "showui", "0", path), "0"); // no file
    writeFile("[Other]\r\nshowui=7\r\n[CONFIG]\r\nShowUI=0x10\r\nseldevice=yes\r\n");
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"config", "showui", "0x10"}, // sections and keys without regard to case
        {"config", "seldevice", "yes"}, {"config", "missing", "dflt"},
        {"absent", "showui", "dflt"},   {"Other", "showui", "7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile.getString(c.section, c.key, "dflt", path), c.expected)
            << c.section << "/" << c.key;
}

TEST_F(Win32ProfileTest, WritingKeepsTheRestOfTheFileAndReplacesInPlace)
{
    EXPECT_TRUE(profile.writeString("config", "showui", "1", path)); // makes the file
    EXPECT_TRUE(profile.writeString("config", "seldevice", "0", path));
    EXPECT_EQ(profile.getString("config", "showui", "", path), "1");
    EXPECT_EQ(profile.getString("config", "seldevice", "", path), "0");

    writeFile("; kept\r\n[config]\r\nshowui=2\r\nother=x\r\n[more]\r\nk=v\r\n");
    EXPECT_TRUE(profile.writeString("config", "showui", "1", path));
    EXPECT_EQ(readFile(), "; kept\r\n[config]\r\nshowui=1\r\nother=x\r\n[more]\r\nk=v\r\n");
}

TEST_F(Win32ProfileTest, LongValuesAreCutAndARefusedWriteSaysSo)
{
    writeFile("[config]\r\nlong=" + std::string(3000, 'a') + "\r\n");
    EXPECT_EQ(profile.getString("config", "long", "", path), std::string(2047, 'a'));
    const std::string nowhere = (folder / "missing" / "VeltorScanner.ini").string();
    EXPECT_FALSE(profile.writeString("config", "showui", "1", nowhere));
    EXPECT_FALSE(fs::exists(nowhere));
}

namespace {

app::RgbImage gradient(int width, int height)
{
    app::RgbImage image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.rgb.push_back((unsigned char)(x * 255 / (width - 1)));
            image.rgb.push_back((unsigned char)(y * 255 / (height - 1)));
            image.rgb.push_back((unsigned char)((x + y) * 255 / (width + height - 2)));
        }
    return image;
}

// The markers of a JPEG stream up to the scan: which frame kind it is.
std::vector<int> markers(const std::vector<unsigned char>& jpeg)
{
    std::vector<int> found;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        found.push_back(marker);
        if (marker == 0xDA) // start of scan: the entropy-coded data follows
            break;
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return found;
}

} // namespace

TEST(WicJpeg, BaselineColourFilesThatDecodeToThePage)
{
    const platform::WicJpegCodec codec;
    const app::RgbImage page = gradient(97, 61);
    const std::vector<unsigned char> jpeg = codec.encode(page, 90);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const std::vector<int> found = markers(jpeg);
    // Baseline sequential (SOF0), neither progressive (SOF2) nor extended (SOF1).
    EXPECT_NE(std::find(found.begin(), found.end(), 0xC0), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), 0xC2), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), 0xC1), found.end());

    const app::RgbImage back = codec.decode(jpeg.data(), jpeg.size());
    ASSERT_EQ(back.width, page.width);
    ASSERT_EQ(back.height, page.height);
    ASSERT_EQ(back.rgb.size(), page.rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < page.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(back.rgb[i]) - int(page.rgb[i])));
    EXPECT_LE(worst, 24) << "a smooth page comes back close";
}

namespace {

// The quality as the JPEG frame's own options hold it once the codec wrote them.
float frameQualityAfterWriting(int quality)
{
    struct Com
    {
        Com() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
        ~Com() { CoUninitialize(); }
    } com;
    Microsoft::WRL::ComPtr<IWICImagingFactory> wic;
    Microsoft::WRL::ComPtr<IStream> stream;
    Microsoft::WRL::ComPtr<IWICBitmapEncoder> encoder;
    Microsoft::WRL::ComPtr<IWICBitmapFrameEncode> frame;
    Microsoft::WRL::ComPtr<IPropertyBag2> options;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&wic))) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
        FAILED(wic->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)))
        throw std::runtime_error("no JPEG frame from WIC");
    platform::writeJpegFrameOptions(*options.Get(), app::PageEncoding{quality, false, 0});
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    HRESULT each = S_OK;
    if (FAILED(options->Read(1, &option, nullptr, &value, &each)) || FAILED(each) ||
        value.vt != VT_R4)
        throw std::runtime_error("the frame's options hold no quality");
    return value.fltVal;
}

} // namespace

TEST(WicJpeg, TheQualityReachesTheEncoder)
{
    EXPECT_FLOAT_EQ(frameQualityAfterWriting(30), 0.30f);
    EXPECT_FLOAT_EQ(frameQualityAfterWriting(90), 0.90f);

    // Where the encoder honours it, a lower quality makes a smaller file.
    // Wine 8's encoder ignores it (a known limit of the test system, said so).
    const platform::WicJpegCodec codec;
    const app::RgbImage page = gradient(97, 61);
    const std::vector<unsigned char> low = codec.encode(page, 30);
    const std::vector<unsigned char> high = codec.encode(page, 90);
    if (low == high)
        std::cout << "known limit: this system's JPEG encoder makes the same file at quality 30 "
                     "and 90; the quality is checked in the frame's options only\n";
    else
        EXPECT_LT(low.size(), high.size());
}

TEST(WicJpeg, BadInputThrows)
{
    const platform::WicJpegCodec codec;
    app::RgbImage wrong{10, 10, std::vector<unsigned char>(10)};
    EXPECT_THROW(codec.encode(wrong, 90), std::runtime_error);
    EXPECT_THROW(codec.encode(app::RgbImage{}, 90), std::runtime_error);
    const std::vector<unsigned char> text{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    EXPECT_THROW(codec.decode(text.data(), text.size()), std::runtime_error);
    EXPECT_THROW(codec.decode(nullptr, 0), std::runtime_error);
    const std::vector<unsigned char> good = codec.encode(gradient(16, 16), 90);
    const std::vector<unsigned char> cut(good.begin(), good.begin() + 20);
    EXPECT_THROW(codec.decode(cut.data(), cut.size()), std::runtime_error);
}

TEST(Win32Folders, DocumentsAndThePerUserBaseFolder)
{
    const std::string documents = platform::documentsFolder();
    ASSERT_FALSE(documents.empty());
    EXPECT_NE(documents.back(), '\\');
    EXPECT_TRUE(fs::is_directory(documents)) << documents;

    const std::string base = platform::defaultBaseFolder();
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(base, std::string(local) + "\\veltorscan\\");
}

// The machine's allowed origins in the registry: the test's own key below
// HKCU, which this account may write, read the way the policy key is.
TEST(MachinePolicy, RegistryValueMissingSetOrUnreadable)
{
    using State = app::settings::OriginSetting::State;
    const std::wstring key =
        L"Software\\VeltorScannerTest" + std::to_wstring(GetCurrentProcessId());
    const std::string where = "HKCU\\" + platform::toUtf8(key) + "\\origins";
    EXPECT_EQ(platform::readMachineOrigins(HKEY_CURRENT_USER, key).state, State::Missing);

    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::readMachineOrigins(HKEY_CURRENT_USER, key).state, State::Missing);

    const std::wstring list = L"https://app.example.com http://intranet:8080";
    ASSERT_EQ(RegSetValueExW(created, L"origins", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(list.c_str()),
                             DWORD((list.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    auto setting = platform::readMachineOrigins(HKEY_CURRENT_USER, key);
    EXPECT_EQ(setting.state, State::Set);
    EXPECT_EQ(setting.text, "https://app.example.com http://intranet:8080");
    EXPECT_EQ(setting.where, where);

    // Not a string: what the administrator meant is unknown.
    const DWORD number = 1;
    ASSERT_EQ(RegSetValueExW(created, L"origins", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    setting = platform::readMachineOrigins(HKEY_CURRENT_USER, key);
    EXPECT_EQ(setting.state, State::Unreadable);
    EXPECT_EQ(setting.where, where);

    RegDeleteValueW(created, L"origins");
    RegCloseKey(created);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()), ERROR_SUCCESS);
}
