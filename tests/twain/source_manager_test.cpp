// The source manager against the scripted DSM, loaded through the real search
// and library loading from laid-out folders.
#include "tests/fakes/scripted_dsm.h"
#include "tests/fakes/test_manager.h"
#include "twain/core/source_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using fakes::DsmScript;
using fakes::ScriptedDsm;
using fakes::TestManager;
using fakes::Triplet;
using platform::FolderKind;
using twain::TCustomTwainManager;
using twain::TTwainIdentity;
using twain::TTwainSource;
namespace trip = fakes::trip;

namespace {

// Position and Id are tied together: the source at position i has Id 100 + i and the name "Scanner
// i". Tests rely on this, for example expecting Id 355 at position 255.
std::vector<TW_IDENTITY> someSources(int count)
{
    std::vector<TW_IDENTITY> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back(fakes::sourceIdentity(100 + i, "Scanner " + std::to_string(i)));
    return sources;
}

std::vector<std::string> names(const std::vector<Triplet>& triplets)
{
    std::vector<std::string> out;
    for (const Triplet& t : triplets)
        out.push_back(fakes::tripletName(t));
    return out;
}

// A manager with the DSM loaded and open, and the DSM's record emptied.
struct OpenManager : ::testing::Test
{
    // The sources are scripted before anything lists them, and the setup does not list them
    // itself. A test may therefore still replace them before its first SourceCount. The journal is
    // not attached to the script here; tests that want the DSM's requests in it call attach.
    void SetUp() override
    {
        dsm.script().sources = someSources(3);
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        ASSERT_TRUE(manager.IsDSMOpen());
        script().calls.clear();
        manager.journal.clear();
    }
    DsmScript& script() { return dsm.script(); }

    ScriptedDsm dsm;
    TestManager manager{dsm.folders()};
};

} // namespace

// --- identity and list ---

TEST(TwainIdentity, DefaultsAreTheApplicationIdentity)
{
    TTwainIdentity identity;
    const TW_IDENTITY& r = identity.Identity();
    EXPECT_EQ(+r.Id, 0u);
    EXPECT_EQ(+r.Version.MajorNum, 1);
    EXPECT_EQ(+r.Version.MinorNum, 0);
    EXPECT_EQ(+r.Version.Language, 0xFFFF);
    EXPECT_EQ(+r.Version.Country, TWCY_USA);
    EXPECT_STREQ(r.Version.Info, "Application name");
    EXPECT_EQ(+r.ProtocolMajor, 1);
    EXPECT_EQ(+r.ProtocolMinor, 9);
    EXPECT_EQ(+r.SupportedGroups, 3u);
    EXPECT_STREQ(r.Manufacturer, "Application manufacturer");
    EXPECT_STREQ(r.ProductFamily, "App product family");
    EXPECT_STREQ(r.ProductName, "App product name");
    // Nothing else is set: every byte after each text's terminating zero is 0.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    // "Application name" has 16 characters, so this is the offset of its terminating zero. The
    // loop checks that zero and the rest of the field, up to ProtocolMajor.
    const std::size_t textEnd = offsetof(TW_IDENTITY, Version.Info) + 16;
    for (std::size_t i = textEnd; i < offsetof(TW_IDENTITY, ProtocolMajor); ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(TwainIdentity, TextsAreCutAtThirtyFourCharactersWithoutTerminator)
{
    TTwainIdentity identity;
    // Forty characters go in and 34 come back, which fills the field to its last byte and leaves
    // no room for a zero. A reader of the raw record must therefore stop at the field's length.
    identity.SetText(twain::tkManufacturer, std::string(40, 'x'));
    EXPECT_EQ(identity.GetText(twain::tkManufacturer), std::string(34, 'x'));
    // The field after it is untouched by the long text.
    EXPECT_EQ(identity.GetText(twain::tkProductFamily), "App product family");

    identity.SetText(twain::tkProductFamily, "ab");
    const char* field = identity.Identity().ProductFamily;
    // The field held "App product family" before. The length of 4 makes the comparison include the
    // zeros, so leftovers of the longer text at positions 2 and 3 would be caught.
    EXPECT_EQ(std::string(field, 4), std::string("ab\0\0", 4));
    // Any kind beyond the three named ones is the product name.
    identity.SetText(7, "Seven");
    EXPECT_EQ(identity.GetText(twain::tkProductName), "Seven");
}

TEST(TwainIdentity, LanguageAndGroups)
{
    TTwainIdentity identity;
    // A negative language becomes 0xFFFF, the same value a new identity starts with.
    identity.SetLanguage(-5);
    EXPECT_EQ(+identity.Identity().Version.Language, 0xFFFF);
    identity.SetLanguage(13);
    EXPECT_EQ(+identity.Identity().Version.Language, 13);
    // DG_CONTROL is kept whatever the caller asks for: an empty set still gives it, and image plus
    // audio gives all three groups.
    identity.SetSupportedGroups(0);
    EXPECT_EQ(+identity.Identity().SupportedGroups, DG_CONTROL);
    identity.SetSupportedGroups(twain::tgImage | twain::tgAudio);
    EXPECT_EQ(+identity.Identity().SupportedGroups, DG_CONTROL | DG_IMAGE | DG_AUDIO);
}

TEST(PointerList, GrowsByTenAndReachesOnlyTheFirst256Positions)
{
    twain::TPointerList list;
    EXPECT_EQ(list.Capacity(), 10);
    // The elements serve only as 300 distinct addresses. No source object stands behind them, so
    // the list must store the pointers without following or freeing them.
    std::vector<TTwainSource*> fake(300);
    for (int i = 0; i < 11; ++i)
        list.Add(reinterpret_cast<TTwainSource*>(&fake[i]));
    EXPECT_EQ(list.Count(), 11);
    // The eleventh Add finds the first ten places full and grows the list by ten, to 20. Index 11
    // equals Count, so it is already out of range and reads as null.
    EXPECT_EQ(list.Capacity(), 20);
    EXPECT_EQ(list.GetItem(10), reinterpret_cast<TTwainSource*>(&fake[10]));
    EXPECT_EQ(list.GetItem(11), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);

    // A count of 257 makes position 256 exist by count, yet it stays out of reach: the value set
    // there reads back as null, while 255 works. The capacity is rounded up to 260.
    list.SetCount(257);
    list.SetItem(256, reinterpret_cast<TTwainSource*>(&fake[256]));
    list.SetItem(255, reinterpret_cast<TTwainSource*>(&fake[255]));
    EXPECT_EQ(list.GetItem(256), nullptr);
    EXPECT_EQ(list.GetItem(255), reinterpret_cast<TTwainSource*>(&fake[255]));

    list.SetCapacity(100); // below Count: refused
    EXPECT_EQ(list.Capacity(), 260);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clear also gives the storage back, returning to the first capacity of ten. A negative count
    // is then refused or taken as zero; either way the list stays empty.
    EXPECT_EQ(list.Capacity(), 10);
    list.SetCount(-1);
    EXPECT_EQ(list.Count(), 0);
}

// --- finding and loading the DSM ---

TEST(DSMSearchOrder, EachPlatformsPlacesAndNamesInOrder)
{
    using twain::DSMPlatform;
    struct Row
    {
        FolderKind kind;
        std::string name;
        bool twain2;
        // Lets the vectors of rows be compared whole, so a wrong order, a missing place or an
        // extra one fails the test.
        bool operator==(const Row&) const = default;
    };
    struct Case
    {
        DSMPlatform platform;
        std::vector<Row> expected;
    };
    const Case cases[] = {
        // TWAINDSM.DLL from the system folder first; the 32-bit TWAIN_32.DLL
        // of the Windows folder only where a 32-bit program can load it.
        {DSMPlatform::Windows32,
         {{FolderKind::System, "TWAINDSM.DLL", true},
          {FolderKind::Install, "TWAIN_32.DLL", false},
          {FolderKind::Executable, "TWAINDSM.DLL", true},
          {FolderKind::Executable, "TWAIN_32.DLL", false}}},
        {DSMPlatform::Windows64,
         {{FolderKind::System, "TWAINDSM.DLL", true},
          {FolderKind::Executable, "TWAINDSM.DLL", true}}},
        {DSMPlatform::Posix,
         {{FolderKind::Install, "libtwain_32.so", true},
          {FolderKind::System, "libtwain_32.so", true},
          {FolderKind::Executable, "libtwain_32.so", true}}},
    };
    // The platform is passed as an argument, so the three tables are checked on whichever system
    // the test runs.
    for (const Case& c : cases) {
        std::vector<Row> got;
        for (const twain::DSMCandidate& candidate : twain::DSMSearchOrder(c.platform))
            got.push_back({candidate.kind, candidate.fileName, candidate.twain2});
        EXPECT_EQ(got, c.expected) << "platform " << static_cast<int>(c.platform);
    }
}

// Tries each pair of places with a DSM in both and expects the earlier one to win. An order of
// three places gives three pairs: 0 before 1, 0 before 2 and 1 before 2.
TEST(FindDSMFolder, TakesTheFirstPlaceInSearchOrder)
{
    const std::vector<twain::DSMCandidate> order = twain::DSMSearchOrder();
    for (std::size_t first = 0; first < order.size(); ++first) {
        for (std::size_t later = first + 1; later < order.size(); ++later) {
            ScriptedDsm dsm(std::vector<FolderKind>{});
            // The later place is filled first, so the winner cannot be explained by the order of
            // installation. The empty list above keeps the fake from installing a DSM of its own
            // accord.
            dsm.installAs(order[later].kind, order[later].fileName);
            DsmScript& expected = dsm.installAs(order[first].kind, order[first].fileName);
            TestManager manager(dsm.folders());
            const std::string where = std::string(order[first].fileName) + " before " +
                                      order[later].fileName + " in kind " +
                                      std::to_string(static_cast<int>(order[later].kind));
            EXPECT_EQ(manager.FindDSMFolder(), dsm.folder(order[first].kind)) << where;
            ASSERT_TRUE(manager.LoadDSM()) << where;
            manager.SetOpenDSM(true);
            // Opening shows which library was really loaded, since each installed DSM has its own
            // script. The folder alone would not tell two file names in the same folder apart.
            EXPECT_EQ(expected.callsOf(trip::OpenDSM).size(), 1u) << where;
            // A TWAIN 2 DSM is told that the application is one too.
            ASSERT_TRUE(expected.calls.front().origin) << where;
            // The application's own groups stay as they are; DF_APP2 is added according to the
            // place's twain2 mark in the search order, not according to an answer from the DSM.
            EXPECT_EQ(+expected.calls.front().origin->SupportedGroups,
                      (DG_CONTROL | DG_IMAGE) | (order[first].twain2 ? DF_APP2 : 0u))
                << where;
        }
    }
}

TEST(FindDSMFolder, PlacesAreFullPathsOfTheSearchOrder)
{
    ScriptedDsm dsm(std::vector<FolderKind>{});
    // With no system folder to be had, its candidates must drop out of the list while the others
    // keep their order. No DSM is installed, so the places are listed whether or not a file exists
    // there.
    dsm.folders()->remove(FolderKind::System);
    TestManager manager(dsm.folders());
    std::vector<std::string> expected;
    for (const twain::DSMCandidate& candidate : twain::DSMSearchOrder())
        if (candidate.kind != FolderKind::System)
            expected.push_back(dsm.folder(candidate.kind) + candidate.fileName);
    std::vector<std::string> got;
    for (const auto& place : manager.DSMPlaces())
        got.push_back(place.path);
    EXPECT_EQ(got, expected);
}

TEST(FindDSMFolder, SkipsMissingKindsAndAddsTheSlash)
{
    const twain::DSMCandidate last = twain::DSMSearchOrder().back();
    ScriptedDsm dsm(std::vector<FolderKind>{});
    dsm.installAs(FolderKind::System, ScriptedDsm::libraryName(FolderKind::System));
    // Only the system folder is left, so the search must pass over the kinds that have no folder
    // instead of giving up at the first one.
    for (FolderKind kind : {FolderKind::Install, FolderKind::Executable})
        dsm.folders()->remove(kind);
    std::string system = dsm.folder(FolderKind::System);
    system.pop_back(); // no trailing separator
    dsm.folders()->set(FolderKind::System, system);
    TestManager manager(dsm.folders());
    // The folder was given without its trailing separator. The search has to add it, or the file
    // name would run straight into the folder's name.
    EXPECT_EQ(manager.FindDSMFolder(), system + platform::kFolderSeparator);
    EXPECT_EQ(last.kind, FolderKind::Executable); // the program's folder comes last
}

TEST(FindDSMFolder, AsksAgainWithMoreRoomForALongFolder)
{
    ScriptedDsm dsm(std::vector<FolderKind>{});
    // A folder of more than 260 characters holding the DSM.
    std::string deep = dsm.folder(FolderKind::System);
    // Each pass adds 41 characters, 40 letters and a separator. The loop stops once the length is
    // above 300, well past the first query's room of 260.
    while (deep.size() <= 300)
        deep += std::string(40, 'd') + platform::kFolderSeparator;
    dsm.folders()->set(FolderKind::System, deep);
#ifdef _WIN32
    // The system's file functions stop at 260 characters: the folder is asked
    // for in full, but nothing in it can be found.
    TestManager manager(dsm.folders());
    EXPECT_EQ(manager.FindDSMFolder(), "");
#else
    dsm.installInto(deep, ScriptedDsm::libraryName(FolderKind::System));
    TestManager manager(dsm.folders());
    EXPECT_EQ(manager.FindDSMFolder(), deep);
#endif

    std::vector<std::size_t> systemQueries;
    for (const auto& [kind, capacity] : dsm.folders()->queries)
        if (kind == FolderKind::System)
            systemQueries.push_back(capacity);
    // The first query offers 260 characters. The folder does not fit, so a second one offers its
    // length plus one for the terminating zero: a folder of 320 characters is asked for with 321.
    EXPECT_EQ(systemQueries, (std::vector<std::size_t>{260, deep.size() + 1}));
}

TEST(LoadDSM, FailsWithoutALoadableLibraryAndKeepsNoHandle)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; each gets
        // the fresh ScriptedDsm of its own round.
        void (*layOut)(ScriptedDsm&);
    };
    const Case cases[] = {
        {"no folder holds it", [](ScriptedDsm&) {}},
        {"not a library",
         [](ScriptedDsm& dsm) {
             dsm.writeFile(FolderKind::System, ScriptedDsm::libraryName(FolderKind::System),
                           "not a library");
         }},
        {"no DSM_Entry", [](ScriptedDsm& dsm) { dsm.installWithoutEntry(FolderKind::System); }},
    };
    for (const Case& c : cases) {
        ScriptedDsm dsm(std::vector<FolderKind>{});
        c.layOut(dsm);
        TestManager manager(dsm.folders());
        EXPECT_FALSE(manager.LoadDSM()) << c.what;
        EXPECT_FALSE(manager.IsDSMLoaded()) << c.what;
        // In the last case the library itself can be loaded and only its entry point is missing.
        // The handle must be given up again, or the manager would look loaded with nothing to
        // call.
        EXPECT_EQ(manager.LibraryHandle(), nullptr) << c.what;
        EXPECT_EQ(manager.SourceCount(), 0) << c.what;
    }
}

TEST(LoadDSM, ABrokenDSMGivesWayToTheNextPlace)
{
    ScriptedDsm dsm(std::vector<FolderKind>{FolderKind::Executable});
    // The system folder comes before the program's folder in each platform's order, so the broken
    // library is met first. The load has to go on to the next place instead of failing there.
    dsm.installWithoutEntry(FolderKind::System);
    TestManager manager(dsm.folders());
    ASSERT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    EXPECT_EQ(dsm.script(FolderKind::Executable).callsOf(trip::OpenDSM).size(), 1u);
}

TEST(LoadDSM, SecondCallNeitherSearchesNorLoads)
{
    ScriptedDsm dsm;
    TestManager manager(dsm.folders());
    ASSERT_TRUE(manager.LoadDSM());
    const auto handle = manager.LibraryHandle();
    // The number of folder queries shows whether a search took place. An unchanged number together
    // with an unchanged handle means the second call returned early.
    const std::size_t queries = dsm.folders()->queries.size();
    EXPECT_TRUE(manager.LoadDSM());
    EXPECT_EQ(dsm.folders()->queries.size(), queries);
    EXPECT_EQ(manager.LibraryHandle(), handle);
}

// --- opening and closing ---

TEST(OpenDSM, StateTableAndTriplets)
{
    ScriptedDsm dsm;
    TestManager manager(dsm.folders());
    DsmScript& script = dsm.script();
    void* window = reinterpret_cast<void*>(0x1234);
    manager.SetWindowHandle(window);

    manager.SetOpenDSM(true); // not loaded: nothing
    EXPECT_FALSE(manager.IsDSMOpen());
    EXPECT_TRUE(manager.OpenDSM() == false);

    ASSERT_TRUE(manager.LoadDSM());
    // A queued answer serves one request. The first OpenDSM uses up the failure, and the next gets
    // the script's default answer and succeeds.
    script.queue(trip::OpenDSM, TWRC_FAILURE);
    EXPECT_FALSE(manager.OpenDSM());
    EXPECT_FALSE(manager.IsDSMOpen());
    EXPECT_TRUE(manager.OpenDSM());
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_TRUE(manager.OpenDSM()); // already open: no request
    // The two requests are the failed one and the successful one. The attempts before loading and
    // the call on an open DSM sent nothing.
    EXPECT_EQ(script.callsOf(trip::OpenDSM).size(), 2u);

    // The DSM receives a pointer to the window handle, with the application as origin.
    const fakes::Call open = script.callsOf(trip::OpenDSM).back();
    EXPECT_EQ(open.record<void*>(), window);
    EXPECT_FALSE(open.dest.has_value());
    ASSERT_TRUE(open.origin.has_value());
    EXPECT_STREQ(open.origin->Version.Info, "Application name");
    EXPECT_STREQ(open.origin->ProductName, "App product name");
    EXPECT_EQ(+open.origin->ProtocolMajor, 1);
    EXPECT_EQ(+open.origin->ProtocolMinor, 9);
    // Declared to a TWAIN 2 DSM (this one is, by its place); it answers as a
    // TWAIN 1 one here, so nothing more is asked.
    EXPECT_EQ(+open.origin->SupportedGroups, 3u | DF_APP2);

    script.queue(trip::CloseDSM, TWRC_FAILURE);
    EXPECT_FALSE(manager.CloseDSM(false));
    EXPECT_TRUE(manager.IsDSMOpen()); // a failed close leaves it open
    // With true, the manager marks the DSM closed without asking it. The single recorded CloseDSM
    // is thus the one that failed earlier.
    EXPECT_TRUE(manager.CloseDSM(true));
    EXPECT_FALSE(manager.IsDSMOpen());
    EXPECT_EQ(script.callsOf(trip::CloseDSM).size(), 1u); // SkipCall sent nothing
    EXPECT_EQ(script.callsOf(trip::CloseDSM).front().record<void*>(), window);
}

// The origin sent with later requests must be the manager's live identity record, not a copy made
// before opening: the Id written during OpenDSM has to turn up in GETFIRST. A reset starts again
// from Id 0.
TEST(OpenDSM, TheIdWrittenAtOpenStaysInTheOriginUntilReset)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(1);
    dsm.script().queue(trip::OpenDSM, fakes::Step{TWRC_SUCCESS, {}});
    TestManager manager(dsm.folders());
    ASSERT_TRUE(manager.LoadDSM());
    // The DSM assigns the application its Id while it opens.
    dsm.script().intercept = [&](const fakes::Call& call, TW_IDENTITY*, TW_MEMREF) {
        if (call.triplet == trip::OpenDSM)
            manager.AppIdentityRecord()->Id = 77;
        // An empty optional leaves the request to the script's usual answer, so the intercept adds
        // its side effect without replacing the result.
        return std::optional<TW_UINT16>();
    };
    manager.SetOpenDSM(true);
    // Called for its side effect: the first count lists the sources and so sends GETFIRST.
    manager.SourceCount();
    EXPECT_EQ(+dsm.script().callsOf(trip::GetFirst).front().origin->Id, 77u);
    // Without this the intercept would write 77 again during the open that Reset performs.
    dsm.script().intercept = nullptr;
    manager.Reset();
    EXPECT_EQ(+dsm.script().callsOf(trip::OpenDSM).back().origin->Id, 0u);
}

// --- listing ---

TEST_F(OpenManager, ListsOnceInTheDSMsOrderWithIndexesAsPositions)
{
    EXPECT_EQ(manager.SourceCount(), 3);
    EXPECT_EQ(manager.SourceCount(), 3);
    // Three sources take four requests. GETFIRST brings the first, two GETNEXT bring the others,
    // and the third GETNEXT meets the end of the list. The second SourceCount adds nothing.
    EXPECT_EQ(names(script().triplets()),
              (std::vector<std::string>{"GETFIRST", "GETNEXT", "GETNEXT", "GETNEXT"}));
    for (int i = 0; i < 3; ++i) {
        TTwainSource* source = manager.SourceAt(i);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->Index, i);
        EXPECT_EQ(+source->Identity().Id, static_cast<TW_UINT32>(100 + i));
        EXPECT_EQ(source->TransferMode, twain::kTransferNative);
        EXPECT_TRUE(source->ShowUI);
        EXPECT_TRUE(source->ModalUI);
        EXPECT_FALSE(source->IsOpen());
        EXPECT_EQ(source->Manager(), &manager);
    }
    // The listing sent the application identity as origin.
    EXPECT_STREQ(script().calls.front().origin->Version.Info, "Application name");
}

TEST_F(OpenManager, ListingEndsOnAnyAnswerButSuccess)
{
    struct Case
    {
        // 0xFFFF is a marker of this table and is not sent: nothing is queued for it, and the
        // script answers as usual.
        TW_UINT16 firstAnswer; // 0xFFFF: default
        TW_UINT16 nextAnswer;
        int expected;
    };
    const Case cases[] = {
        {TWRC_FAILURE, 0xFFFF, 0},
        {TWRC_ENDOFLIST, 0xFFFF, 0},
        {0xFFFF, TWRC_FAILURE, 1},
        {0xFFFF, TWRC_ENDOFLIST, 1},
    };
    for (const Case& c : cases) {
        if (c.firstAnswer != 0xFFFF)
            script().queue(trip::GetFirst, c.firstAnswer);
        if (c.nextAnswer != 0xFFFF)
            script().queue(trip::GetNext, c.nextAnswer);
        // Forgets the previous round's list, so the next SourceCount lists again. The record is
        // emptied afterwards, which leaves exactly one GETFIRST to be counted below.
        manager.ClearSources();
        script().calls.clear();
        EXPECT_EQ(manager.SourceCount(), c.expected);
        // An empty listing counts as done: no second listing.
        EXPECT_EQ(manager.SourceCount(), c.expected);
        EXPECT_EQ(script().callsOf(trip::GetFirst).size(), 1u);
    }
}

TEST(ListSources, ElevenSourcesGrowTheListTo20)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(11);
    TestManager manager(dsm.folders());
    ASSERT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    EXPECT_EQ(manager.SourceCount(), 11);
    // The capacity goes from 10 to 20 at the eleventh source, and the sources already listed keep
    // their positions.
    EXPECT_EQ(manager.Sources()->Capacity(), 20);
    EXPECT_EQ(+manager.SourceAt(10)->Identity().Id, 110u);
    EXPECT_EQ(manager.SourceAt(10)->Index, 10);
}

TEST(ListSources, StopsAt256SoEverySourceStaysReachable)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(300);
    TestManager manager(dsm.folders());
    ASSERT_TRUE(manager.LoadDSM());
    manager.SetOpenDSM(true);
    // The list can reach positions 0 to 255 only. Listing the other 44 sources would create
    // objects that no index could get at, neither to use nor to close.
    EXPECT_EQ(manager.SourceCount(), 256);
    EXPECT_EQ(+manager.SourceAt(255)->Identity().Id, 355u);
    EXPECT_EQ(manager.SourceAt(256), nullptr);
    // GETFIRST and 255 GETNEXT: no 257th source object was ever made.
    EXPECT_EQ(+dsm.script().callsOf(trip::GetNext).size(), 255u);
    // Every object is closed and freed (ASan reports any leak).
    for (int i = 0; i < 256; ++i)
        manager.SourceAt(i)->SetOpenDS(true);
    EXPECT_EQ(manager.OpenSourceCount(), 256);
    // Clearing the list closes the sources that are still open, with one CloseDS request for each
    // of the 256.
    manager.ClearSources();
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_EQ(+dsm.script().callsOf(trip::CloseDS).size(), 256u);
}

TEST(ListSources, NothingWithoutAnOpenDSM)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(2);
    TestManager manager(dsm.folders());
    ASSERT_TRUE(manager.LoadDSM());
    // Loading is not enough: listing needs an open DSM. The calls below must fall back to zero,
    // null or -1 without sending a request.
    EXPECT_FALSE(manager.ListSources());
    EXPECT_EQ(manager.SourceCount(), 0);
    EXPECT_EQ(manager.SourceAt(0), nullptr);
    EXPECT_EQ(manager.ChosenSource(), nullptr);
    EXPECT_EQ(manager.ChooseSource(), -1);
    EXPECT_TRUE(dsm.script().calls.empty());
    // The -1 from ChooseSource has to come from the early return. A chooser that ran and was
    // cancelled would give the same number, so the journal is checked as well.
    EXPECT_EQ(std::count(manager.journal.begin(), manager.journal.end(), "RunSourceChooser"), 0);
}

// --- choosing ---

TEST_F(OpenManager, ChosenAndDefaultIndexRules)
{
    // Replaces the fixture's three sources. This works because nothing has been listed yet.
    script().sources = someSources(2);
    script().defaultSource = 1;

    manager.SetChosenIndex(3);
    EXPECT_EQ(manager.ChosenSource(), nullptr);
    // The value -1 means two things: as a chosen index it is no choice and gives null, while
    // SourceAt(-1) asks the DSM for its default source.
    manager.SetChosenIndex(-1);
    EXPECT_EQ(manager.ChosenSource(), nullptr);
    EXPECT_EQ(manager.SourceAt(-1), manager.SourceAt(1)); // the DSM's default
    manager.SetChosenIndex(1);
    EXPECT_EQ(manager.ChosenSource(), manager.SourceAt(1));
    EXPECT_EQ(manager.SourceAt(-2), nullptr);
    EXPECT_EQ(manager.SourceAt(2), nullptr);

    EXPECT_EQ(manager.DefaultSourceIndex(), 1);
    // When the DSM fails to name a default, the first source stands in, index 0. A default that is
    // named but not in the list gives -1 instead, so the two cases must be kept apart.
    script().queue(trip::GetDefault, TWRC_FAILURE);
    EXPECT_EQ(manager.DefaultSourceIndex(), 0);
    // A default the list does not hold.
    script().queue(trip::GetDefault, fakes::Step{TWRC_SUCCESS, [](TW_MEMREF data) {
                                                     *static_cast<TW_IDENTITY*>(data) =
                                                         fakes::sourceIdentity(9, "Other");
                                                 }});
    EXPECT_EQ(manager.DefaultSourceIndex(), -1);
    // The step is queued again because DefaultSourceIndex used up the first one, and SourceAt(-1)
    // sends a GetDefault request of its own.
    script().queue(trip::GetDefault, fakes::Step{TWRC_SUCCESS, [](TW_MEMREF data) {
                                                     *static_cast<TW_IDENTITY*>(data) =
                                                         fakes::sourceIdentity(9, "Other");
                                                 }});
    EXPECT_EQ(manager.SourceAt(-1), nullptr);
}

TEST_F(OpenManager, IndexOfIdentityComparesEveryByte)
{
    TW_IDENTITY wanted = fakes::sourceIdentity(101, "Scanner 1");
    EXPECT_EQ(manager.IndexOfIdentity(wanted), 1);
    // One byte past the name's terminating zero differs.
    wanted.ProductName[30] = 'x';
    EXPECT_EQ(manager.IndexOfIdentity(wanted), -1);
}

TEST_F(OpenManager, ChooseSourceStoresTheChoosersAnswer)
{
    manager.chooserAnswer = 2;
    EXPECT_EQ(manager.ChooseSource(), 2);
    EXPECT_EQ(manager.ChosenIndex(), 2);
    manager.chooserAnswer = -1;
    // A cancelled choice overwrites the earlier one: the stored index goes from 2 to -1.
    EXPECT_EQ(manager.ChooseSource(), -1);
    EXPECT_EQ(manager.ChosenIndex(), -1);

    manager.SetChosenIndex(1);
    manager.SetOpenDSM(false);
    // The same -1 has another meaning here. With the DSM closed the chooser's answer is not taken,
    // so the index chosen before survives.
    EXPECT_EQ(manager.ChooseSource(), -1);
    EXPECT_EQ(manager.ChosenIndex(), 1); // unchanged while closed
}

// --- reset, unloading, destruction ---

TEST_F(OpenManager, ResetReloadsReopensAndKeepsChoiceAndEvents)
{
    ASSERT_EQ(manager.SourceCount(), 3);
    manager.SourceAt(0)->SetOpenDS(true);
    manager.SetChosenIndex(2);
    int kept = 0;
    manager.OnAcquireCancelled = [&](TCustomTwainManager*, int) { ++kept; };
    // From here the DSM's requests go into the journal beside the manager's own steps, which lets
    // one list check the order of both.
    manager.attach(script());
    manager.journal.clear();

    manager.Reset();

    // The open source must be closed before its DSM, and the DSM before the library is loaded
    // again. The first timer stop comes with Finalize and the second with the unloading.
    EXPECT_EQ(manager.journal,
              (std::vector<std::string>{"Finalize", "StopEventTimer", "CLOSEDS", "CLOSEDSM",
                                        "StopEventTimer", "Initialize", "OPENDSM"}));
    EXPECT_TRUE(manager.IsDSMLoaded());
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_FALSE(manager.IsListed());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_EQ(manager.ChosenIndex(), 2);
    ASSERT_TRUE(manager.OnAcquireCancelled);
    // Calls the handler by hand to show that it is still the one set before the reset, not merely
    // some handler.
    manager.OnAcquireCancelled(&manager, 0);
    EXPECT_EQ(kept, 1);
    manager.journal.clear();
    EXPECT_EQ(manager.SourceCount(), 3); // listed again
    EXPECT_EQ(manager.journal.front(), "GETFIRST");
}

TEST(UnloadDSM, StopsTheTimerEvenWhenNothingIsLoaded)
{
    ScriptedDsm dsm;
    TestManager manager(dsm.folders());
    // Unloading with nothing loaded counts as success, and the timer is stopped all the same.
    EXPECT_TRUE(manager.UnloadDSM());
    EXPECT_EQ(manager.journal.back(), "StopEventTimer");
}

TEST(Destructor, DisablesAndClosesTheSourceThenClosesTheDSMAndFreesTheLibrary)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(2);
    // Lives outside the inner block because the manager and its own journal are gone when the
    // result is compared. The destructor's requests and the handler both write here.
    std::vector<std::string> journal;
    {
        TestManager manager(dsm.folders());
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        TTwainSource* source = manager.SourceAt(1);
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        ASSERT_TRUE(source->IsEnabled());
        manager.attach(dsm.script());
        manager.journal.clear();
        // The journal outlives the manager through this handler.
        manager.OnSourceDisabled = [&](TCustomTwainManager*, int index) {
            journal.push_back("OnSourceDisabled " + std::to_string(index));
        };
        dsm.script().intercept = [&](const fakes::Call& call, TW_IDENTITY*, TW_MEMREF) {
            journal.push_back(fakes::tripletName(call.triplet));
            return std::optional<TW_UINT16>();
        };
    }
    // The handler runs after the DSM has been told to disable the source but before the source is
    // closed, so an application hears of it while the source is still open.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"DISABLEDS", "OnSourceDisabled 1", "CLOSEDS", "CLOSEDSM"}));
}

TEST(AbstractSlots, PlainManagerFailsWithAClearError)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(1);
    // The base class is used directly, without TestManager's overrides, so each slot a program has
    // to supply raises EAbstractError.
    TCustomTwainManager manager;
    manager.SetFolderProvider(dsm.folders());
    EXPECT_THROW(manager.StartEventTimer(), twain::EAbstractError);
    EXPECT_THROW(manager.SourceUIParent(), twain::EAbstractError);
    bool cancel = false;
    EXPECT_THROW(manager.DoImageAcquired(&manager, 0, new twain::DisplayBitmap, cancel),
                 twain::EAbstractError);
    EXPECT_THROW(manager.DoTransferProgress(nullptr, 0, nullptr, 1, 0), twain::EAbstractError);
    try {
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        manager.ChooseSource();
        FAIL() << "no error";
    } catch (const twain::EAbstractError& error) {
        // The message must name the slot, so that a programmer can tell which override is absent.
        EXPECT_NE(std::string(error.what()).find("RunSourceChooser"), std::string::npos);
    }
    // Enabling a source needs the timer slot: the error comes before any request.
    TTwainSource* source = manager.SourceAt(0);
    // The chooser's error left the DSM open and the list usable. Opening a source needs no slot;
    // enabling it does.
    source->SetOpenDS(true);
    dsm.script().calls.clear();
    EXPECT_THROW(source->EnableDS(true, true), twain::EAbstractError);
    // If the request went out before the error, the source would be enabled at the DSM while the
    // manager had no timer to serve it.
    EXPECT_TRUE(dsm.script().callsOf(trip::EnableDS).empty());
}

// --- a failing event handler ---

TEST_F(OpenManager, AHandlerFailingWhileClosingStopsNothingAndItsErrorComesThrough)
{
    // Goes through SourceAt, so it also lists the sources again when an earlier close has emptied
    // the list. Two of the three sources are used, to have a second one to close after the first
    // handler fails.
    auto enableAll = [&] {
        for (int i = 0; i < 2; ++i) {
            manager.SourceAt(i)->SetOpenDS(true);
            manager.SourceAt(i)->SetEnableDS(true);
        }
    };
    manager.OnSourceDisabled = [](TCustomTwainManager*, int index) {
        throw std::runtime_error("handler " + std::to_string(index));
    };
    manager.attach(script());

    enableAll();
    manager.journal.clear();
    try {
        manager.SetOpenDSM(false);
        FAIL() << "the handler's error was lost";
    } catch (const std::runtime_error& error) {
        // Both handlers throw. The first error is kept and thrown when the work is done; "handler
        // 1" is dropped.
        EXPECT_STREQ(error.what(), "handler 0");
    }
    // The second source is still disabled and closed, and CLOSEDSM still follows, even though the
    // first handler failed right after the first DISABLEDS.
    EXPECT_EQ(manager.journal,
              (std::vector<std::string>{"DISABLEDS", "StopEventTimer", "CLOSEDS", "DISABLEDS",
                                        "StopEventTimer", "CLOSEDS", "CLOSEDSM"}));
    EXPECT_FALSE(manager.IsDSMOpen());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_EQ(manager.Sources()->Count(), 0);

    // A reset that meets the failing handler still leaves the manager open.
    manager.SetOpenDSM(true);
    enableAll();
    // The error is thrown only after the DSM has been reopened. A caller who catches it has a
    // working manager with no open sources, and the next count lists all three again.
    EXPECT_THROW(manager.Reset(), std::runtime_error);
    EXPECT_TRUE(manager.IsDSMLoaded());
    EXPECT_TRUE(manager.IsDSMOpen());
    EXPECT_EQ(manager.OpenSourceCount(), 0);
    EXPECT_EQ(manager.SourceCount(), 3);
}

// Destructors are noexcept by default, so an error leaving this one would end the program. Here
// the handler's error must be swallowed, unlike in SetOpenDSM, where it reaches the caller.
TEST(Destructor, AFailingHandlerCannotStopTheTeardown)
{
    ScriptedDsm dsm;
    dsm.script().sources = someSources(1);
    std::vector<std::string> journal;
    {
        TestManager manager(dsm.folders());
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        manager.SourceAt(0)->SetOpenDS(true);
        manager.SourceAt(0)->SetEnableDS(true);
        manager.OnSourceDisabled = [](TCustomTwainManager*, int) {
            throw std::runtime_error("handler failed");
        };
        dsm.script().intercept = [&](const fakes::Call& call, TW_IDENTITY*, TW_MEMREF) {
            journal.push_back(fakes::tripletName(call.triplet));
            return std::optional<TW_UINT16>();
        };
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"DISABLEDS", "CLOSEDS", "CLOSEDSM"}));
}

// --- what is never searched ---

namespace {

// The current folder and the environment's temporary folder, set for the
// length of a test and put back afterwards.
class PlantedPlaces
{
public:
    PlantedPlaces(const std::string& current, const std::string& temporary)
        : m_current(std::filesystem::current_path())
    {
        for (const char* name : kTemporaryVariables) {
            const char* value = std::getenv(name);
            // The value is copied before the variable is changed, since getenv's pointer may not
            // stay valid. An unset variable is saved as nullopt, which keeps it apart from one set
            // to an empty text.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            setVariable(name, temporary);
        }
        std::filesystem::current_path(current);
    }
    ~PlantedPlaces()
    {
        std::filesystem::current_path(m_current);
        for (const auto& [name, value] : m_saved)
            setVariable(name.c_str(), value);
    }
    // A copy would put the folder and the variables back a second time, at the end of its own
    // life.
    PlantedPlaces(const PlantedPlaces&) = delete;
    PlantedPlaces& operator=(const PlantedPlaces&) = delete;

private:
#ifdef _WIN32
    static constexpr const char* kTemporaryVariables[] = {"TMP", "TEMP"};
    static void setVariable(const char* name, const std::optional<std::string>& value)
    {
        // On Windows an empty value removes the variable, so this branch serves the unset case
        // too.
        _putenv_s(name, value ? value->c_str() : "");
    }
#else
    static constexpr const char* kTemporaryVariables[] = {"TMPDIR"};
    static void setVariable(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
#endif
    std::filesystem::path m_current;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace

TEST(NeverSearched, ADSMInTheCurrentOrTemporaryFolderIsNeverLoaded)
{
    // Every name any platform looks for, in both folders, each its own DSM.
    ScriptedDsm planted(std::vector<FolderKind>{});
    const std::string current = planted.root() + platform::kFolderSeparator + "current";
    const std::string temporary = planted.root() + platform::kFolderSeparator + "temporary";
    std::vector<DsmScript*> scripts;
#ifdef _WIN32
    const char* const names[] = {"TWAINDSM.DLL", "TWAIN_32.DLL"}; // whatever the case
#else
    const char* const names[] = {"TWAINDSM.DLL", "TWAIN_32.DLL", "twaindsm.dll", "twain_32.dll",
                                 "libtwain_32.so"};
#endif
    for (const std::string& folder : {current, temporary})
        for (const char* name : names)
            scripts.push_back(&planted.installInto(folder, name));

    // Declared before the manager, so the planted folders stay in force until after the manager is
    // destroyed.
    const PlantedPlaces places(current, temporary);
    // Uses the system's real folders and not the fake ones, because the real search is what must
    // leave the planted places out.
    TestManager manager(platform::systemFolders());
    for (const auto& place : manager.DSMPlaces()) {
        // rfind with position 0 looks at the start of the path only. It gives 0 when the path
        // begins with the folder, so any other result means the place lies elsewhere.
        EXPECT_NE(place.path.rfind(current, 0), 0u) << place.path;
        EXPECT_NE(place.path.rfind(temporary, 0), 0u) << place.path;
    }
    // The machine may have a DSM of its own (ours beside the test program,
    // Wine's in the system folder); whichever loads, it is none of these. A
    // status request reaches it without opening its scanners.
    if (manager.LoadDSM()) {
        TW_STATUS status{};
        manager.DSMEntry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    }
    // A planted DSM that had been loaded would have recorded the status request, so empty records
    // show that none was reached.
    for (const DsmScript* script : scripts)
        EXPECT_TRUE(script->calls.empty());
}
