// A source object against the scripted DSM: open, enable, disable and close
// with their triplets, the condition code and the capability readers.
#include "platform/system/global_memory.h"
#include "tests/fakes/locked_block.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/fakes/test_manager.h"
#include "twain/core/source_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using fakes::DsmScript;
using fakes::ScriptedDsm;
using fakes::Step;
using fakes::TestManager;
using twain::TCapabilityResult;
using twain::TTwainSource;
namespace trip = fakes::trip;

namespace {

// An open DSM listing two sources; `source` is the second one, closed.
struct SourceTest : ::testing::Test
{
    void SetUp() override
    {
        script().sources = {fakes::sourceIdentity(10, "First"),
                            fakes::sourceIdentity(11, "Second")};
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        source = manager.SourceAt(1);
        ASSERT_NE(source, nullptr);
        script().calls.clear();
        manager.journal.clear();
        manager.attach(script());
    }
    DsmScript& script() { return dsm.script(); }
    void openSource()
    {
        source->SetOpenDS(true);
        ASSERT_TRUE(source->IsOpen());
        script().calls.clear();
        manager.journal.clear();
    }
    void enableSource()
    {
        openSource();
        source->SetEnableDS(true);
        ASSERT_TRUE(source->IsEnabled());
        script().calls.clear();
        manager.journal.clear();
    }

    ScriptedDsm dsm;
    TestManager manager{dsm.folders()};
    TTwainSource* source = nullptr;
};

using Journal = std::vector<std::string>;

// A container the source hands over: a global memory block as the DSM makes it.
TW_HANDLE enumeration(TW_UINT16 itemType, TW_UINT32 numItems, TW_UINT32 current, TW_UINT32 fallback,
                      const std::vector<std::uint8_t>& items)
{
    constexpr std::size_t header = offsetof(TW_ENUMERATION, ItemList);
    TW_HANDLE block = platform::globalAlloc(header + items.size());
    const fakes::LockedBlock locked(block);
    std::uint8_t* bytes = locked.bytes();
    std::memcpy(bytes, &itemType, 2);
    std::memcpy(bytes + 2, &numItems, 4);
    std::memcpy(bytes + 6, &current, 4);
    std::memcpy(bytes + 10, &fallback, 4);
    if (!items.empty())
        std::memcpy(bytes + header, items.data(), items.size());
    return block;
}

std::vector<std::uint8_t> uint16Items(std::initializer_list<std::uint16_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
}

// The source answers the capability request with this container.
Step answerWith(TW_UINT16 conType, TW_HANDLE container)
{
    return Step{TWRC_SUCCESS, [=](TW_MEMREF data) {
                    auto* capability = static_cast<TW_CAPABILITY*>(data);
                    capability->ConType = conType;
                    capability->hContainer = container;
                }};
}

} // namespace

// --- open, enable, disable, close ---

TEST_F(SourceTest, OpenSendsTheIdentityAndCountsOpenSources)
{
    source->SetEnableDS(true); // closed: enabling does not open
    EXPECT_FALSE(source->IsOpen());
    EXPECT_TRUE(script().calls.empty());

    source->SetOpenDS(true);
    source->SetOpenDS(true);
    EXPECT_TRUE(source->IsOpen());
    EXPECT_EQ(manager.OpenSourceCount(), 1);
    ASSERT_EQ(script().calls.size(), 1u);
    const fakes::Call open = script().calls[0];
    EXPECT_EQ(open.triplet, trip::OpenDS);
    EXPECT_FALSE(open.dest.has_value());
    EXPECT_EQ(+open.record<TW_IDENTITY>().Id, 11u);
    EXPECT_STREQ(open.record<TW_IDENTITY>().ProductName, "Second");
}

TEST_F(SourceTest, FailedOpenLeavesItClosedAndUncounted)
{
    script().queue(trip::OpenDS, TWRC_FAILURE);
    EXPECT_FALSE(source->OpenDS());
    EXPECT_FALSE(source->IsOpen());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
}

TEST_F(SourceTest, EnableSendsAllBitsForTrueAndTheUIParent)
{
    struct Case
    {
        bool showUI, modalUI;
        TW_UINT16 sentShow, sentModal;
    };
    const Case cases[] = {
        {true, true, 0xFFFF, 0xFFFF},
        {false, true, 0, 0xFFFF},
        {true, false, 0xFFFF, 0},
        {false, false, 0, 0},
    };
    openSource();
    for (const Case& c : cases) {
        source->ShowUI = c.showUI;
        source->ModalUI = c.modalUI;
        manager.journal.clear();
        source->SetEnableDS(true);
        ASSERT_TRUE(source->IsEnabled());
        EXPECT_EQ(manager.journal, (Journal{"StartEventTimer", "ENABLEDS"}));
        const fakes::Call enable = script().callsOf(trip::EnableDS).back();
        ASSERT_TRUE(enable.dest.has_value());
        EXPECT_EQ(+enable.dest->Id, 11u);
        const auto ui = enable.record<TW_USERINTERFACE>();
        EXPECT_EQ(+ui.ShowUI, c.sentShow);
        EXPECT_EQ(+ui.ModalUI, c.sentModal);
        EXPECT_EQ(+ui.hParent, manager.uiParent);
        source->SetEnableDS(true); // already enabled: nothing more
        EXPECT_EQ(manager.journal.size(), 2u);
        source->SetEnableDS(false);
    }
}

TEST_F(SourceTest, EnableAnswers)
{
    struct Case
    {
        TW_UINT16 answer;
        bool enabled;
    };
    const Case cases[] = {
        {TWRC_SUCCESS, true},
        {TWRC_CHECKSTATUS, true},
        {TWRC_FAILURE, false},
        {TWRC_CANCEL, false},
    };
    openSource();
    for (const Case& c : cases) {
        script().queue(trip::EnableDS, c.answer);
        manager.journal.clear();
        EXPECT_EQ(source->EnableDS(true, true), c.enabled) << c.answer;
        EXPECT_EQ(source->IsEnabled(), c.enabled) << c.answer;
        // The timer starts before the request and is not stopped on failure.
        EXPECT_EQ(manager.journal, (Journal{"StartEventTimer", "ENABLEDS"})) << c.answer;
        source->DisableDS();
    }
}

TEST_F(SourceTest, DisableAndCloseSequences)
{
    struct Case
    {
        const char* what;
        bool enabled;
        TW_UINT16 disableAnswer, closeAnswer;
        Journal journal;
        int openCount;
    };
    const Case cases[] = {
        {"close an enabled source",
         true,
         TWRC_SUCCESS,
         TWRC_SUCCESS,
         {"DISABLEDS", "StopEventTimer", "OnSourceDisabled 1", "CLOSEDS"},
         0},
        {"close an open source",
         false,
         TWRC_SUCCESS,
         TWRC_SUCCESS,
         {"StopEventTimer", "CLOSEDS"},
         0},
        {"failed disable and close",
         true,
         TWRC_FAILURE,
         TWRC_FAILURE,
         {"DISABLEDS", "StopEventTimer", "CLOSEDS"},
         1},
    };
    for (const Case& c : cases) {
        if (c.enabled)
            enableSource();
        else
            openSource();
        script().queue(trip::DisableDS, c.disableAnswer);
        script().queue(trip::CloseDS, c.closeAnswer);
        source->SetOpenDS(false);
        EXPECT_EQ(manager.journal, c.journal) << c.what;
        EXPECT_FALSE(source->IsOpen()) << c.what;
        EXPECT_FALSE(source->IsEnabled()) << c.what;
        EXPECT_EQ(manager.OpenSourceCount(), c.openCount) << c.what;
        script().queued.clear();
    }
}

TEST_F(SourceTest, DisableOnAnOpenSourceSendsNothingButStopsTheTimer)
{
    openSource();
    EXPECT_TRUE(source->DisableDS());
    EXPECT_EQ(manager.journal, (Journal{"StopEventTimer"}));

    enableSource();
    script().queue(trip::DisableDS, TWRC_FAILURE);
    EXPECT_FALSE(source->DisableDS());
    EXPECT_FALSE(source->IsEnabled());
    EXPECT_EQ(manager.journal, (Journal{"DISABLEDS", "StopEventTimer"}));
}

TEST_F(SourceTest, AHandlerThrowingOnDisableStillLeavesTheSourceClosed)
{
    enableSource();
    manager.OnSourceDisabled = [](twain::TCustomTwainManager*, int) {
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(source->SetOpenDS(false), std::runtime_error);
    EXPECT_FALSE(source->IsEnabled());
    EXPECT_FALSE(source->IsOpen());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_EQ(manager.journal, (Journal{"DISABLEDS", "StopEventTimer", "CLOSEDS"}));
}

// --- condition code ---

TEST_F(SourceTest, ConditionCode)
{
    script().conditionCode = TWCC_PAPERJAM;
    EXPECT_EQ(source->GetConditionCode(), 0); // closed: nothing sent
    EXPECT_TRUE(script().calls.empty());

    openSource();
    EXPECT_EQ(source->GetConditionCode(), TWCC_PAPERJAM);
    ASSERT_EQ(script().calls.size(), 1u);
    EXPECT_EQ(script().calls[0].triplet, trip::Status);
    EXPECT_EQ(+script().calls[0].dest->Id, 11u);

    script().queue(trip::Status, TWRC_FAILURE);
    EXPECT_EQ(source->GetConditionCode(), TWCC_BUMMER);
}

// --- capabilities ---

TEST_F(SourceTest, QueryCapabilityMapsConditionCodes)
{
    struct Case
    {
        TW_UINT16 condition;
        TCapabilityResult result;
    };
    const Case cases[] = {
        {TWCC_CAPUNSUPPORTED, twain::crUnsupported},  {TWCC_CAPBADOPERATION, twain::crBadOperation},
        {TWCC_CAPSEQERROR, twain::crDependencyError}, {TWCC_LOWMEMORY, twain::crLowMemory},
        {TWCC_SEQERROR, twain::crInvalidState},       {TWCC_BADVALUE, twain::crBadOperation},
        {TWCC_SUCCESS, twain::crBadOperation},
    };
    TW_HANDLE container = nullptr;
    TW_UINT16 conType = 0;
    EXPECT_EQ(source->QueryCapability(ICAP_UNITS, twain::rcGet, container, conType),
              twain::crInvalidState);
    EXPECT_TRUE(script().calls.empty());

    openSource();
    for (const Case& c : cases) {
        script().queue(trip::CapGet, TWRC_FAILURE);
        script().conditionCode = c.condition;
        script().calls.clear();
        EXPECT_EQ(source->QueryCapability(ICAP_UNITS, twain::rcGet, container, conType), c.result)
            << "condition " << c.condition;
        EXPECT_EQ(fakes::tripletName(script().calls.back().triplet), "STATUS");
    }
}

TEST_F(SourceTest, QueryCapabilityModesAndRecord)
{
    const std::pair<int, fakes::Triplet> modes[] = {
        {twain::rcGet, trip::CapGet},
        {twain::rcGetCurrent, trip::CapGetCurrent},
        {twain::rcGetDefault, trip::CapGetDefault},
        {twain::rcReset, trip::CapReset},
    };
    openSource();
    for (const auto& [mode, triplet] : modes) {
        TW_HANDLE made = platform::globalAlloc(8);
        script().queue(triplet, answerWith(TWON_ONEVALUE, made));
        TW_HANDLE container = nullptr;
        TW_UINT16 conType = 0;
        script().calls.clear();
        ASSERT_EQ(source->QueryCapability(ICAP_PIXELFLAVOR, mode, container, conType),
                  twain::crSuccess);
        EXPECT_EQ(container, made);
        EXPECT_EQ(conType, TWON_ONEVALUE);
        ASSERT_EQ(script().calls.size(), 1u);
        EXPECT_EQ(script().calls[0].triplet, triplet);
        const auto sent = script().calls[0].record<TW_CAPABILITY>();
        EXPECT_EQ(+sent.Cap, ICAP_PIXELFLAVOR);
        EXPECT_EQ(+sent.ConType, TWON_DONTCARE16);
        EXPECT_EQ(+sent.hContainer, nullptr);
        platform::globalFree(container); // the caller's
    }
}

TEST_F(SourceTest, ReadEnumerationReadsTheItemsAndFreesTheContainer)
{
    openSource();
    script().queue(trip::CapGet, answerWith(TWON_ENUMERATION, enumeration(TWTY_UINT16, 3, 1, 2,
                                                                          uint16Items({0, 1, 5}))));
    TW_UINT16 itemType = 0;
    TW_UINT32 current = 0, fallback = 0;
    twain::TGetCapabilityList texts;
    ASSERT_EQ(source->ReadEnumeration(ICAP_UNITS, twain::rcGet, itemType, current, fallback, texts),
              twain::crSuccess);
    EXPECT_EQ(itemType, TWTY_UINT16);
    EXPECT_EQ(current, 1u);
    EXPECT_EQ(fallback, 2u);
    EXPECT_EQ(texts, (twain::TGetCapabilityList{"0", "1", "5"}));
    // A leak of the container would fail the run under LeakSanitizer.
}

TEST_F(SourceTest, ReadEnumerationRejectsOtherAndMalformedContainers)
{
    struct Case
    {
        const char* what;
        TW_UINT16 conType;
        std::function<TW_HANDLE()> make;
    };
    const Case cases[] = {
        {"one value", TWON_ONEVALUE, [] { return platform::globalAlloc(sizeof(TW_ONEVALUE)); }},
        {"range", TWON_RANGE, [] { return platform::globalAlloc(64); }},
        {"no container", TWON_ENUMERATION, [] { return TW_HANDLE{}; }},
        {"shorter than the header", TWON_ENUMERATION, [] { return platform::globalAlloc(10); }},
        {"one item too many", TWON_ENUMERATION,
         [] {
             return enumeration(TWTY_UINT16, 4, 0, 0, uint16Items({1, 2, 3}));
         }},
        {"count that overflows", TWON_ENUMERATION,
         [] { return enumeration(TWTY_STR255, 0xFFFFFFFF, 0, 0, std::vector<std::uint8_t>(256)); }},
        {"unknown items beyond the block", TWON_ENUMERATION,
         [] { return enumeration(99, 1000, 0, 0, std::vector<std::uint8_t>(8)); }},
    };
    openSource();
    for (const Case& c : cases) {
        script().queue(trip::CapGet, answerWith(c.conType, c.make()));
        TW_UINT16 itemType = 0;
        TW_UINT32 current = 0, fallback = 0;
        twain::TGetCapabilityList texts{"untouched"};
        EXPECT_EQ(
            source->ReadEnumeration(ICAP_UNITS, twain::rcGet, itemType, current, fallback, texts),
            twain::crInvalidContainer)
            << c.what;
        EXPECT_EQ(texts, (twain::TGetCapabilityList{"untouched"})) << c.what;
    }
}

TEST(ItemText, DecimalTextByItemType)
{
    struct Case
    {
        TW_UINT16 type;
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    std::vector<std::uint8_t> fullStr255(256, 'z');
    const Case cases[] = {
        {TWTY_INT8, {0xFF}, "-1"},
        {TWTY_UINT8, {0xC8}, "200"},
        {TWTY_INT16, {0xD4, 0xFE}, "-300"},
        {TWTY_UINT16, {0xFF, 0xFF}, "65535"},
        {TWTY_BOOL, {0xFF, 0xFF}, "65535"},
        {TWTY_INT32, {0x90, 0xEE, 0xFE, 0xFF}, "-70000"},
        {TWTY_UINT32, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {TWTY_FIX32, {0x2C, 0x01, 0x00, 0x00}, "300"},
        {TWTY_FIX32, {0x01, 0x00, 0x00, 0x80}, "1.5"},
        {TWTY_FIX32, {0xFE, 0xFF, 0x00, 0x40}, "-1.75"},
        {TWTY_STR32, {'a', 'b', 0, 'c'}, "ab"},
        {TWTY_STR255, fullStr255, std::string(256, 'z')},
        {TWTY_FRAME, std::vector<std::uint8_t>(16, 1), ""},
        {TWTY_STR1024, std::vector<std::uint8_t>(1026, 'a'), ""},
        {TWTY_UNI512, std::vector<std::uint8_t>(1024, 'a'), ""},
        {99, {1, 2, 3, 4}, ""},
    };
    for (const Case& c : cases) {
        // Exactly the item's bytes: reading one more is an ASan error.
        std::vector<std::uint8_t> item(c.bytes);
        if (item.size() < TwainItemSize(c.type))
            item.resize(TwainItemSize(c.type), 0);
        EXPECT_EQ(TTwainSource::ItemText(c.type, item.data()), c.text) << "type " << c.type;
    }
}

TEST_F(SourceTest, UnitsAndFlavorReaders)
{
    struct Case
    {
        const char* what;
        bool units;
        int mode;
        TW_UINT16 itemType;
        std::vector<std::uint16_t> items;
        TW_UINT32 current, fallback;
        TCapabilityResult result;
        int value;
        std::vector<int> supported;
    };
    const Case cases[] = {
        {"units, current",
         true,
         twain::rcGet,
         TWTY_UINT16,
         {0, 8, 5},
         1,
         2,
         twain::crSuccess,
         twain::kUnknownUnit,
         {0, 5, 6}},
        {"units, default",
         true,
         twain::rcGetDefault,
         TWTY_UINT16,
         {0, 8, 5},
         1,
         2,
         twain::crSuccess,
         5,
         {0, 5, 6}},
        {"units, getcurrent",
         true,
         twain::rcGetCurrent,
         TWTY_UINT16,
         {1, 2},
         0,
         1,
         twain::crSuccess,
         1,
         {1, 2}},
        {"flavor", false, twain::rcGet, TWTY_UINT16, {1, 5}, 0, 0, twain::crSuccess, 1, {1, 2}},
        {"flavor unknown",
         false,
         twain::rcGet,
         TWTY_UINT16,
         {0, 7},
         1,
         0,
         twain::crSuccess,
         twain::kUnknownFlavor,
         {0, 2}},
        {"wrong item type",
         true,
         twain::rcGet,
         TWTY_UINT32,
         {0, 0},
         0,
         0,
         twain::crUnsupported,
         -9,
         {}},
        {"current outside",
         true,
         twain::rcGet,
         TWTY_UINT16,
         {0, 1},
         2,
         0,
         twain::crInvalidContainer,
         -9,
         {}},
        {"default outside",
         false,
         twain::rcGetDefault,
         TWTY_UINT16,
         {0},
         0,
         7,
         twain::crInvalidContainer,
         -9,
         {}},
    };
    openSource();
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t v : c.items) {
            bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        const auto count = static_cast<TW_UINT32>(bytes.size() / TwainItemSize(c.itemType));
        const fakes::Triplet triplet = c.mode == twain::rcGetDefault   ? trip::CapGetDefault
                                       : c.mode == twain::rcGetCurrent ? trip::CapGetCurrent
                                                                       : trip::CapGet;
        script().queue(triplet,
                       answerWith(TWON_ENUMERATION,
                                  enumeration(c.itemType, count, c.current, c.fallback, bytes)));
        script().calls.clear();
        twain::TValueSet supported;
        int value = -9;
        const TCapabilityResult result = c.units
                                             ? source->ReadUnits(c.mode, supported, value)
                                             : source->ReadPixelFlavor(c.mode, supported, value);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        twain::TValueSet expected;
        for (int v : c.supported)
            expected.set(static_cast<std::size_t>(v));
        EXPECT_EQ(supported, expected) << c.what;
        EXPECT_EQ(+script().calls.at(0).record<TW_CAPABILITY>().Cap,
                  c.units ? ICAP_UNITS : ICAP_PIXELFLAVOR)
            << c.what;
    }
}

TEST_F(SourceTest, ReadersPassAFailedReadOnAndOnlyAddToTheSet)
{
    openSource();
    script().queue(trip::CapGet, TWRC_FAILURE);
    script().conditionCode = TWCC_CAPUNSUPPORTED;
    twain::TValueSet supported;
    supported.set(7);
    int value = -9;
    EXPECT_EQ(source->ReadUnits(twain::rcGet, supported, value), twain::crUnsupported);
    EXPECT_EQ(value, -9);
    EXPECT_EQ(supported, twain::TValueSet().set(7));
}
