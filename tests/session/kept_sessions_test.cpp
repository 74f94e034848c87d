// Sessions set aside instead of destroyed, and the outcomes of ended sessions
// kept across a restart: the store's switches, KeptSessions and StatusBoard.
#include "app/core/session/kept_sessions.h"
#include "app/core/session/session_status.h"
#include "app/core/session/session_store.h"
#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeText;

// Reads in binary so that line ends stay as they are on Windows. A missing file gives "" instead
// of an error, so it shows up as a mismatch with the expected text.
std::string textOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The store cannot be built without a page view. These tests judge folders and lists only, so each
// request is dropped.
class NullView : public app::PageView
{
public:
    void showPage(const std::string&) override {}
    void clearPreview() override {}
    void setSaveEnabled(bool) override {}
    void setScanEnabled(bool) override {}
    void setTrashVisible(bool) override {}
};

// The members are built in this order: the paths need `tmp`, and the store needs both `base` and
// `view`. The store is told only of `base`; the tests look in `kept`, its sibling, and so pin down
// where the store puts pages aside.
class KeptSessionsTest : public ::testing::Test
{
protected:
    TempDir tmp;
    NullView view;
    fs::path base = tmp.path() / "veltorscan";
    fs::path kept = tmp.path() / "veltorscan-kept";
    app::SessionStore store{base.string() + "/", view};

    // Several tests name a folder that nothing has made yet, so they count on `writeText` making
    // the parents. The store does not hear of the page until it next reads the folder.
    void addPage(const fs::path& folder, const std::string& name, const std::string& bytes)
    {
        writeText(folder / name, bytes);
    }
    // Lists one level only. A directory iterator promises no order, so the names are sorted before
    // a test compares them.
    std::vector<std::string> namesIn(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(KeptSessionsTest, AnotherIdSetsThePagesAsideAndItsOwnIdBringsThemBack)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPage(base / "A17", "im0000.jpg", "first");
    addPage(base / "A17", "im0001.jpg", "second");

    ASSERT_TRUE(store.OpenSession("B2", "u"));
    EXPECT_FALSE(fs::exists(base / "A17"));
    // Both pages left with the switch to "B2", and they are counted under the id they belong to.
    EXPECT_EQ(store.kept().pagesOf("A17"), 2);
    EXPECT_EQ(textOf(kept / "A17" / "im0001.jpg"), "second");

    ASSERT_TRUE(store.OpenSession("A17", "u"));
    ASSERT_EQ(store.pages.size(), 2u);
    EXPECT_EQ(textOf(store.pages[0]), "first");
    EXPECT_EQ(textOf(store.pages[1]), "second");
    // The pages are moved back, not copied: a kept folder left here would bring them in twice at
    // the next open.
    EXPECT_FALSE(fs::exists(kept / "A17"));
}

TEST_F(KeptSessionsTest, AnIdDifferingOnlyInCaseBringsThePagesBackWhereFoldersIgnoreCase)
{
    // On Windows "a17" names the folder of "A17", set aside or not; elsewhere
    // it is another session, and the pages of "A17" wait for their own id.
#ifdef _WIN32
    constexpr bool kOneFolder = true;
#else
    // Where case counts, opening "a17" finds nothing of its own, and both pages stay set aside.
    constexpr bool kOneFolder = false;
#endif
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPage(base / "A17", "im0000.jpg", "first");
    addPage(base / "A17", "im0001.jpg", "second");
    ASSERT_TRUE(store.OpenSession("B2", "u"));
    ASSERT_EQ(store.kept().pagesOf("A17"), 2);

    ASSERT_TRUE(store.OpenSession("a17", "u"));
    // One folder gives 2 listed and 0 kept; two folders give 0 listed and 2 kept. The sum is 2
    // either way, so no page is lost.
    EXPECT_EQ(store.pages.size(), kOneFolder ? 2u : 0u);
    EXPECT_EQ(store.kept().pagesOf("A17"), kOneFolder ? 0 : 2);
    // With two folders the list is empty and index 1 would be out of range.
    if (kOneFolder) {
        EXPECT_EQ(textOf(store.pages[1]), "second");
    }
}

// The fixture has already built the store when these files are written, so it is the first
// OpenSession, not the constructor, that sweeps the base folder. The loose file belongs to no
// session; it only has to be gone from there.
TEST_F(KeptSessionsTest, TheFirstOpenAfterAStartSetsAsideWhatEarlierRunsLeft)
{
    addPage(base / "OLD", "im0000.jpg", "old page");
    writeText(base / "stray.txt", "s");
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    EXPECT_EQ(namesIn(base), std::vector<std::string>{"A17"});
    EXPECT_EQ(textOf(kept / "OLD" / "im0000.jpg"), "old page");
}

TEST_F(KeptSessionsTest, PagesBroughtBackNeverReplaceThePagesThere)
{
    // Written straight into the kept folder, as if an earlier run had set them aside, while the
    // session's own folder already holds an im0000.jpg.
    addPage(kept / "A17", "im0000.jpg", "kept 0");
    addPage(kept / "A17", "im0001.jpg", "kept 1");
    addPage(base / "A17", "im0000.jpg", "new 0");

    ASSERT_TRUE(store.OpenSession("A17", "u"));

    EXPECT_EQ(namesIn(base / "A17"),
              (std::vector<std::string>{"im0000.jpg", "im0001.jpg", "im0002.jpg"}));
    // Number 0 is taken by the new page, so the kept pages move up to 1 and 2 and stay in their
    // own order.
    EXPECT_EQ(textOf(base / "A17" / "im0000.jpg"), "new 0");
    EXPECT_EQ(textOf(base / "A17" / "im0001.jpg"), "kept 0");
    EXPECT_EQ(textOf(base / "A17" / "im0002.jpg"), "kept 1");
}

TEST_F(KeptSessionsTest, SettingAsideTwiceJoinsThePages)
{
    app::KeptSessions sessions(kept.string());
    addPage(base / "A17", "im0000.jpg", "one");
    // The result counts the pages moved by this call, not those kept in all: both calls return 1,
    // while pagesOf ends at 2. The second im0000.jpg finds its name taken and becomes im0001.jpg.
    EXPECT_EQ(sessions.setAside("A17", (base / "A17").string()), 1);
    addPage(base / "A17", "im0000.jpg", "two");
    EXPECT_EQ(sessions.setAside("A17", (base / "A17").string()), 1);
    EXPECT_EQ(sessions.pagesOf("A17"), 2);
    EXPECT_EQ(textOf(kept / "A17" / "im0000.jpg"), "one");
    EXPECT_EQ(textOf(kept / "A17" / "im0001.jpg"), "two");
}

// The age is read from set-aside.txt, which holds seconds since the epoch. Rewriting that file and
// passing `now` to expire lets the test age a session without waiting.
TEST_F(KeptSessionsTest, SessionsSetAsideForAWeekAreRemoved)
{
    app::KeptSessions sessions(kept.string());
    addPage(base / "OLD", "im0000.jpg", "old");
    addPage(base / "NEW", "im0000.jpg", "new");
    sessions.setAside("OLD", (base / "OLD").string());
    sessions.setAside("NEW", (base / "NEW").string());
    const auto now = app::KeptSessions::Clock::now();
    // OLD was set aside eight days ago.
    writeText(kept / "OLD" / "set-aside.txt",
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                 (now - std::chrono::hours(24 * 8)).time_since_epoch())
                                 .count()));
    // OLD is 8 days old, 691200 seconds, against the 604800 of a week; NEW was set aside a moment
    // ago and has to stay.
    sessions.expire(now);
    EXPECT_FALSE(fs::exists(kept / "OLD"));
    EXPECT_EQ(sessions.pagesOf("NEW"), 1);
}

app::SessionStatus endedStatus(const std::string& id, bool complete, int sent)
{
    app::SessionStatus status;
    status.id = id;
    status.complete = complete;
    status.sent = sent;
    // The tab and the line break are there on purpose: the outcomes file separates its fields and
    // rows with them, so an error text written as it is would break its own row.
    status.error = complete ? std::nullopt : std::optional<std::string>("HTTP/1.1 413\tToo\nLarge");
    return status;
}

TEST(StatusBoard, OutcomesOutliveARestart)
{
    TempDir tmp;
    const std::string file = (tmp.path() / "outcomes.txt").string();
    {
        // The board holds two outcomes at most. The inner scope ends it before the next one is
        // built, so the second board can know only what the file tells it.
        app::StatusBoard board(file, 2);
        board.ended(endedStatus("A1", true, 3));
        board.ended(endedStatus("A2", false, 1));
        board.ended(endedStatus("A3", true, 5)); // A1 is the oldest of three: forgotten
    }
    app::StatusBoard again(file, 2);
    EXPECT_FALSE(again.lookup("A1").known);
    const app::SessionStatus a2 = again.lookup("A2");
    EXPECT_TRUE(a2.known);
    EXPECT_EQ(a2.state, app::SessionState::Ended);
    EXPECT_FALSE(a2.complete);
    // The tab and the line break each came back as one space, so the text stayed within its field.
    EXPECT_EQ(a2.error, "HTTP/1.1 413 Too Large");
    EXPECT_EQ(again.lookup("A3").sent, 5);
    EXPECT_TRUE(again.lookup("A3").complete);
}

TEST(StatusBoard, AFileThatIsNotOursIsIgnored)
{
    TempDir tmp;
    const auto file = tmp.path() / "outcomes.txt";
    // The second line looks like an outcome of A1, so a reader that skipped the unknown first line
    // without checking it would find A1 here.
    writeText(file, "something else\n1\tA1\t1\t1\t0\t0\t0\t-\n");
    app::StatusBoard board(file.string());
    EXPECT_FALSE(board.lookup("A1").known);
}

TEST(StatusJson, NamesNoLocalFolderAndEscapesText)
{
    // Everything before the last folder of the base is cut, and that folder's own name stays, so
    // the message still tells which session failed.
    EXPECT_EQ(app::withoutLocalFolders("Unable to create the folder /home/c/.local/state/"
                                       "veltorscan/A17: Permission denied",
                                       "/home/c/.local/state/veltorscan/"),
              "Unable to create the folder veltorscan/A17: Permission denied");
    EXPECT_EQ(app::jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\u000a\\u0001\"");
}

} // namespace
