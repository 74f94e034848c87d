// Page review over real page files in a temporary session folder.
#include "app/review/review_flow.h"
#include "app/review/rotation.h"
#include "tests/capture/recording_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;
using app::jpeg::RgbImage;
using app::review::ReviewFlow;
using testwin::RecordingWindow;

namespace {

std::string nameOf(const std::string& path)
{
    return fs::path(path).filename().string();
}

// Four blocks of 16 x 16: red, green on top; blue, white below.
RgbImage quadrants()
{
    RgbImage image{32, 32, std::vector<unsigned char>(32 * 32 * 3)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            unsigned char* px = &image.rgb[(y * 32 + x) * 3];
            const bool right = x >= 16, bottom = y >= 16;
            px[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
            px[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
            px[2] = bottom ? 255 : 0;
        }
    // A wider picture, so that the turn shows in the size too.
    RgbImage wide{48, 32, {}};
    for (int y = 0; y < 32; ++y) {
        const auto row = image.rgb.begin() + y * 32 * 3;
        wide.rgb.insert(wide.rgb.end(), row, row + 16 * 3);
        wide.rgb.insert(wide.rgb.end(), row, row + 32 * 3);
    }
    return wide;
}

// The colour in the middle of the 8 x 8 block at (x, y), as 0xRRGGBB rounded to
// full or no intensity per channel (JPEG moves values a little).
unsigned blockColour(const RgbImage& image, int x, int y)
{
    const unsigned char* px = &image.rgb[((y + 4) * image.width + (x + 4)) * 3];
    unsigned colour = 0;
    for (int c = 0; c < 3; ++c)
        colour = colour << 8 | (px[c] > 127 ? 0xFF : 0);
    return colour;
}

class ReviewFlowTest : public testing::Test
{
protected:
    // A session holding `count` pages of different sizes (page i is i + 1 columns wide).
    void makePages(int count)
    {
        ASSERT_TRUE(window.store.OpenSession("A17", ""));
        for (int i = 0; i < count; ++i) {
            const std::string path = window.store.takeNextPagePath();
            testwin::writeFile(path,
                               app::jpeg::encode(testwin::solid(8 * (i + 1), 8, 40, 80, 120)));
        }
        window.store.ReloadPages();
        ASSERT_EQ(window.store.pages.size(), std::size_t(count));
        window.log.clear();
    }
    std::string page(int i) { return window.store.pages.at(std::size_t(i)); }

    RecordingWindow window;
    ReviewFlow flow{window};
};

} // namespace

TEST(RotateQuarterTurn, TurnsAnticlockwise)
{
    // Rows "a b c" / "d e f" become "c f" / "b e" / "a d".
    RgbImage picture{3, 2, {}};
    for (unsigned char v : {'a', 'b', 'c', 'd', 'e', 'f'})
        picture.rgb.insert(picture.rgb.end(), {v, static_cast<unsigned char>(v + 1),
                                               static_cast<unsigned char>(v + 2)});
    const RgbImage turned = app::review::RotateQuarterTurn(picture);
    ASSERT_EQ(turned.width, 2);
    ASSERT_EQ(turned.height, 3);
    std::string reading;
    for (std::size_t i = 0; i < turned.rgb.size(); i += 3) {
        reading += static_cast<char>(turned.rgb[i]);
        EXPECT_EQ(turned.rgb[i + 1], turned.rgb[i] + 1) << "channels kept in order";
        EXPECT_EQ(turned.rgb[i + 2], turned.rgb[i] + 2);
    }
    EXPECT_EQ(reading, "cfbead");

    EXPECT_THROW(app::review::RotateQuarterTurn(RgbImage{3, 2, std::vector<unsigned char>(17)}),
                 std::invalid_argument);
}

TEST_F(ReviewFlowTest, ArrowsMoveWithoutWrappingAround)
{
    makePages(3);
    struct Case
    {
        int from;
        bool forward;
        int to;
        const char* shown; // empty: the preview was not touched
    };
    const Case cases[] = {
        {0, false, 0, ""},           {0, true, 1, "im0001.jpg"},
        {2, false, 1, "im0001.jpg"}, {2, true, 2, ""},
        {-1, true, 0, "im0000.jpg"}, {7, false, 2, "im0002.jpg"}, // an index beyond a shrunken list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.forward ? " >>" : " <<"));
        window.store.currentPage = c.from;
        window.log.clear();
        c.forward ? flow.SpeedButton2Click() : flow.SpeedButton1Click();
        EXPECT_EQ(window.store.currentPage, c.to);
        EXPECT_EQ(window.log, std::string(c.shown).empty()
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{std::string("show ") + c.shown});
    }
}

TEST_F(ReviewFlowTest, AnUnreadablePageFailsAfterTheIndexMoved)
{
    makePages(2);
    testwin::writeFile(page(1), {'n', 'o', 't'});
    window.store.currentPage = 0;
    EXPECT_THROW(flow.SpeedButton2Click(), std::runtime_error);
    EXPECT_EQ(window.store.currentPage, 1);
    EXPECT_FALSE(window.handlerGate.busy());
}

TEST_F(ReviewFlowTest, RotationRewritesTheCurrentPageTurnedAnticlockwise)
{
    makePages(2);
    testwin::writeFile(page(1), app::jpeg::encode(quadrants()));
    window.store.currentPage = 1;
    const std::vector<std::string> before = window.store.pages;
    bool buttonsOffWhilePanelShown = false;
    window.whilePanelShown = [&] {
        // A second click while the page is being turned is ignored.
        flow.ImageHolderClick();
        buttonsOffWhilePanelShown = true;
    };
    window.scanEnabled = window.saveEnabled = true;

    flow.ImageHolderClick();

    EXPECT_TRUE(buttonsOffWhilePanelShown);
    EXPECT_EQ(window.store.pages, before) << "same name, same place";
    const RgbImage turned = app::jpeg::decodeFile(page(1));
    ASSERT_EQ(turned.width, 32);
    ASSERT_EQ(turned.height, 48);
    // Source (48 x 32): columns 0-15 and 16-31 red/blue, 32-47 green/white.
    // Its top-right corner lands top-left, its top-left bottom-left.
    EXPECT_EQ(blockColour(turned, 0, 0), 0x00FF00u);
    EXPECT_EQ(blockColour(turned, 24, 0), 0xFFFFFFu);
    EXPECT_EQ(blockColour(turned, 0, 40), 0xFF0000u);
    EXPECT_EQ(blockColour(turned, 24, 40), 0x0000FFu);
    EXPECT_EQ(window.shown, page(1));
    EXPECT_EQ(window.shownImage.width, 32) << "the preview shows the turned page";
    EXPECT_FALSE(window.panelVisible);
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_TRUE(window.saveEnabled);
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "scan off"), 1)
        << "the ignored click changed nothing";
}

TEST_F(ReviewFlowTest, AFailedRotationKeepsThePage)
{
    makePages(1);
    const std::vector<unsigned char> old = testwin::readFile(page(0));
    {
        testwin::FileSizeLimit limit(64); // the rewritten page cannot be stored
        EXPECT_THROW(flow.ImageHolderClick(), std::runtime_error);
    }
    EXPECT_EQ(testwin::readFile(page(0)), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(window.store.sessionFolder()),
                            fs::directory_iterator()),
              1)
        << "no temporary file left";
    EXPECT_FALSE(window.panelVisible);
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_TRUE(window.saveEnabled);
    EXPECT_FALSE(window.handlerGate.busy());
}

TEST_F(ReviewFlowTest, RotationDoesNothingWhereThereIsNoPageToTurn)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingWindow&)> arrange;
        bool otherHandlerRuns; // an upload holds the gate
        bool panelShown;
    };
    const auto nothing = [](RecordingWindow&) {};
    const Case cases[] = {
        {"page file gone", [](RecordingWindow& w) { fs::remove(w.store.pages[0]); }, false, true},
        {"no current page", [](RecordingWindow& w) { w.store.currentPage = -1; }, false, false},
        {"empty list", [](RecordingWindow& w) { w.store.pages.clear(); }, false, false},
        {"scan under way", [](RecordingWindow& w) { w.scanning = true; }, false, false},
        {"upload under way", nothing, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindow window;
        ReviewFlow flow(window);
        ASSERT_TRUE(window.store.OpenSession("A17", ""));
        const std::string path = window.store.takeNextPagePath();
        testwin::writeFile(path, app::jpeg::encode(testwin::solid(16, 8, 1, 2, 3)));
        window.store.ReloadPages();
        const std::string shownBefore = window.shown;
        bool panelShown = false;
        window.whilePanelShown = [&] { panelShown = true; };
        std::optional<app::HandlerGate::Scope> upload;
        if (c.otherHandlerRuns)
            upload.emplace(window.handlerGate);
        c.arrange(window);
        window.scanEnabled = window.saveEnabled = true;

        flow.ImageHolderClick();

        EXPECT_EQ(panelShown, c.panelShown);
        EXPECT_FALSE(window.panelVisible);
        EXPECT_TRUE(window.scanEnabled);
        EXPECT_TRUE(window.saveEnabled);
        EXPECT_EQ(window.shown, shownBefore);
        if (fs::exists(path)) {
            EXPECT_EQ(app::jpeg::decodeFile(path).width, 16) << "not turned";
        }
    }
}

TEST_F(ReviewFlowTest, DeletionRemovesTheCurrentPageAndShowsItsNeighbour)
{
    struct Case
    {
        int count, current;
        std::vector<std::string> left;
        int newCurrent;
        const char* shown; // empty: the preview is cleared
    };
    const Case cases[] = {
        {3, 1, {"im0000.jpg", "im0002.jpg"}, 1, "im0002.jpg"},
        {3, 2, {"im0000.jpg", "im0001.jpg"}, 1, "im0001.jpg"},
        {1, 0, {}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " of " << c.count);
        RecordingWindow window;
        ReviewFlow flow(window);
        ASSERT_TRUE(window.store.OpenSession("A17", ""));
        for (int i = 0; i < c.count; ++i)
            testwin::writeFile(window.store.takeNextPagePath(),
                               app::jpeg::encode(testwin::solid(8, 8, 9, 9, 9)));
        const int counter = window.store.pageCounter;
        window.store.ReloadPages();
        window.store.currentPage = c.current;
        const std::string doomed = window.store.pages[std::size_t(c.current)];
        window.saveEnabled = true;

        flow.Image1Click();

        EXPECT_EQ(window.questions, 1);
        EXPECT_FALSE(fs::exists(doomed));
        std::vector<std::string> left;
        for (const std::string& path : window.store.pages)
            left.push_back(nameOf(path));
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(window.store.currentPage, c.newCurrent);
        EXPECT_EQ(nameOf(window.shown), c.shown);
        EXPECT_EQ(window.trashVisible, c.count > 1);
        EXPECT_TRUE(window.saveEnabled) << "the buttons are not touched";
        EXPECT_EQ(window.store.pageCounter, counter) << "a deleted number is not given again";
    }
}

TEST_F(ReviewFlowTest, DeletionAnsweredNoOrOfAFileAlreadyGone)
{
    makePages(2);
    window.store.currentPage = 0;
    window.answerYes = false;
    flow.Image1Click();
    EXPECT_EQ(window.store.pages.size(), 2u);
    EXPECT_TRUE(fs::exists(page(0)));
    EXPECT_TRUE(window.log.empty()) << "the preview was not touched";

    window.answerYes = true;
    fs::remove(page(0));
    flow.Image1Click();
    ASSERT_EQ(window.store.pages.size(), 1u);
    EXPECT_EQ(nameOf(page(0)), "im0001.jpg");
    EXPECT_EQ(nameOf(window.shown), "im0001.jpg");
}

TEST_F(ReviewFlowTest, DeletionWaitsForAScanOrAnotherHandler)
{
    makePages(1);
    window.scanning = true;
    flow.Image1Click();
    window.scanning = false;
    {
        auto upload = window.handlerGate.enter();
        flow.Image1Click();
    }
    EXPECT_EQ(window.questions, 0);
    EXPECT_EQ(window.store.pages.size(), 1u);
    EXPECT_TRUE(fs::exists(page(0)));
}
