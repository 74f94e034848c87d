// The failure paths of a feeder batch, duplex order and blank pages, with
// the scripted scan device behind the source, in the three transfer modes.
#include "dsm/source/source_ui.h"
#include "tests/dsm/scripted_source.h"

#include "dsm/source/choice_labels.h"
#include "platform/system/global_memory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>

namespace {

using namespace dsmtest;
using scripted::Sheet;

constexpr TW_UINT16 kMore = 0xFFFF;

// Small sheets of one gray level each: the level tells them apart.
Sheet sheetOf(std::uint8_t level)
{
    return scripted::plainSheet(40, 30, level);
}

Sheet failing(std::uint8_t level, SANE_Status failure)
{
    Sheet sheet = sheetOf(level);
    sheet.failAt = sheet.bytes.size() / 2;
    sheet.failure = failure;
    return sheet;
}

std::vector<int> levelsOf(const std::vector<Image>& pages)
{
    std::vector<int> levels;
    for (const Image& page : pages)
        levels.push_back(page.samples.empty() ? -1 : page.samples.front());
    return levels;
}

dsm::ScanChoices feederChoices(const std::string& source = "ADF")
{
    dsm::ScanChoices choices;
    choices.mode = "Gray";
    choices.resolution = 200;
    choices.source = source;
    return choices;
}

struct BatchCase
{
    const char* name;
    std::vector<Sheet> sheets;
    std::size_t vanishAfter;
    std::vector<Step> steps;
    std::vector<int> pages;
};

void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<BatchCase> batchCases()
{
    Sheet throwing = sheetOf(20);
    throwing.failAt = 100;
    throwing.throws = true;
    Sheet jammedAtFeed = sheetOf(20);
    jammedAtFeed.start = SANE_STATUS_JAMMED;
    return {
        {"WholeBatch",
         {sheetOf(10), sheetOf(20), sheetOf(30)},
         scripted::kNever,
         {{TWRC_XFERDONE, 0, kMore}, {TWRC_XFERDONE, 0, kMore}, {TWRC_XFERDONE, 0, 0}},
         {10, 20, 30}},
        {"JamInTheMiddleOfTheBatch",
         {sheetOf(10), sheetOf(20), failing(30, SANE_STATUS_JAMMED), sheetOf(40)},
         scripted::kNever,
         {{TWRC_XFERDONE, 0, kMore}, {TWRC_XFERDONE, 0, kMore}, {TWRC_FAILURE, TWCC_PAPERJAM, 0}},
         {10, 20}},
        {"CoverOpenInTheMiddleOfTheBatch",
         {sheetOf(10), failing(20, SANE_STATUS_COVER_OPEN)},
         scripted::kNever,
         {{TWRC_XFERDONE, 0, kMore}, {TWRC_FAILURE, TWCC_CHECKDEVICEONLINE, 0}},
         {10}},
        {"IoErrorMidPage",
         {failing(10, SANE_STATUS_IO_ERROR), sheetOf(20)},
         scripted::kNever,
         {{TWRC_FAILURE, TWCC_BUMMER, 0}},
         {}},
        {"FeederEmptyAtTheFirstSheet",
         {},
         scripted::kNever,
         {{TWRC_FAILURE, TWCC_OPERATIONERROR, 0}},
         {}},
        {"NextSheetFailsToFeed",
         {sheetOf(10), jammedAtFeed, sheetOf(30)},
         scripted::kNever,
         {{TWRC_XFERDONE, 0, kMore}, {TWRC_FAILURE, TWCC_PAPERJAM, 0}},
         {10}},
        {"DeviceUnpluggedBetweenPages",
         {sheetOf(10), sheetOf(20), sheetOf(30)},
         1,
         {{TWRC_XFERDONE, 0, kMore}, {TWRC_FAILURE, TWCC_BUMMER, 0}},
         {10}},
        {"DeviceAdapterThrowsDuringARead",
         {sheetOf(10), throwing, sheetOf(30)},
         scripted::kNever,
         {{TWRC_XFERDONE, 0, kMore}, {TWRC_FAILURE, TWCC_BUMMER, 0}},
         {10}},
    };
}

class FeederBatchTest : public testing::TestWithParam<std::tuple<BatchCase, Mode>>
{
};

TEST_P(FeederBatchTest, PagesBeforeTheFaultArriveAndTheSourceStaysUsable)
{
    const auto& [c, mode] = GetParam();
    scripted::Script script;
    script.sheets = c.sheets;
    script.vanishAfter = c.vanishAfter;
    script.options = scripted::officeScannerOptions();
    ScriptedSource source(script, feederChoices());
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));

    std::vector<Image> pages;
    EXPECT_EQ(scanBatch(twain, mode, pages, source.folder()), c.steps);
    EXPECT_EQ(levelsOf(pages), c.pages);
    for (const Image& page : pages) {
        EXPECT_EQ(page.width, 40);
        EXPECT_EQ(page.height, 30);
    }

    // Back to state 4 the usual way, and a new scan can begin.
    ASSERT_EQ(twain.disable(), TWRC_SUCCESS);
    ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
    EXPECT_EQ(twain.processEvent(), MSG_XFERREADY);
    ASSERT_EQ(twain.disable(), TWRC_SUCCESS);
    EXPECT_EQ(twain.closeSource(), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Faults, FeederBatchTest,
                         testing::Combine(testing::ValuesIn(batchCases()),
                                          testing::Values(Mode::Native, Mode::Memory, Mode::File)),
                         [](const testing::TestParamInfo<FeederBatchTest::ParamType>& info) {
                             const Mode mode = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (mode == Mode::Native   ? "_Native"
                                     : mode == Mode::Memory ? "_Memory"
                                                            : "_File");
                         });

TEST(ScriptedFeeder, ACancelledSheetIsTheLastAndEndsAsCancelled)
{
    scripted::Script script;
    script.sheets = {sheetOf(10), failing(20, SANE_STATUS_CANCELLED), sheetOf(30)};
    script.options = scripted::officeScannerOptions();
    ScriptedSource source(script, feederChoices());
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    std::vector<Image> pages;
    const std::vector<Step> expected = {{TWRC_XFERDONE, 0, kMore}, {TWRC_CANCEL, 0, 0}};
    EXPECT_EQ(scanBatch(twain, Mode::Native, pages, source.folder()), expected);
    EXPECT_EQ(levelsOf(pages), std::vector<int>{10});
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

// A progress window whose "Cancelar" is clicked on the `sheet`th sheet (from
// 1) only once that sheet's last bytes are in, before the window goes.
class LateCancelUi : public dsm::SourceUi
{
public:
    explicit LateCancelUi(int sheet) : m_sheet(sheet) {}
    bool available() override { return true; }
    void* askingWindow(void*) override { return nullptr; }
    std::unique_ptr<dsm::SourceWindowHandle>
    showSourceWindow(const dsm::SourceWindowModel&, void*,
                     std::function<void(const dsm::ScanChoices&)>, std::function<void()>) override
    {
        return nullptr;
    }
    bool runWithProgress(const std::function<void()>& work, const std::atomic<int>&,
                         const std::function<void()>& onCancel, void*,
                         std::chrono::milliseconds showAfter) override
    {
        work();
        // A sheet's page is read behind a window shown at once; the start of
        // a feeder's next sheet shows one only when it takes a while.
        if (showAfter.count() == 0 && ++m_shown == m_sheet)
            onCancel();
        return true;
    }
    void showError(const std::string&, const std::string&, void*) override {}

private:
    int m_sheet;
    int m_shown = 0;
};

TEST(ScriptedFeeder, ACancelClickedAsTheSheetEndsStillCancels)
{
    scripted::Script script;
    script.sheets = {sheetOf(10), sheetOf(20), sheetOf(30)};
    script.options = scripted::officeScannerOptions();
    LateCancelUi ui(2);
    ScriptedSource source(script, feederChoices(), [&ui]() -> dsm::SourceUi* { return &ui; });
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    std::vector<Image> pages;
    const std::vector<Step> expected = {{TWRC_XFERDONE, 0, kMore}, {TWRC_CANCEL, 0, 0}};
    EXPECT_EQ(scanBatch(twain, Mode::Native, pages, source.folder()), expected);
    EXPECT_EQ(levelsOf(pages), std::vector<int>{10}) << "the second sheet is not delivered";
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

TEST(ScriptedFeeder, DuplexGivesFrontThenBackOfEachSheet)
{
    scripted::Script script;
    script.sheets = {sheetOf(41), sheetOf(42), sheetOf(51), sheetOf(52)}; // sheet 1 front, back...
    script.options = scripted::officeScannerOptions();
    ScriptedSource source(script, feederChoices("ADF Duplex"));
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    std::vector<Image> pages;
    scanBatch(twain, Mode::Native, pages, source.folder());
    EXPECT_EQ(levelsOf(pages), (std::vector<int>{41, 42, 51, 52}));
    EXPECT_TRUE(dsm::isDuplexSource("ADF Duplex"));
    EXPECT_EQ(dsm::sourceLabel("ADF Duplex"), "Alimentador (doble cara)");
}

// ---- blank pages ----

constexpr int kWidth = 1654, kHeight = 2339; // A4 at 200 dpi
constexpr double kPerMm = 200 / 25.4;

int px(double millimetres)
{
    return static_cast<int>(millimetres * kPerMm);
}

Sheet blankWithDust()
{
    // Six specks of dust, and noise around the paper white.
    return scripted::graySheet(kWidth, kHeight, [](int x, int y) -> std::uint8_t {
        for (int speck = 0; speck < 6; ++speck)
            if (x / 2 == 200 + 100 * speck && y / 2 == 300 + 80 * speck)
                return 40;
        return static_cast<std::uint8_t>(238 + (x * 7 + y * 13) % 17);
    });
}

Sheet oneShortLine()
{
    // "Recibido 12/03": fourteen characters of 10 pt text, drawn as letter
    // outlines 2 mm wide and 2.5 mm high with 0.3 mm strokes.
    return scripted::graySheet(kWidth, kHeight, [](int x, int y) -> std::uint8_t {
        const int top = px(100), height = px(2.5), width = px(2.0), stroke = px(0.3);
        const int left = px(30), pitch = px(2.6);
        if (y < top || y >= top + height || x < left || x >= left + 14 * pitch)
            return 250;
        const int inLetter = (x - left) % pitch;
        if (inLetter >= width)
            return 250;
        const bool edge = inLetter < stroke || inLetter >= width - stroke || y < top + stroke ||
                          y >= top + height - stroke;
        return edge ? 30 : 250;
    });
}

struct BlankCase
{
    const char* name;
    Sheet (*sheet)();
    bool kept;
};

void PrintTo(const BlankCase& c, std::ostream* os)
{
    *os << c.name;
}

const BlankCase kBlankCases[] = {
    {"BlankWithDust", &blankWithDust, false},
    {"OneShortLineOfText", &oneShortLine, true},
    {"GreyAllOver", [] { return scripted::plainSheet(kWidth, kHeight, 128); }, true},
    {"TintedPaper", [] { return scripted::plainSheet(kWidth, kHeight, 215); }, false},
};

class BlankPageTest : public testing::TestWithParam<BlankCase>
{
};

TEST_P(BlankPageTest, FeederScansLeaveOutOnlyPagesWithNextToNoInk)
{
    const BlankCase& c = GetParam();
    scripted::Script script;
    script.sheets = {sheetOf(10), c.sheet(), sheetOf(30)};
    script.options = scripted::officeScannerOptions();
    dsm::ScanChoices choices = feederChoices();
    choices.discardBlank = true;
    ScriptedSource source(script, choices);
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    std::vector<Image> pages;
    const std::vector<Step> steps = scanBatch(twain, Mode::Native, pages, source.folder());
    ASSERT_EQ(pages.size(), c.kept ? 3u : 2u);
    EXPECT_EQ(pages.front().samples.front(), 10);
    EXPECT_EQ(pages.back().samples.front(), 30);
    // The count never promises a page that turns out blank.
    EXPECT_EQ(steps.size(), pages.size());
    EXPECT_EQ(steps.back().countAfter, 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, BlankPageTest, testing::ValuesIn(kBlankCases),
                         [](const testing::TestParamInfo<BlankCase>& info) {
                             return info.param.name;
                         });

TEST(ScriptedBlankPages, FlatbedScansAndDiscardOffKeepEveryPage)
{
    for (const auto& [source, discard] : {std::pair{"Flatbed", true}, std::pair{"ADF", false}}) {
        SCOPED_TRACE(source);
        scripted::Script script;
        script.sheets = {blankWithDust()};
        script.options = scripted::officeScannerOptions();
        dsm::ScanChoices choices = feederChoices(source);
        choices.discardBlank = discard;
        ScriptedSource scripted(script, choices);
        Twain& twain = scripted.twain();
        ASSERT_TRUE(openFirstSource(twain));
        std::vector<Image> pages;
        scanBatch(twain, Mode::Native, pages, scripted.folder());
        EXPECT_EQ(pages.size(), 1u);
    }
}

TEST(ScriptedBlankPages, OnlyBlankSheetsInTheFeederIsAnEmptyFeeder)
{
    scripted::Script script;
    script.sheets = {blankWithDust(), blankWithDust()};
    script.options = scripted::officeScannerOptions();
    dsm::ScanChoices choices = feederChoices();
    choices.discardBlank = true;
    ScriptedSource source(script, choices);
    Twain& twain = source.twain();
    ASSERT_TRUE(openFirstSource(twain));
    std::vector<Image> pages;
    const std::vector<Step> expected = {{TWRC_FAILURE, TWCC_OPERATIONERROR, 0}};
    EXPECT_EQ(scanBatch(twain, Mode::Native, pages, source.folder()), expected);
}

// ICAP_AUTODISCARDBLANKPAGES as a TW_ONEVALUE of TWTY_INT32.
TW_UINT16 discardCap(Twain& twain, TW_UINT16 msg, TW_INT32& value)
{
    TW_CAPABILITY cap{ICAP_AUTODISCARDBLANKPAGES, TWON_DONTCARE16, nullptr};
    if (msg == MSG_SET) {
        cap.ConType = TWON_ONEVALUE;
        cap.hContainer = platform::globalAlloc(sizeof(TW_ONEVALUE));
        TW_ONEVALUE one{TWTY_INT32, static_cast<TW_UINT32>(value)};
        std::memcpy(cap.hContainer, &one, sizeof one);
    }
    const TW_UINT16 rc = twain.call(&twain.source(), DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    if (rc == TWRC_SUCCESS && msg != MSG_SET) {
        TW_ONEVALUE one;
        EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
        EXPECT_GE(platform::globalSize(cap.hContainer), sizeof one);
        std::memcpy(&one, cap.hContainer, sizeof one);
        EXPECT_EQ(one.ItemType, TWTY_INT32);
        std::memcpy(&value, &one.Item, sizeof value);
    }
    platform::globalFree(cap.hContainer);
    return rc;
}

TEST(ScriptedBlankPages, TheCapabilityAnswersAndSetsTheChoice)
{
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept);
        scripted::Script script;
        script.sheets = {sheetOf(10), blankWithDust(), sheetOf(30)};
        script.options = scripted::officeScannerOptions();
        dsm::ScanChoices choices = feederChoices();
        choices.discardBlank = kept;
        ScriptedSource source(script, choices);
        Twain& twain = source.twain();
        ASSERT_TRUE(openFirstSource(twain));

        TW_INT32 value = 0;
        ASSERT_EQ(discardCap(twain, MSG_GETCURRENT, value), TWRC_SUCCESS);
        EXPECT_EQ(value, kept ? TWBP_AUTO : TWBP_DISABLE) << "the choice kept in sources.ini";
        ASSERT_EQ(discardCap(twain, MSG_GETDEFAULT, value), TWRC_SUCCESS);
        EXPECT_EQ(value, TWBP_DISABLE);
        value = 5000; // a byte size: our rule looks at ink
        EXPECT_EQ(discardCap(twain, MSG_SET, value), TWRC_FAILURE);
        EXPECT_EQ(twain.sourceCondition(), TWCC_BADVALUE);
        value = kept ? TWBP_DISABLE : TWBP_AUTO;
        ASSERT_EQ(discardCap(twain, MSG_SET, value), TWRC_SUCCESS);
        ASSERT_EQ(discardCap(twain, MSG_GET, value), TWRC_SUCCESS);
        EXPECT_EQ(value, kept ? TWBP_DISABLE : TWBP_AUTO);

        std::vector<Image> pages;
        scanBatch(twain, Mode::Native, pages, source.folder());
        EXPECT_EQ(levelsOf(pages).size(), kept ? 3u : 2u) << "the application's setting wins";

        value = TWBP_AUTO;
        EXPECT_EQ(discardCap(twain, MSG_SET, value), TWRC_FAILURE) << "enabled: state 5";
        EXPECT_EQ(twain.sourceCondition(), TWCC_SEQERROR);
    }
}

} // namespace
