// The project's TWAIN client library driving libtwain_32.so and the test
// backend, as the application does: the DSM is found in its folder, the first
// source is opened and enabled without its window, and the pages arrive
// through the image events.
#include "tests/dsm/dsm_harness.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/fakes/test_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace dsmtest;

std::shared_ptr<fakes::LaidOutFolders> dsmFolder()
{
    auto folders = std::make_shared<fakes::LaidOutFolders>();
    folders->set(platform::FolderKind::Install,
                 std::filesystem::path(VELTOR_DSM_LIBRARY).parent_path().string() + "/");
    return folders;
}

// Scans with the library; the pages as `Image`s with three channels.
std::vector<Image> scanWithLibrary(fakes::TestManager& manager, std::uint8_t transferMode)
{
    EXPECT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    EXPECT_EQ(manager.SourceCount(), 2);
    manager.SetChosenIndex(0);
    twain::TTwainSource* source = manager.ChosenSource();
    if (!source)
        return {};
    source->TransferMode = transferMode;
    source->SetOpenDS(true);
    source->ShowUI = false;
    source->SetEnableDS(true);
    platform::WinMsg message{};
    EXPECT_TRUE(source->ProcessEvent(&message)); // MSG_XFERREADY: runs the whole transfer
    std::vector<Image> pages;
    for (const twain::DisplayBitmap& bitmap : manager.images) {
        Image page{bitmap.width, bitmap.height, 3, {}};
        for (std::uint32_t pixel : bitmap.pixels) {
            page.samples.push_back(static_cast<std::uint8_t>(pixel >> 16));
            page.samples.push_back(static_cast<std::uint8_t>(pixel >> 8));
            page.samples.push_back(static_cast<std::uint8_t>(pixel));
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

Image asRgb(const Image& image)
{
    if (image.channels == 3)
        return image;
    Image rgb{image.width, image.height, 3, {}};
    for (std::uint8_t v : image.samples)
        rgb.samples.insert(rgb.samples.end(), {v, v, v});
    return rgb;
}

struct LibraryCase
{
    const char* name;
    const char* mode;
    std::vector<std::string> testConf;
    std::uint8_t transferMode;
};

class TwainLibraryTest : public testing::TestWithParam<LibraryCase>
{
};

TEST_P(TwainLibraryTest, PagesMatchScanimage)
{
    const LibraryCase& c = GetParam();
    ScanSetup setup;
    setup.mode = c.mode;
    setup.testConf = c.testConf;
    VirtualScanner scanner(setup);
    const Image expected = asRgb(scanner.scanimage());

    fakes::TestManager manager(dsmFolder());
    const std::vector<Image> pages = scanWithLibrary(manager, c.transferMode);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, expected.width);
    EXPECT_EQ(pages[0].height, expected.height);
    EXPECT_TRUE(pages[0].samples == expected.samples);
    EXPECT_EQ(manager.journal.back(), "Initialize") << "the manager resets after the scan";
    EXPECT_NE(std::find(manager.journal.begin(), manager.journal.end(), "OnAcquireFinished 0"),
              manager.journal.end());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TwainLibraryTest,
    testing::Values(LibraryCase{"Rgb8Native", "Color", {}, twain::kTransferNative},
                    LibraryCase{"Rgb8Memory", "Color", {}, twain::kTransferMemory},
                    LibraryCase{"Gray16Native", "Gray", {"depth 16"}, twain::kTransferNative},
                    LibraryCase{"Gray1Memory", "Gray", {"depth 1"}, twain::kTransferMemory},
                    LibraryCase{"Gray1Native", "Gray", {"depth 1"}, twain::kTransferNative},
                    LibraryCase{
                        "ThreePassMemory", "Color", {"three-pass true"}, twain::kTransferMemory}),
    [](const testing::TestParamInfo<LibraryCase>& info) { return info.param.name; });

TEST(TwainLibraryFeeder, TenSheetsArriveAsTenPages)
{
    ScanSetup setup;
    setup.source = "Automatic Document Feeder";
    setup.resolution = 10;
    VirtualScanner scanner(setup);
    fakes::TestManager manager(dsmFolder());
    const std::vector<Image> pages = scanWithLibrary(manager, twain::kTransferNative);
    EXPECT_EQ(pages.size(), 10u);
    EXPECT_NE(std::find(manager.journal.begin(), manager.journal.end(), "OnAcquireFinished 0"),
              manager.journal.end());
}

} // namespace
