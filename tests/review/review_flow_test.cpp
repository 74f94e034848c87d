// Page review through the scan station, over real page files in a temporary
// session folder.
#include "app/core/imaging/jpeg_codec.h"
#include "app/core/imaging/rotation.h"
#include "tests/core/file_size_limit.h"
#include "tests/core/read_only_folder.h"
#include "tests/core/station_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using app::RgbImage;

namespace {

std::string nameOf(const std::string& path)
{
    return fs::path(path).filename().string();
}

// Four blocks of 16 x 16: red, green on top; blue, white below; with the
// left half repeated, so that the turn shows in the size too (48 x 32).
RgbImage quadrants()
{
    RgbImage wide{48, 32, {}};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const int qx = x < 16 ? x : x - 16;
            const bool right = qx >= 16, bottom = y >= 16;
            wide.rgb.push_back((!right && !bottom) || (right && bottom) ? 255 : 0);
            wide.rgb.push_back(right ? 255 : 0);
            wide.rgb.push_back(bottom ? 255 : 0);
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

[[maybe_unused]] std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReviewFlowTest : public core_test::StationFixture
{
protected:
    // Session A17 holding `count` pages (page i is 8 * (i + 1) columns wide).
    void makePages(int count) { open("A17", "http://127.0.0.1:1/up", count); }
    std::string page(int i) { return session().pages.at(std::size_t(i)); }
    void setCurrent(int index)
    {
        // The arrows are the way there.
        while (session().currentPage > index && session().currentPage > 0)
            station->SpeedButton1Click();
        while (session().currentPage < index)
            station->SpeedButton2Click();
        ASSERT_EQ(session().currentPage, index);
        view.log.clear();
    }
};

} // namespace

TEST(RotateQuarterTurn, TurnsAnticlockwise)
{
    // Rows "a b c" / "d e f" become "c f" / "b e" / "a d".
    RgbImage picture{3, 2, {}};
    for (unsigned char v : {'a', 'b', 'c', 'd', 'e', 'f'})
        picture.rgb.insert(picture.rgb.end(), {v, static_cast<unsigned char>(v + 1),
                                               static_cast<unsigned char>(v + 2)});
    const RgbImage turned = app::RotateQuarterTurn(picture);
    ASSERT_EQ(turned.width, 2);
    ASSERT_EQ(turned.height, 3);
    std::string reading;
    for (std::size_t i = 0; i < turned.rgb.size(); i += 3) {
        reading += static_cast<char>(turned.rgb[i]);
        EXPECT_EQ(turned.rgb[i + 1], turned.rgb[i] + 1) << "channels kept in order";
        EXPECT_EQ(turned.rgb[i + 2], turned.rgb[i] + 2);
    }
    EXPECT_EQ(reading, "cfbead");

    EXPECT_THROW(app::RotateQuarterTurn(RgbImage{3, 2, std::vector<unsigned char>(17)}),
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
        int shownWidth; // 0: the preview was not touched
    };
    const Case cases[] = {
        {0, false, 0, 0},
        {0, true, 1, 16},
        {2, false, 1, 16},
        {2, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << (c.forward ? " >>" : " <<"));
        setCurrent(c.from);
        c.forward ? station->SpeedButton2Click() : station->SpeedButton1Click();
        EXPECT_EQ(session().currentPage, c.to);
        EXPECT_EQ(view.log,
                  c.shownWidth == 0
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{"picture " + std::to_string(c.shownWidth) + "x8"});
    }
}

TEST_F(ReviewFlowTest, AnUnreadablePageFailsAfterTheIndexMoved)
{
    makePages(2);
    testing_support::writeText(page(1), "not");
    EXPECT_THROW(station->SpeedButton2Click(), std::runtime_error);
    EXPECT_EQ(session().currentPage, 1);
    EXPECT_EQ(station->busy(), app::Busy::Idle);
}

TEST_F(ReviewFlowTest, RotationRewritesTheCurrentPageTurnedAnticlockwise)
{
    makePages(2);
    app::writeFileAtomically(page(1), jpeg.encode(quadrants(), 90));
    setCurrent(1);
    const std::vector<std::string> before = session().pages;
    bool buttonsOffWhilePanelShown = false;
    view.whilePanelShown = [&] {
        // What the window handles while the panel is painted finds the
        // session rotating: a second turn, "Guardar >>" and "Escanear" do
        // nothing, and a close waits.
        EXPECT_EQ(station->busy(), app::Busy::Rotating);
        buttonsOffWhilePanelShown = !view.scanEnabled && !view.saveEnabled;
        station->ImageHolderClick();
        station->Button1Click();
        station->GoAcquireClick();
        station->FormClose();
    };

    station->ImageHolderClick();

    EXPECT_TRUE(buttonsOffWhilePanelShown);
    EXPECT_EQ(session().pages, before) << "same name, same place";
    const RgbImage turned = app::decodeFile(jpeg, page(1));
    ASSERT_EQ(turned.width, 32);
    ASSERT_EQ(turned.height, 48);
    // Source (48 x 32): columns 0-15 and 16-31 red/blue, 32-47 green/white.
    // Its top-right corner lands top-left, its top-left bottom-left.
    EXPECT_EQ(blockColour(turned, 0, 0), 0x00FF00u);
    EXPECT_EQ(blockColour(turned, 24, 0), 0xFFFFFFu);
    EXPECT_EQ(blockColour(turned, 0, 40), 0xFF0000u);
    EXPECT_EQ(blockColour(turned, 24, 40), 0x0000FFu);
    EXPECT_EQ(view.picture.width, 32) << "the preview shows the turned page";
    EXPECT_FALSE(view.panelVisible);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_EQ(view.count("scan off"), 1) << "the ignored clicks changed nothing";
    EXPECT_EQ(std::count_if(view.log.begin(), view.log.end(),
                            [](const std::string& s) { return s.rfind("progress", 0) == 0; }),
              0);

    // The close that waited runs once the page is written.
    EXPECT_TRUE(view.shown);
    loop.runPending();
    EXPECT_FALSE(view.shown);
    EXPECT_FALSE(fs::exists(folder("A17")));
}

// Windows has no per-process file size limit to stand for a full disk.
#ifndef _WIN32
TEST_F(ReviewFlowTest, AFailedRotationKeepsThePage)
{
    makePages(1);
    const std::vector<unsigned char> old = readBytes(page(0));
    {
        core_test::FileSizeLimit limit(64); // the rewritten page cannot be stored
        EXPECT_THROW(station->ImageHolderClick(), std::runtime_error);
    }
    EXPECT_EQ(readBytes(page(0)), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder("A17")), fs::directory_iterator()), 1)
        << "no temporary file left";
    EXPECT_FALSE(view.panelVisible);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_EQ(station->busy(), app::Busy::Idle);
}
#endif

TEST_F(ReviewFlowTest, RotationDoesNothingWhereThereIsNoPageToTurn)
{
    makePages(1);
    const std::string path = page(0);
    fs::remove(path); // the file went under the list
    bool panelShown = false;
    view.whilePanelShown = [&] { panelShown = true; };

    station->ImageHolderClick();

    EXPECT_TRUE(panelShown);
    EXPECT_FALSE(view.panelVisible);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_EQ(view.count("picture 8x8"), 0) << "the preview was not touched";
    EXPECT_EQ(station->busy(), app::Busy::Idle);
}

TEST_F(ReviewFlowTest, DeletionRemovesTheCurrentPageAndShowsItsNeighbour)
{
    struct Case
    {
        int count, current;
        std::vector<std::string> left;
        int newCurrent;
        int shownWidth; // 0: the preview is cleared
    };
    const Case cases[] = {
        {3, 1, {"im0000.jpg", "im0002.jpg"}, 1, 24},
        {3, 2, {"im0000.jpg", "im0001.jpg"}, 1, 16},
        {1, 0, {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " of " << c.count);
        fs::remove_all(folder("A17"));
        makePages(c.count);
        setCurrent(c.current);
        const std::string doomed = page(c.current);
        const int questionsBefore = view.questions;

        station->Image1Click();

        EXPECT_EQ(view.questions, questionsBefore + 1);
        EXPECT_FALSE(fs::exists(doomed));
        std::vector<std::string> left;
        for (const std::string& path : session().pages)
            left.push_back(nameOf(path));
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(session().currentPage, c.newCurrent);
        EXPECT_EQ(view.picture.width, c.shownWidth);
        EXPECT_EQ(view.trashVisible, c.count > 1);
        EXPECT_TRUE(view.saveEnabled) << "the buttons are not touched";
        EXPECT_EQ(station->busy(), app::Busy::Idle);
    }
}

TEST_F(ReviewFlowTest, DeletionAnsweredNoOrOfAFileAlreadyGone)
{
    makePages(2);
    view.answerYes = false;
    station->Image1Click();
    EXPECT_EQ(session().pages.size(), 2u);
    EXPECT_TRUE(fs::exists(page(0)));
    EXPECT_TRUE(view.log.empty()) << "the preview was not touched";

    view.answerYes = true;
    fs::remove(page(0));
    station->Image1Click();
    ASSERT_EQ(session().pages.size(), 1u);
    EXPECT_EQ(nameOf(page(0)), "im0001.jpg");
    EXPECT_EQ(view.picture.width, 16);
}

TEST_F(ReviewFlowTest, WhileTheQuestionIsOpenTheSessionIsBusy)
{
    makePages(2);
    bool scanned = false;
    view.whileAsked = [&] {
        EXPECT_EQ(station->busy(), app::Busy::Confirming);
        // A /scan waits for the answer; a click on the picture is ignored.
        station->gate().runWhenFree([&] { scanned = station->SessionWork("B2", "u"); });
        station->ImageHolderClick();
        loop.runPending();
        EXPECT_FALSE(scanned);
    };
    station->Image1Click();
    EXPECT_EQ(session().pages.size(), 1u) << "the page was deleted";
    EXPECT_FALSE(view.panelVisible);
    loop.runPending();
    EXPECT_TRUE(scanned);
    EXPECT_EQ(session().sessionId, "B2");
}

TEST_F(ReviewFlowTest, APageThatCannotBeDeletedStaysAndIsReported)
{
    makePages(2);
    const std::string kept = page(0);
    core_test::ReadOnlyFolder readOnly(folder("A17"));
    ASSERT_TRUE(readOnly.holds()) << "this file system cannot keep a folder from changing";
    try {
        station->Image1Click();
        ADD_FAILURE() << "the failure went unreported";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to delete " + kept + ": " + core_test::ReadOnlyFolder::refusal());
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(session().pages.size(), 2u);
    EXPECT_EQ(page(0), kept);
    EXPECT_EQ(station->busy(), app::Busy::Idle);
}
