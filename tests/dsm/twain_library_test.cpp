// The project's TWAIN client library driving libtwain_32.so and the test
// backend, as the application does: the DSM is found in its folder, the first
// source is opened and enabled without its window, and the pages arrive
// through the image events.
#include "app/core/station/scan_negotiation.h"
#include "tests/dsm/dsm_harness.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/fakes/test_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace dsmtest;

// Gives the manager an Install folder that holds the TWAIN library, which is where LoadDSM finds
// it. parent_path() drops both the file name and the separator before it, so the slash is put
// back: "/b/dsm/libtwain_32.so" becomes "/b/dsm/".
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
    // The calls follow the TWAIN states upward: load the DSM, open it, pick a source, open that
    // source, enable it. Each step relies on the one before, so they cannot be reordered.
    EXPECT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    EXPECT_EQ(manager.SourceCount(), 2);
    manager.SetChosenIndex(0);
    twain::TTwainSource* source = manager.ChosenSource();
    // Without a source the list stays empty, so the caller's check on the page count fails and
    // nothing dereferences null.
    if (!source)
        return {};
    // Set before the source is opened and enabled, so that the choice between native and memory
    // transfer is in place when ProcessEvent runs the scan.
    source->TransferMode = transferMode;
    source->SetOpenDS(true);
    source->ShowUI = false;
    source->SetEnableDS(true);
    // The zeroed message stands for no real window event. It only gives the source an occasion to
    // report that it is ready, and the one call brings all the pages, ten of them in the feeder
    // test.
    platform::WinMsg message{};
    EXPECT_TRUE(source->ProcessEvent(&message)); // MSG_XFERREADY: runs the whole transfer
    std::vector<Image> pages;
    for (const twain::DisplayBitmap& bitmap : manager.images) {
        Image page{bitmap.width, bitmap.height, 3, {}};
        // A pixel is one packed number with red in bits 16 to 23, green in 8 to 15 and blue in 0
        // to 7; the casts drop whatever lies above. 0x00112233 gives the samples 0x11, 0x22, 0x33,
        // the order in which the expected image has them.
        for (std::uint32_t pixel : bitmap.pixels) {
            page.samples.push_back(static_cast<std::uint8_t>(pixel >> 16));
            page.samples.push_back(static_cast<std::uint8_t>(pixel >> 8));
            page.samples.push_back(static_cast<std::uint8_t>(pixel));
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

// Repeats each grey sample for red, green and blue, so that a grey reference can be compared with
// the library's pages: samples 10, 200 become 10, 10, 10, 200, 200, 200. An image without three
// channels is taken to have one.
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
    // Settings for the test backend, such as "depth 16"; an empty list leaves its defaults.
    std::vector<std::string> testConf;
    std::uint8_t transferMode;
};

class TwainLibraryTest : public testing::TestWithParam<LibraryCase>
{
};

// Scans the same virtual scanner twice, first with scanimage for the reference and then through
// the library, and expects identical samples whichever transfer mode carried them.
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
    // Asserted, not merely expected, because pages[0] is read below.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, expected.width);
    EXPECT_EQ(pages[0].height, expected.height);
    // Compared as a bool, so a mismatch does not print the samples.
    EXPECT_TRUE(pages[0].samples == expected.samples);
    // "Initialize" has to be the last entry, so the end of the acquisition is searched for
    // anywhere in the journal.
    EXPECT_EQ(manager.journal.back(), "Initialize") << "the manager resets after the scan";
    EXPECT_NE(std::find(manager.journal.begin(), manager.journal.end(), "OnAcquireFinished 0"),
              manager.journal.end());
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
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

// One scan empties the feeder: a single ProcessEvent has to deliver every sheet. The low
// resolution of 10 dpi keeps the ten pages small.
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

// Scan settings a web page asks for, negotiated by the application's code
// with our DSM over the capabilities, and the pages they give.
struct SettingsCase
{
    const char* name;
    app::ScanOptions asked;
    // What the negotiation must report. An empty field means that the setting was not asked for or
    // could not be met, like the A4 paper below.
    app::AppliedSettings applied;
    std::size_t pages;
    bool gray;
    // Checked on the pages even when no resolution was asked for; the scanner's own 25 dpi is then
    // expected.
    int dotsPerInch;
};

void PrintTo(const SettingsCase& c, std::ostream* out)
{
    *out << c.name;
}

class NegotiatedSettings : public testing::TestWithParam<SettingsCase>
{
};

TEST_P(NegotiatedSettings, TheSourceTakesThemAndThePagesShowThem)
{
    const SettingsCase& c = GetParam();
    ScanSetup setup; // colour at 25 dpi from the flatbed, as sources.ini keeps them
    // No case asks for 25 dpi, so a resolution that was never applied shows up on the pages.
    setup.resolution = 25;
    VirtualScanner scanner(setup);
    fakes::TestManager manager(dsmFolder());
    ASSERT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    manager.SetChosenIndex(0);
    twain::TTwainSource* source = manager.ChosenSource();
    ASSERT_NE(source, nullptr);
    source->SetOpenDS(true);

    // Negotiated while the source is open but not yet enabled, the state in which TWAIN lets an
    // application set capabilities.
    EXPECT_EQ(app::capture::negotiateScanSettings(*source, c.asked), c.applied);

    source->ShowUI = false;
    source->SetEnableDS(true);
    platform::WinMsg message{};
    ASSERT_TRUE(source->ProcessEvent(&message));
    ASSERT_EQ(manager.images.size(), c.pages);
    for (const twain::DisplayBitmap& page : manager.images) {
        EXPECT_EQ(page.gray, c.gray);
        EXPECT_EQ(page.dotsPerInch, c.dotsPerInch);
    }
}

// An empty argument leaves that setting out of the request; paper may be omitted altogether.
app::ScanOptions asking(std::optional<int> resolution, std::optional<app::ColourMode> mode,
                        std::optional<app::PaperSource> source,
                        std::optional<app::Paper> paper = std::nullopt)
{
    app::ScanOptions options;
    options.resolution = resolution;
    options.mode = mode;
    options.source = source;
    options.paper = paper;
    return options;
}

using app::ColourMode;
using app::PaperSource;

// Each case lists the request, the settings reported back, then page count, greyness and
// resolution. In NearestResolution 149 is asked, 150 is reported and the page has 150 dpi, while
// mode and source stay empty because nobody asked for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiatedSettings,
    testing::Values(SettingsCase{"GreyFeeder150",
                                 asking(150, ColourMode::Gray, PaperSource::Feeder),
                                 {150, ColourMode::Gray, PaperSource::Feeder, std::nullopt},
                                 10,
                                 true,
                                 150},
                    // The test device scans no line art: grey is the nearest mode it has.
                    SettingsCase{"BlackAndWhiteTakesGrey",
                                 asking(100, ColourMode::BlackWhite, PaperSource::Flatbed),
                                 {100, ColourMode::Gray, PaperSource::Flatbed, std::nullopt},
                                 1,
                                 true,
                                 100},
                    // 149 dpi is not among the device's resolutions: the nearest is taken.
                    SettingsCase{"NearestResolution",
                                 asking(149, std::nullopt, std::nullopt),
                                 {150, std::nullopt, std::nullopt, std::nullopt},
                                 1,
                                 false,
                                 150},
                    // The test device's 200 x 200 mm area holds no A4 sheet: its whole area stays.
                    SettingsCase{
                        "PaperItDoesNotHave",
                        asking(std::nullopt, ColourMode::Colour, std::nullopt, app::Paper::A4),
                        {std::nullopt, ColourMode::Colour, std::nullopt, std::nullopt},
                        1,
                        false,
                        25}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

} // namespace
