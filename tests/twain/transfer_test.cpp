// The transfer loop in native mode against the scripted DSM: the triplets the
// source sees, the events in between, and how each run ends.
#include "tests/twain/acquisition_fixture.h"
#include "tests/twain/dib_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fakes::DsmScript;
using testing_support::Acquisition;
using testing_support::buildDib;
using testing_support::CapturingManager;
using testing_support::nativeImage;
namespace trip = fakes::trip;

// A 2x1 24-bit page: left pixel 0x030201, right 0x060504.
std::vector<std::uint8_t> page()
{
    return buildDib({.width = 2, .height = 1, .bits = 24, .rows = {{1, 2, 3, 4, 5, 6}}});
}

void queuePages(DsmScript& script, int count)
{
    for (int i = 0; i < count; ++i)
        script.queue(trip::NativeXfer, nativeImage(page()));
}

struct LoopCase
{
    const char* name;
    std::function<void(DsmScript&, CapturingManager&)> setup;
    std::vector<std::string> expected;
    std::size_t images;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class NativeLoop : public Acquisition, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(NativeLoop, SendsTheTripletsInOrderAndResets)
{
    GetParam().setup(script(), manager);
    transfer();
    EXPECT_EQ(sequence(), GetParam().expected);
    EXPECT_EQ(manager.images.size(), GetParam().images);
    // The reset left a loaded, open DSM with fresh, closed source objects.
    EXPECT_TRUE(manager.IsDSMOpen());
    ASSERT_EQ(manager.SourceCount(), 1);
    EXPECT_FALSE(manager.SourceAt(0)->IsOpen());
}

void cancelInHandler(CapturingManager& manager)
{
    manager.onImage = [](twain::TCustomTwainManager*, int, const twain::DisplayBitmap&,
                         bool& cancel) { cancel = true; };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeLoop,
    ::testing::Values(
        LoopCase{"ThreePages",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 3;
                     queuePages(s, 3);
                 },
                 {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "IMAGENATIVEXFER",
                  "DoImageAcquired 0", "ENDXFER", "IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER",
                  "DISABLEDS", "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"},
                 3},
        LoopCase{"CancelInTheSource",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 3;
                     s.queue(trip::NativeXfer, TWRC_CANCEL);
                 },
                 {"IMAGENATIVEXFER", "OnAcquireCancelled 0", "DISABLEDS", "OnSourceDisabled 0",
                  "OnAcquireFinished 0 cancelled", "CLOSEDS"},
                 0},
        LoopCase{"ApplicationCancelsWithPagesPending",
                 [](DsmScript& s, CapturingManager& m) {
                     s.pending = 3;
                     queuePages(s, 3);
                     cancelInHandler(m);
                 },
                 {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "RESET", "DISABLEDS",
                  "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"},
                 1},
        LoopCase{"ApplicationCancelsOnTheLastPage",
                 [](DsmScript& s, CapturingManager& m) {
                     s.pending = 1;
                     queuePages(s, 1);
                     cancelInHandler(m);
                 },
                 {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "DISABLEDS",
                  "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"},
                 1},
        LoopCase{"ResetFailsSoTheNextImageComes",
                 [](DsmScript& s, CapturingManager& m) {
                     s.pending = 3;
                     queuePages(s, 2);
                     s.queue(trip::ResetXfers, TWRC_FAILURE);
                     cancelInHandler(m);
                 },
                 {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "RESET", "IMAGENATIVEXFER",
                  "DoImageAcquired 0", "ENDXFER", "RESET", "DISABLEDS", "OnSourceDisabled 0",
                  "OnAcquireFinished 0 cancelled", "CLOSEDS"},
                 2},
        LoopCase{"FailedTransferGoesOn",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 2;
                     s.conditionCode = TWCC_PAPERJAM;
                     s.queue(trip::NativeXfer, TWRC_FAILURE);
                     queuePages(s, 1);
                 },
                 {"IMAGENATIVEXFER", "STATUS", "OnAcquireFailed 0 1 20", "ENDXFER",
                  "IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "DISABLEDS",
                  "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"},
                 1},
        LoopCase{"FailedTransferWithoutHandlerAsksNoStatus",
                 [](DsmScript& s, CapturingManager& m) {
                     s.pending = 1;
                     s.queue(trip::NativeXfer, TWRC_FAILURE);
                     m.OnAcquireFailed = nullptr;
                 },
                 {"IMAGENATIVEXFER", "ENDXFER", "DISABLEDS", "OnSourceDisabled 0",
                  "OnAcquireFinished 0", "CLOSEDS"},
                 0},
        LoopCase{"SuccessInsteadOfDoneIsAFailure",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 1;
                     s.queue(trip::NativeXfer, TWRC_SUCCESS);
                 },
                 {"IMAGENATIVEXFER", "STATUS", "OnAcquireFailed 0 0 0", "ENDXFER", "DISABLEDS",
                  "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"},
                 0},
        LoopCase{"UnknownCountGoesOn",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 0xFFFF;
                     queuePages(s, 2);
                     s.queue(trip::NativeXfer, TWRC_CANCEL);
                 },
                 {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "IMAGENATIVEXFER",
                  "DoImageAcquired 0", "ENDXFER", "IMAGENATIVEXFER", "OnAcquireCancelled 0",
                  "DISABLEDS", "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"},
                 2},
        LoopCase{"FailingEndXferEndsTheLoop",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 5;
                     queuePages(s, 1);
                     s.queue(trip::EndXfer, TWRC_FAILURE);
                 },
                 {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "DISABLEDS",
                  "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"},
                 1},
        LoopCase{"DibTooSmallForItsRowsIsAFailedImage",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 2;
                     auto broken = page();
                     broken.pop_back();
                     s.queue(trip::NativeXfer, nativeImage(broken));
                     queuePages(s, 1);
                 },
                 {"IMAGENATIVEXFER", "OnAcquireFailed 0 1 10", "ENDXFER", "IMAGENATIVEXFER",
                  "DoImageAcquired 0", "ENDXFER", "DISABLEDS", "OnSourceDisabled 0",
                  "OnAcquireFinished 0", "CLOSEDS"},
                 1},
        LoopCase{"DoneWithoutAHandleIsAFailedImage",
                 [](DsmScript& s, CapturingManager&) {
                     s.pending = 1;
                     s.queue(trip::NativeXfer, TWRC_XFERDONE);
                 },
                 {"IMAGENATIVEXFER", "OnAcquireFailed 0 1 10", "ENDXFER", "DISABLEDS",
                  "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An application that draws its pages itself gets each native page undrawn,
// never as a display bitmap; a page it keeps outlives the transfer loop, and a
// DIB that cannot be drawn fails its image as before (TWCC_BADVALUE, 10).
TEST_F(Acquisition, WithADibHandlerNativePagesArriveUndrawn)
{
    script().pending = 3;
    queuePages(script(), 1);
    script().queue(trip::NativeXfer, nativeImage(std::vector<std::uint8_t>(8, 0)));
    queuePages(script(), 1);
    std::vector<twain::DibPage> kept;
    manager.OnDibAcquired = [&](twain::TCustomTwainManager*, int index, twain::DibPage& dib,
                                bool&) {
        manager.note("OnDibAcquired " + std::to_string(index));
        kept.push_back(std::move(dib));
    };
    transfer();

    EXPECT_EQ(sequence(), (std::vector<std::string>{"IMAGENATIVEXFER", "OnDibAcquired 0", "ENDXFER",
                                                    "IMAGENATIVEXFER", "OnAcquireFailed 0 1 10",
                                                    "ENDXFER", "IMAGENATIVEXFER", "OnDibAcquired 0",
                                                    "ENDXFER", "DISABLEDS", "OnSourceDisabled 0",
                                                    "OnAcquireFinished 0", "CLOSEDS"}));
    EXPECT_TRUE(manager.images.empty());
    ASSERT_EQ(kept.size(), 2u);
    for (const twain::DibPage& dib : kept) {
        ASSERT_TRUE(dib.valid());
        std::vector<std::uint32_t> row(2);
        dib.drawRows(0, 1, row.data());
        EXPECT_EQ(row, (std::vector<std::uint32_t>{0xFF030201, 0xFF060504}));
    }
}

TEST_F(Acquisition, NativePageArrivesAsDisplayBitmap)
{
    script().pending = 1;
    queuePages(script(), 1);
    transfer();
    ASSERT_EQ(manager.images.size(), 1u);
    EXPECT_EQ(manager.images[0].width, 2);
    EXPECT_EQ(manager.images[0].height, 1);
    EXPECT_EQ(manager.images[0].pixels, (std::vector<std::uint32_t>{0xFF030201, 0xFF060504}));
    // The request carried a handle set to 0.
    const auto calls = script().callsOf(trip::NativeXfer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].record<TW_HANDLE>(), nullptr);
}

// The pixel storage the application hands back is what the next page is
// drawn into, when it can hold that page.
TEST_F(Acquisition, ANativePageIsDrawnIntoStorageHandedBack)
{
    script().pending = 3;
    queuePages(script(), 3);
    std::vector<const std::uint32_t*> drawnInto;
    const std::uint32_t* large = nullptr;
    const std::uint32_t* tooSmall = nullptr;
    manager.onImage = [&](twain::TCustomTwainManager*, int, const twain::DisplayBitmap& image,
                          bool&) {
        drawnInto.push_back(image.pixels.data());
        std::vector<std::uint32_t> storage(drawnInto.size() == 1 ? 64 : 1, 0xDEADBEEF);
        (drawnInto.size() == 1 ? large : tooSmall) = storage.data();
        manager.ReturnPagePixels(std::move(storage));
    };
    transfer();

    ASSERT_EQ(drawnInto.size(), 3u);
    EXPECT_EQ(drawnInto[1], large);
    EXPECT_NE(drawnInto[2], tooSmall);
    for (const twain::DisplayBitmap& image : manager.images)
        EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0xFF030201, 0xFF060504}));
}

TEST_F(Acquisition, OnePageThenDisableFinishAndResetInThatOrder)
{
    script().pending = 1;
    queuePages(script(), 1);
    transfer();
    const auto& j = manager.journal;
    auto at = [&](const std::string& entry) {
        return std::find(j.begin(), j.end(), entry) - j.begin();
    };
    EXPECT_LT(at("DoImageAcquired 0"), at("DISABLEDS"));
    EXPECT_LT(at("DISABLEDS"), at("OnAcquireFinished 0"));
    EXPECT_LT(at("OnAcquireFinished 0"), at("Finalize"));
    EXPECT_LT(at("Finalize"), at("CLOSEDS"));
    EXPECT_LT(at("CLOSEDS"), std::ptrdiff_t(j.size()));
}

TEST_F(Acquisition, UnknownTransferModeFailsEachImageWithoutARequest)
{
    source->TransferMode = 7;
    script().pending = 2;
    transfer();
    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"STATUS", "OnAcquireFailed 0 1 0", "ENDXFER", "STATUS",
                                        "OnAcquireFailed 0 1 0", "ENDXFER", "DISABLEDS",
                                        "OnSourceDisabled 0", "OnAcquireFinished 0", "CLOSEDS"}));
}

// A handler that throws: the page's DIB is freed (the leak checker watches),
// the rest is dropped, the source disabled, the end reported as cancelled,
// the manager reset; then the error reaches the caller.
struct ThrowCase
{
    const char* name;
    std::function<void(DsmScript&, CapturingManager&)> setup;
    std::vector<std::string> expected;
};

void PrintTo(const ThrowCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandlerThrows : public Acquisition, public ::testing::WithParamInterface<ThrowCase>
{
};

TEST_P(HandlerThrows, EndsTheAcquisitionThenPassesTheError)
{
    GetParam().setup(script(), manager);
    script().notifications = {MSG_XFERREADY};
    platform::WinMsg message{};
    EXPECT_THROW(source->ProcessEvent(&message), std::runtime_error);
    source = nullptr;
    EXPECT_EQ(sequence(), GetParam().expected);
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_EQ(manager.SourceCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerThrows,
    ::testing::Values(
        ThrowCase{"ImageWithPagesPending",
                  [](DsmScript& s, CapturingManager& m) {
                      s.pending = 3;
                      queuePages(s, 3);
                      m.onImage = [](auto*, int, const auto&, bool&) {
                          throw std::runtime_error("disk full");
                      };
                  },
                  {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "RESET", "DISABLEDS",
                   "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"}},
        ThrowCase{"ImageOnTheLastPage",
                  [](DsmScript& s, CapturingManager& m) {
                      s.pending = 1;
                      queuePages(s, 1);
                      m.onImage = [](auto*, int, const auto&, bool&) {
                          throw std::runtime_error("disk full");
                      };
                  },
                  {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "DISABLEDS",
                   "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"}},
        ThrowCase{"AcquireFailed",
                  [](DsmScript& s, CapturingManager& m) {
                      s.pending = 2;
                      s.queue(trip::NativeXfer, TWRC_FAILURE);
                      m.OnAcquireFailed = [](auto*, int, TW_UINT16, TW_UINT16) {
                          throw std::runtime_error("shown");
                      };
                  },
                  {"IMAGENATIVEXFER", "STATUS", "ENDXFER", "RESET", "DISABLEDS",
                   "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"}},
        ThrowCase{"AcquireCancelled",
                  [](DsmScript& s, CapturingManager& m) {
                      s.pending = 2;
                      s.queue(trip::NativeXfer, TWRC_CANCEL);
                      m.OnAcquireCancelled = [](auto*, int) { throw std::runtime_error("x"); };
                  },
                  {"IMAGENATIVEXFER", "DISABLEDS", "OnSourceDisabled 0",
                   "OnAcquireFinished 0 cancelled", "CLOSEDS"}},
        ThrowCase{"AcquireFinishedStillResets",
                  [](DsmScript& s, CapturingManager& m) {
                      s.pending = 1;
                      queuePages(s, 1);
                      m.OnAcquireFinished = [](auto*, int, bool) { throw std::runtime_error("x"); };
                  },
                  {"IMAGENATIVEXFER", "DoImageAcquired 0", "ENDXFER", "DISABLEDS",
                   "OnSourceDisabled 0", "CLOSEDS"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DibColorCountOfSource, ReadsTheHeaderBytes)
{
    const auto core = buildDib({.headerSize = 12, .width = 1, .height = 1, .bits = 1});
    EXPECT_EQ(twain::TTwainSource::DibColorCount(core), 2u);
    const auto used = buildDib({.width = 1, .height = 1, .bits = 4, .clrUsed = 5});
    EXPECT_EQ(twain::TTwainSource::DibColorCount(used), 5u);
    EXPECT_EQ(twain::TTwainSource::DibColorCount(std::span(used).first(10)), 0u);
}

} // namespace
