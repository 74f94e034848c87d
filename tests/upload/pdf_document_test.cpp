// One PDF of the session's pages: the JPEG bytes embedded as they are, the
// page size from each page's density, checked by qpdf where it is installed.
#include "app/core/upload/pdf_document.h"

#include "app/core/imaging/jpeg_codec.h"
#include "tests/core/platform_parts.h"
#include "tests/upload/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using app::upload::readJpegFacts;
using app::upload::writePdf;
using testing_support::TempDir;

namespace {

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string page(const app::JpegCodec& codec, int width, int height,
                 const app::PageEncoding& encoding)
{
    const app::RgbImage image{width, height,
                              std::vector<unsigned char>(std::size_t(width) * height * 3, 120)};
    const auto bytes = codec.encodeWith(image, encoding);
    return std::string(bytes.begin(), bytes.end());
}

TEST(JpegFacts, SizeComponentsAndDensity)
{
    const core_test::PlatformJpeg codec;
    struct Case
    {
        const char* name;
        app::PageEncoding encoding;
        int components;
        double dpi;
    };
    const Case cases[] = {
        {"colour without density", {90, false, 0}, 3, 0},
        {"grey at 150 dpi", {90, true, 150}, 1, 150},
        {"colour at 300 dpi", {70, false, 300}, 3, 300},
    };
    for (const Case& c : cases) {
        const auto facts = readJpegFacts(page(codec, 33, 21, c.encoding));
        ASSERT_TRUE(facts) << c.name;
        EXPECT_EQ(facts->width, 33) << c.name;
        EXPECT_EQ(facts->height, 21) << c.name;
        EXPECT_EQ(facts->components, c.components) << c.name;
#ifndef _WIN32 // WIC writes its own density when none is asked for
        EXPECT_EQ(facts->xDpi, c.dpi) << c.name;
#endif
    }
    const std::string notJpeg[] = {"", "\xFF\xD8", "GIF89a",
                                   std::string("\xFF\xD8\xFF\xC0\x00\x02", 6),
                                   std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6)};
    for (const std::string& bytes : notJpeg)
        EXPECT_FALSE(readJpegFacts(bytes)) << bytes.size() << " bytes";
}

TEST(PdfDocument, EveryPageInOrderEmbeddedAsItIs)
{
    const core_test::PlatformJpeg codec;
    TempDir dir;
    const std::string grey = page(codec, 300, 150, {90, true, 150});  // 2 x 1 inches
    const std::string colour = page(codec, 200, 100, {90, false, 0}); // at the fallback 100 dpi
    const std::vector<std::string> pages{(dir.path() / "im0000.jpg").string(),
                                         (dir.path() / "im0001.jpg").string()};
    std::ofstream(pages[0], std::ios::binary) << grey;
    std::ofstream(pages[1], std::ios::binary) << colour;
    const auto pdf = dir.path() / "A17.pdf";

    writePdf(pages, pdf.string(), 100);

    const std::string text = fileText(pdf);
    EXPECT_EQ(text.substr(0, 9), "%PDF-1.4\n");
    EXPECT_NE(text.find(grey), std::string::npos);
    EXPECT_NE(text.find(colour), std::string::npos);
    EXPECT_LT(text.find(grey), text.find(colour));
    EXPECT_NE(text.find("/MediaBox [0 0 144.00 72.00]"), std::string::npos);
    EXPECT_NE(text.find("/ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_NE(text.find("/ColorSpace /DeviceRGB"), std::string::npos);
    EXPECT_NE(text.find("/Count 2"), std::string::npos);
#ifndef _WIN32
    if (std::system("command -v qpdf >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("qpdf --check '" + pdf.string() + "' >/dev/null").c_str()), 0);
        EXPECT_EQ(
            std::system(("test \"$(qpdf --show-npages '" + pdf.string() + "')\" = 2").c_str()), 0);
    }
#endif
}

TEST(PdfDocument, AFolderTheAnsiCodePageCannotSpell)
{
    // A user profile such as "Łukasz" on a Spanish PC: pages and the PDF
    // cross the seam in UTF-8.
    const core_test::PlatformJpeg codec;
    TempDir dir;
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Łukasz 東京");
    std::filesystem::create_directories(folder);
    const std::string bytes = page(codec, 100, 100, {90, false, 100});
    std::ofstream(folder / "im0000.jpg", std::ios::binary) << bytes;
    const auto utf8 = [](const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };

    writePdf({utf8(folder / "im0000.jpg")}, utf8(folder / "A17.pdf"), 100);

    const std::string text = fileText(folder / "A17.pdf");
    EXPECT_EQ(text.substr(0, 9), "%PDF-1.4\n");
    EXPECT_NE(text.find(bytes), std::string::npos);
}

TEST(PdfDocument, APageThatIsNoJpegLeavesNoFile)
{
    TempDir dir;
    const std::vector<std::string> pages{(dir.path() / "im0000.jpg").string(),
                                         (dir.path() / "missing.jpg").string()};
    std::ofstream(pages[0], std::ios::binary) << "not a jpeg";
    const auto pdf = dir.path() / "A17.pdf";
    EXPECT_THROW(writePdf(pages, pdf.string(), 300), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

} // namespace
