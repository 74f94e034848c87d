#include "platform/posix/imaging/jpeg.h"

#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;
using app::RgbImage;
using testing_support::TempDir;

namespace {

// Smooth colour gradients with a hard-edged block: what a scanned page holds.
RgbImage testPage(int width, int height)
{
    RgbImage image{width, height, std::vector<unsigned char>(std::size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &image.rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.05));
            p[1] = static_cast<unsigned char>(128 + 100 * std::cos(y * 0.04));
            p[2] = static_cast<unsigned char>(128 + 64 * std::sin((x + y) * 0.03));
        }
    }
    return image;
}

double meanAbsDifference(const RgbImage& a, const RgbImage& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

struct Size
{
    int width, height;
    friend void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }
};

class JpegRoundTripTest : public ::testing::TestWithParam<Size>
{
};

TEST_P(JpegRoundTripTest, DecodesCloseToTheOriginal)
{
    const RgbImage original = testPage(GetParam().width, GetParam().height);
    const RgbImage back = platform::jpeg::decode(platform::jpeg::encode(original));
    ASSERT_EQ(back.width, original.width);
    ASSERT_EQ(back.height, original.height);
    ASSERT_EQ(back.rgb.size(), original.rgb.size());
    EXPECT_LT(meanAbsDifference(original, back), 3.0);
}

// A codec that only knows RGB input, as a platform codec may be.
class RgbOnlyCodec : public app::JpegCodec
{
public:
    std::vector<unsigned char> encode(const RgbImage& image, int quality) const override
    {
        return platform::jpeg::encode(image, quality);
    }
    RgbImage decode(const unsigned char* data, std::size_t size) const override
    {
        return platform::jpeg::decode(std::vector<unsigned char>(data, data + size));
    }
};

// A scanned page arrives as 32-bit pixels; its file must hold exactly the bytes
// of the RGB encoding, whatever the unused byte holds.
TEST_P(JpegRoundTripTest, ThirtyTwoBitPixelsGiveTheBytesOfTheirRgbEncoding)
{
    const RgbImage original = testPage(GetParam().width, GetParam().height);
    std::vector<std::uint32_t> pixels(std::size_t(original.width) * original.height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint32_t(i * 37 & 0xFF) << 24 | std::uint32_t(original.rgb[i * 3]) << 16 |
                    std::uint32_t(original.rgb[i * 3 + 1]) << 8 | original.rgb[i * 3 + 2];
    const std::vector<unsigned char> expected = platform::jpeg::encode(original, 90);

    // Every row is reported read once, in order, whatever the codec.
    int rowsSeen = 0;
    bool inOrder = true;
    const app::JpegCodec::RowsRead countRows = [&](int first, int count) {
        inOrder = inOrder && first == rowsSeen && count > 0;
        rowsSeen += count;
    };
    EXPECT_EQ(platform::jpeg::encodeRgb32(pixels.data(), original.width, original.height, 90),
              expected);
    const platform::LibjpegCodec libjpeg;
    const RgbOnlyCodec rgbOnly;
    for (const app::JpegCodec* codec : {static_cast<const app::JpegCodec*>(&libjpeg),
                                        static_cast<const app::JpegCodec*>(&rgbOnly)}) {
        rowsSeen = 0;
        inOrder = true;
        EXPECT_EQ(codec->encodeRgb32(pixels.data(), original.width, original.height, 90, countRows),
                  expected);
        EXPECT_EQ(rowsSeen, original.height);
        EXPECT_TRUE(inOrder);
    }
}

// A page drawn band by band gives the bytes of the whole page encoded at
// once, however its bands are cut: colour, one component, a density. The codec
// that keeps the rows until the end gives them too, for what it encodes.
TEST(JpegPageStream, BandsGiveTheBytesOfTheWholePage)
{
    const RgbImage original = testPage(101, 67);
    std::vector<std::uint32_t> pixels(std::size_t(original.width) * original.height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint32_t(i * 37 & 0xFF) << 24 | std::uint32_t(original.rgb[i * 3]) << 16 |
                    std::uint32_t(original.rgb[i * 3 + 1]) << 8 | original.rgb[i * 3 + 2];
    struct Case
    {
        const char* what;
        app::PageEncoding encoding;
    };
    const Case cases[] = {{"colour", {90, false, 0}},
                          {"grey", {90, true, 0}},
                          {"colour at 300 dpi, quality 75", {75, false, 300}},
                          {"grey at 150 dpi", {90, true, 150}}};
    const platform::LibjpegCodec libjpeg;
    const RgbOnlyCodec rgbOnly;
    for (const Case& c : cases) {
        const std::vector<unsigned char> expected =
            libjpeg.encodePage(pixels.data(), original.width, original.height, c.encoding, {});
        const bool plain = c.encoding.plain();
        for (const app::JpegCodec* codec : {static_cast<const app::JpegCodec*>(&libjpeg),
                                            static_cast<const app::JpegCodec*>(&rgbOnly)}) {
            if (codec == &rgbOnly && !plain)
                continue;
            for (int band : {1, 5, 16, 17, 67}) {
                SCOPED_TRACE(std::string(c.what) + ", bands of " + std::to_string(band) +
                             (codec == &rgbOnly ? ", rows kept" : ""));
                const auto stream = codec->startPage(original.width, original.height, c.encoding);
                for (int first = 0; first < original.height; first += band)
                    stream->write(pixels.data() + std::size_t(first) * original.width,
                                  std::min(band, original.height - first));
                EXPECT_EQ(stream->finish(), expected);
            }
        }
    }
}

// A stream takes exactly the page's rows: more are refused, fewer cannot
// finish, and a size JPEG cannot hold is refused at the start.
TEST(JpegPageStream, TakesExactlyThePagesRows)
{
    const std::vector<std::uint32_t> rows(8 * 4, 0xFF808080u);
    const platform::LibjpegCodec libjpeg;
    const RgbOnlyCodec rgbOnly;
    for (const app::JpegCodec* codec : {static_cast<const app::JpegCodec*>(&libjpeg),
                                        static_cast<const app::JpegCodec*>(&rgbOnly)}) {
        SCOPED_TRACE(codec == &rgbOnly ? "rows kept" : "libjpeg");
        auto stream = codec->startPage(8, 3, {});
        EXPECT_THROW(stream->write(rows.data(), 4), std::runtime_error);
        stream = codec->startPage(8, 3, {});
        stream->write(rows.data(), 2);
        EXPECT_THROW(stream->finish(), std::runtime_error);
        for (const auto& [width, height] : {std::pair{0, 3}, std::pair{8, -1}, std::pair{70000, 1}})
            EXPECT_THROW(codec->startPage(width, height, {}), std::runtime_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegRoundTripTest,
                         ::testing::Values(Size{1, 1}, Size{17, 9}, Size{16, 16}, Size{3, 200},
                                           Size{640, 480}));

TEST(Jpeg, ColoursKeepTheirChannels)
{
    // Pure red, green and blue stripes: a swapped channel order shows at once.
    RgbImage image{48, 16, std::vector<unsigned char>(48 * 16 * 3, 0)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            image.rgb[(std::size_t(y) * 48 + x) * 3 + x / 16] = 255;
    const RgbImage back = platform::jpeg::decode(platform::jpeg::encode(image));
    for (int stripe = 0; stripe < 3; ++stripe) {
        const unsigned char* p = &back.rgb[(std::size_t(8) * 48 + stripe * 16 + 8) * 3];
        for (int channel = 0; channel < 3; ++channel) {
            if (channel == stripe)
                EXPECT_GT(p[channel], 230) << "stripe " << stripe;
            else
                EXPECT_LT(p[channel], 25) << "stripe " << stripe << " channel " << channel;
        }
    }
}

// The frame header and table precision tell baseline from progressive or extended.
TEST(Jpeg, TheStreamIsBaselineColourSequential)
{
    const std::vector<unsigned char> bytes = platform::jpeg::encode(testPage(40, 30));
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);

    int frames = 0, scans = 0;
    for (std::size_t pos = 2; pos + 4 <= bytes.size();) {
        ASSERT_EQ(bytes[pos], 0xFF) << "marker expected at " << pos;
        const unsigned char marker = bytes[pos + 1];
        const std::size_t length = (std::size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        const unsigned char* body = &bytes[pos + 4];
        if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            ADD_FAILURE() << "non-baseline frame marker " << std::hex << int(marker);
        if (marker == 0xC0) {
            ++frames;
            EXPECT_EQ(body[0], 8);                   // 8-bit samples
            EXPECT_EQ((body[1] << 8) | body[2], 30); // height
            EXPECT_EQ((body[3] << 8) | body[4], 40); // width
            EXPECT_EQ(body[5], 3);                   // colour: three components
        }
        if (marker == 0xDB) {
            for (std::size_t t = 0; t + 65 <= length - 2; t += 65) {
                EXPECT_EQ(body[t] >> 4, 0) << "16-bit quantisation table"; // baseline tables
            }
        }
        if (marker == 0xDA) {
            ++scans;
            break; // entropy-coded data follows
        }
        pos += 2 + length;
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(scans, 1);
}

// Middle of the entropy-coded data, after the start-of-scan header.
std::size_t dataMiddle(const std::vector<unsigned char>& g)
{
    for (std::size_t i = 2; i + 1 < g.size(); ++i)
        if (g[i] == 0xFF && g[i + 1] == 0xDA)
            return i + (g.size() - i) / 2;
    throw std::logic_error("no scan in the stream");
}

struct CorruptCase
{
    friend void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<unsigned char> (*make)(std::vector<unsigned char> good);
};

class JpegCorruptTest : public ::testing::TestWithParam<CorruptCase>
{
};

TEST_P(JpegCorruptTest, GivesAClearError)
{
    const std::vector<unsigned char> good = platform::jpeg::encode(testPage(64, 64));
    const std::vector<unsigned char> bad = GetParam().make(good);
    try {
        platform::jpeg::decode(bad);
        ADD_FAILURE() << "decoded without an error";
    } catch (const std::runtime_error& e) {
        EXPECT_GT(std::string(e.what()).size(), 10u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, JpegCorruptTest,
    ::testing::Values(CorruptCase{"Empty",
                                  [](std::vector<unsigned char>) {
                                      return std::vector<unsigned char>{};
                                  }},
                      CorruptCase{"NotAJpeg",
                                  [](std::vector<unsigned char>) {
                                      const std::string text = "P6\n1 1\n255\nabc";
                                      return std::vector<unsigned char>(text.begin(), text.end());
                                  }},
                      CorruptCase{"OnlyTheStartMarker",
                                  [](std::vector<unsigned char> g) {
                                      return std::vector<unsigned char>(g.begin(), g.begin() + 2);
                                  }},
                      CorruptCase{"CutInTheHeaders",
                                  [](std::vector<unsigned char> g) {
                                      return std::vector<unsigned char>(g.begin(), g.begin() + 100);
                                  }},
                      CorruptCase{"CutHalfway",
                                  [](std::vector<unsigned char> g) {
                                      g.resize(dataMiddle(g));
                                      return g;
                                  }},
                      CorruptCase{"EndMarkerMissing",
                                  [](std::vector<unsigned char> g) {
                                      g.resize(g.size() - 2);
                                      return g;
                                  }},
                      // JPEG has no checksum: only damage that breaks the stream's structure shows.
                      CorruptCase{"EndMarkerHalfway",
                                  [](std::vector<unsigned char> g) {
                                      const std::size_t at = dataMiddle(g);
                                      g[at] = 0xFF;
                                      g[at + 1] = 0xD9;
                                      return g;
                                  }},
                      CorruptCase{"StrayRestartMarker",
                                  [](std::vector<unsigned char> g) {
                                      const std::size_t at = dataMiddle(g);
                                      g[at] = 0xFF;
                                      g[at + 1] = 0xD3;
                                      return g;
                                  }},
                      CorruptCase{"FrameSizeZero",
                                  [](std::vector<unsigned char> g) {
                                      for (std::size_t i = 2; i + 9 < g.size(); ++i)
                                          if (g[i] == 0xFF && g[i + 1] == 0xC0)
                                              g[i + 7] = g[i + 8] = 0; // width 0
                                      return g;
                                  }}),
    [](const auto& info) { return info.param.name; });

TEST(Jpeg, EncodeRefusesPixelsThatDoNotMatchTheSize)
{
    EXPECT_THROW(platform::jpeg::encode(RgbImage{2, 2, std::vector<unsigned char>(11)}),
                 std::runtime_error);
    EXPECT_THROW(platform::jpeg::encode(RgbImage{0, 2, {}}), std::runtime_error);
    EXPECT_THROW(platform::jpeg::encode(RgbImage{70000, 1, std::vector<unsigned char>(210000)}),
                 std::runtime_error);
    const std::vector<std::uint32_t> pixels(70000);
    EXPECT_THROW(platform::jpeg::encodeRgb32(pixels.data(), 70000, 1), std::runtime_error);
    EXPECT_THROW(platform::jpeg::encodeRgb32(pixels.data(), 0, 2), std::runtime_error);
}

TEST(Jpeg, DecodeFileNamesTheFile)
{
    TempDir tmp;
    const std::string missing = (tmp.path() / "none.jpg").string();
    const std::string damaged = (tmp.path() / "damaged.jpg").string();
    testing_support::writeText(damaged, "\xFF\xD8\xFF");
    for (const std::string& path : {missing, damaged, tmp.str()}) {
        try {
            platform::jpeg::decodeFile(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// `page` written as a PPM file at `ppm`, then by cjpeg at quality 90 with
// baseline tables into `out`; false when cjpeg failed.
bool cjpeg(const RgbImage& page, const fs::path& ppm, const fs::path& out)
{
    const std::string header =
        "P6\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
    testing_support::writeText(ppm, header + std::string(page.rgb.begin(), page.rgb.end()));
    return std::system(("cjpeg -quality 90 -baseline -outfile '" + out.string() + "' '" +
                        ppm.string() + "'")
                           .c_str()) == 0;
}

// Page files are byte for byte what libjpeg-turbo's cjpeg writes at quality
// 90 with baseline tables, from RGB and from 32-bit pixels alike: for a page
// that fits the destination the encoder sets aside at first, and for noise,
// whose stream outgrows it several times over.
TEST(Jpeg, PageBytesAreThoseOfCjpegAtQualityNinety)
{
    if (std::system("command -v cjpeg >/dev/null") != 0)
        GTEST_SKIP() << "cjpeg not installed";
    struct Case
    {
        const char* what;
        int width, height;
        bool noisy;
    };
    const Case cases[] = {{"a smooth page", 123, 77, false}, {"noise", 300, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RgbImage page = testPage(c.width, c.height);
        if (c.noisy) {
            std::uint32_t state = 12345;
            for (unsigned char& value : page.rgb) {
                state = state * 1103515245u + 12345u;
                value = static_cast<unsigned char>(state >> 23);
            }
        }
        TempDir tmp;
        const fs::path theirs = tmp.path() / "theirs.jpg";
        ASSERT_TRUE(cjpeg(page, tmp.path() / "page.ppm", theirs));
        const std::string expected = testing_support::readText(theirs);
        ASSERT_GT(expected.size(), 1000u);

        const std::vector<unsigned char> fromRgb = platform::jpeg::encode(page, 90);
        EXPECT_EQ(std::string(fromRgb.begin(), fromRgb.end()), expected);
        std::vector<std::uint32_t> pixels(std::size_t(c.width) * c.height);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint32_t(page.rgb[i * 3]) << 16 |
                        std::uint32_t(page.rgb[i * 3 + 1]) << 8 | page.rgb[i * 3 + 2];
        const std::vector<unsigned char> fromPixels =
            platform::jpeg::encodeRgb32(pixels.data(), c.width, c.height, 90);
        EXPECT_EQ(std::string(fromPixels.begin(), fromPixels.end()), expected);
        // As the page writer makes a scanned page: drawn and encoded in bands.
        const auto stream = platform::LibjpegCodec().startPage(c.width, c.height, {});
        for (int first = 0; first < c.height; first += 16)
            stream->write(pixels.data() + std::size_t(first) * c.width,
                          std::min(16, c.height - first));
        const std::vector<unsigned char> streamed = stream->finish();
        EXPECT_EQ(std::string(streamed.begin(), streamed.end()), expected);
    }
}

// Interchange with libjpeg-turbo's own tools, when they are installed.
TEST(Jpeg, ReadsWhatCjpegWritesAndDjpegReadsOurs)
{
    if (std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") != 0)
        GTEST_SKIP() << "cjpeg/djpeg not installed";
    TempDir tmp;
    const RgbImage page = testPage(123, 77);
    const fs::path theirs = tmp.path() / "theirs.jpg";
    ASSERT_TRUE(cjpeg(page, tmp.path() / "page.ppm", theirs));
    const RgbImage fromTheirs = platform::jpeg::decodeFile(theirs.string());
    ASSERT_EQ(fromTheirs.width, 123);
    ASSERT_EQ(fromTheirs.height, 77);
    EXPECT_LT(meanAbsDifference(page, fromTheirs), 3.0);

    const fs::path ours = tmp.path() / "ours.jpg";
    const auto bytes = platform::jpeg::encode(page);
    testing_support::writeText(ours, std::string(bytes.begin(), bytes.end()));
    const fs::path back = tmp.path() / "back.ppm";
    ASSERT_EQ(
        std::system(("djpeg -outfile '" + back.string() + "' '" + ours.string() + "'").c_str()), 0);
    const std::string decoded = testing_support::readText(back);
    const std::string expectHeader = "P6\n123 77\n255\n";
    ASSERT_EQ(decoded.substr(0, expectHeader.size()), expectHeader);
    RgbImage djpegImage{
        123, 77, std::vector<unsigned char>(decoded.begin() + expectHeader.size(), decoded.end())};
    ASSERT_EQ(djpegImage.rgb.size(), page.rgb.size());
    EXPECT_LT(meanAbsDifference(page, djpegImage), 3.0);
}

} // namespace
