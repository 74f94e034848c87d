// The Windows shell's own parts without a window: the event loop on the Win32
// message loop, the preview's scaling, and the title and error texts.
#include "app/win32/app_title.h"
#include "app/win32/preview_painter.h"
#include "app/win32/win32_event_loop.h"
#include "tests/windows/message_pump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using windows_test::pumpUntil;

class EventLoop : public ::testing::Test
{
protected:
    std::vector<std::string> errors;
    app::win32::Win32EventLoop loop{[this](const std::string& m) { errors.push_back(m); }};
};

TEST_F(EventLoop, JobsPostedFromAnyThreadRunOnThisOneInOrder)
{
    const DWORD mainThread = GetCurrentThreadId();
    std::vector<int> ran;
    std::vector<DWORD> threads;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                ran.push_back(i);
                threads.push_back(GetCurrentThreadId());
            });
    });
    other.join();
    EXPECT_TRUE(ran.empty()); // nothing runs before the loop turns
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 100; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[std::size_t(i)], i);
    for (DWORD thread : threads)
        EXPECT_EQ(thread, mainThread);
}

TEST_F(EventLoop, AThrowingJobGoesToTheErrorHandlerAndTheLoopGoesOn)
{
    bool after = false;
    loop.post([] { throw std::runtime_error("Disco lleno"); });
    loop.post([&] { after = true; });
    ASSERT_TRUE(pumpUntil([&] { return after; }));
    EXPECT_EQ(errors, std::vector<std::string>{"Disco lleno"});
}

TEST_F(EventLoop, ATimerFiresOnceAndAStoppedOneNever)
{
    int fired = 0, stoppedFired = 0;
    auto timer = loop.makeTimer([&] { ++fired; });
    auto stopped = loop.makeTimer([&] { ++stoppedFired; });
    timer->start(30ms);
    stopped->start(30ms);
    EXPECT_TRUE(timer->isActive());
    stopped->stop();
    EXPECT_FALSE(stopped->isActive());
    ASSERT_TRUE(pumpUntil([&] { return fired == 1; }));
    EXPECT_FALSE(timer->isActive());
    // A later timer that fires shows the first ones had their chance.
    bool later = false;
    auto marker = loop.makeTimer([&] { later = true; });
    marker->start(200ms);
    ASSERT_TRUE(pumpUntil([&] { return later; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(stoppedFired, 0);
}

TEST_F(EventLoop, ATimerCallbackThatThrowsIsReported)
{
    auto timer = loop.makeTimer([] { throw std::runtime_error("Sin papel"); });
    timer->start(10ms);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.front(), "Sin papel");
}

TEST(PreviewScaling, FitsKeepingTheAspectRatioAndCentres)
{
    struct Case
    {
        int width, height;
        RECT expected;
    };
    const RECT area{10, 20, 410, 320}; // 400 x 300
    for (const Case& c : {
             Case{800, 300, {10, 95, 410, 245}},  // wide: the width decides
             Case{100, 300, {160, 20, 260, 320}}, // tall: the height decides
             Case{40, 30, {10, 20, 410, 320}},    // small: enlarged to fill
             Case{0, 30, {0, 0, 0, 0}},           // no picture
         }) {
        const RECT r = app::win32::fitInto(area, c.width, c.height);
        EXPECT_EQ(r.left, c.expected.left) << c.width << "x" << c.height;
        EXPECT_EQ(r.top, c.expected.top) << c.width << "x" << c.height;
        EXPECT_EQ(r.right, c.expected.right) << c.width << "x" << c.height;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.width << "x" << c.height;
    }
}

TEST(PreviewScaling, AReducedCopyAveragesSoAThinLineStaysGrey)
{
    // White 6 x 6 with a black line one pixel wide in column 2: reduced to a
    // third, the column that held it is a light grey, not black and not gone.
    app::RgbImage page{6, 6, std::vector<unsigned char>(6 * 6 * 3, 255)};
    for (int y = 0; y < 6; ++y)
        for (int c = 0; c < 3; ++c)
            page.rgb[std::size_t((y * 6 + 2) * 3 + c)] = 0;
    const auto small = app::win32::reduced(app::win32::toDib(page), 2, 2);
    const int stride = 8; // 2 pixels of 3 bytes, padded to 4
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(small.bgr[std::size_t(y * stride + 0)], 170); // (255 + 255 + 0) / 3, rounded
        EXPECT_EQ(small.bgr[std::size_t(y * stride + 3)], 255);
    }
}

TEST(PreviewScaling, TheDibIsBlueFirst)
{
    const app::RgbImage page{1, 1, {10, 20, 30}};
    const auto dib = app::win32::toDib(page);
    ASSERT_EQ(dib.bgr.size(), 4u); // one row, padded to 4 bytes
    EXPECT_EQ(dib.bgr[0], 30);
    EXPECT_EQ(dib.bgr[1], 20);
    EXPECT_EQ(dib.bgr[2], 10);
}

TEST(ApplicationTexts, TitleFromTheProgramFileAndTheErrorBoxText)
{
    using app::win32::applicationTitleFromPath;
    EXPECT_EQ(applicationTitleFromPath(L"C:\\Program Files\\x\\ZozaVozu.Beta.exe"), L"Zozavozu");
    EXPECT_EQ(applicationTitleFromPath(L"C:\\Veltor\\VeltorScanner.exe"), L"Veltorscanner");
    EXPECT_EQ(applicationTitleFromPath(L"VELTOR"), L"Veltor");
    using app::win32::errorBoxText;
    EXPECT_EQ(errorBoxText(L"Unable to write to C:\\x.ini"), L"Unable to write to C:\\x.ini.");
    EXPECT_EQ(errorBoxText(L"Ya termina."), L"Ya termina.");
    EXPECT_EQ(errorBoxText(L"¿Qué?"), L"¿Qué?.");                // "?" comes after "."
    EXPECT_EQ(errorBoxText(L"(puerto 8090)"), L"(puerto 8090)"); // ")" comes before it
    EXPECT_EQ(errorBoxText(L""), L"");
}

} // namespace
