/*
 * Runs a session store over a temporary folder and checks how sessions are opened, resumed,
 * switched, discarded and ended, then how a page file is written whole or not at all. Most tests
 * open a session, put page files into its folder behind the store's back, and call ReloadPages or
 * OpenSession so that the store reads them. They then compare its list with the real file tree and
 * with what the recording view was asked to show. The order matters: the first OpenSession of a
 * store sweeps the base folder, so files meant to survive it are added afterwards.
 */
#include "app/core/session/session_store.h"

#include "tests/session/recording_page_view.h"
#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

using RecordingView = testing_support::RecordingPageView;

// Every path below a folder, to prove that an operation changed nothing.
std::set<std::string> treeOf(const fs::path& root)
{
    // A set makes the order of the walk irrelevant. It holds folders as well as files, but not
    // their contents.
    std::set<std::string> out;
    // The iterator throws on a missing folder; an empty set lets a test compare trees even when
    // the root is gone.
    if (!fs::exists(root))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.insert(entry.path().string());
    return out;
}

// The store is declared last because it is built from the folder and the view, and so it is
// destroyed before them.
class SessionStoreTest : public ::testing::Test
{
protected:
    TempDir tmp;
    RecordingView view;
    app::SessionStore store{(tmp.path() / "veltorscan").string() + "/", view};

    fs::path base() const { return tmp.path() / "veltorscan"; }
    // Returned as text because the store's list holds strings, which are compared character by
    // character.
    std::string page(const std::string& session, const std::string& name) const
    {
        return (base() / session / name).string();
    }
    // Each file holds its own name as its content, so a test can tell whether a page was
    // overwritten. The store's list does not change until it reads the folder again.
    void addPages(const std::string& session, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            writeText(base() / session / name, name);
    }
};

TEST_F(SessionStoreTest, FirstOpenClearsEverythingLeftInTheBaseFolder)
{
    addPages("OLD", {"im0000.jpg"});
    writeText(base() / "stray.txt", "s");

    ASSERT_TRUE(store.OpenSession("A17", "http://localhost/up"));

    // Only the new, empty session folder is left: the old session and the loose file are both gone
    // from the base.
    EXPECT_EQ(treeOf(base()), (std::set<std::string>{(base() / "A17").string()}));
    EXPECT_EQ(store.sessionId, "A17");
    EXPECT_EQ(store.uploadUrl, "http://localhost/up");
    EXPECT_EQ(store.sessionFolder(), (base() / "A17").string());
    EXPECT_TRUE(store.pages.empty());
    // A session without pages clears the preview once and asks for no page.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"clear"}));
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_FALSE(view.trashVisible);
}

TEST_F(SessionStoreTest, FirstOpenAfterARestartResumesTheSessionWhoseFolderSurvived)
{
    // The program ended without its close handling (a crash, kill -9, log-off):
    // the session's pages and a page write cut short are still there.
    addPages("A17", {"im0000.jpg", "im0001.jpg"});
    // A leftover of this kind must not be listed as a page, and the open has to remove it; the
    // tree compared below has no room for it.
    writeText(base() / "A17" / ".im0002.jpg.1234.part", "half a page");
    addPages("OLD", {"im0000.jpg"});

    ASSERT_TRUE(store.OpenSession("A17", "u"));

    EXPECT_EQ(store.pages,
              (std::vector<std::string>{page("A17", "im0000.jpg"), page("A17", "im0001.jpg")}));
    EXPECT_EQ(treeOf(base()),
              (std::set<std::string>{(base() / "A17").string(), page("A17", "im0000.jpg"),
                                     page("A17", "im0001.jpg")}));
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_EQ(view.shown, page("A17", "im0000.jpg"));
    // The new store's counter knows nothing of the earlier run. Numbers 0 and 1 are passed over
    // because their files exist, which gives im0002.jpg.
    EXPECT_EQ(store.takeNextPagePath(), page("A17", "im0002.jpg"));
}

TEST_F(SessionStoreTest, ReopeningTheSameSessionKeepsItsPages)
{
    ASSERT_TRUE(store.OpenSession("A17", "u1"));
    // Written out of order, since the list has to come back sorted by name.
    addPages("A17", {"im0002.jpg", "im0000.jpg", "im0001.jpg"});
    // Both numbers are set by hand to see which one a reopen keeps: the shown page stays at 1, the
    // counter goes back to 0.
    store.currentPage = 1;
    store.pageCounter = 3;

    ASSERT_TRUE(store.OpenSession("A17", "u2"));

    EXPECT_EQ(store.pages,
              (std::vector<std::string>{page("A17", "im0000.jpg"), page("A17", "im0001.jpg"),
                                        page("A17", "im0002.jpg")}));
    EXPECT_EQ(store.pageCounter, 0);
    EXPECT_EQ(store.currentPage, 1);
    EXPECT_EQ(view.shown, page("A17", "im0001.jpg"));
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_TRUE(view.trashVisible);
    EXPECT_EQ(store.uploadUrl, "u2");
}

// "A17A17" and "A17B" begin with the id being closed, so removal by prefix would take them too.
// They are made after the first open, which would otherwise have swept them away.
TEST_F(SessionStoreTest, AnotherSessionRemovesTheOldPagesOnly)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg", "im0001.jpg"});
    addPages("A17A17", {"im0000.jpg"});
    addPages("A17B", {"im0000.jpg"});
    store.ReloadPages();
    ASSERT_EQ(store.pages.size(), 2u);

    ASSERT_TRUE(store.OpenSession("B2", "u"));

    EXPECT_FALSE(fs::exists(base() / "A17"));
    EXPECT_TRUE(fs::exists(base() / "A17A17" / "im0000.jpg"));
    EXPECT_TRUE(fs::exists(base() / "A17B" / "im0000.jpg"));
    EXPECT_TRUE(fs::is_directory(base() / "B2"));
    EXPECT_TRUE(store.pages.empty());
    EXPECT_EQ(view.shown, "");
}

// Adds the refused id as a parameter to the fixture, so each id gets a fresh folder and store.
class RefusedIdTest : public SessionStoreTest, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(RefusedIdTest, ChangesNothing)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg"});
    store.ReloadPages();
    // A value that no open would leave behind, so a reset before the refusal would show.
    store.pageCounter = 5;
    // The snapshot starts above the base folder, so that an id such as "../x" cannot create or
    // remove something beside it unnoticed.
    const auto before = treeOf(tmp.path());
    const auto pages = store.pages;
    view.calls.clear();

    // The rule is asked by itself and through the store, as both have to give the same answer.
    EXPECT_FALSE(app::isAcceptableSessionId(GetParam()));
    EXPECT_FALSE(store.OpenSession(GetParam(), "http://evil/"));

    EXPECT_EQ(treeOf(tmp.path()), before);
    EXPECT_EQ(store.sessionId, "A17");
    EXPECT_EQ(store.uploadUrl, "u");
    EXPECT_EQ(store.pageCounter, 5);
    EXPECT_EQ(store.pages, pages);
    EXPECT_TRUE(view.calls.empty());
}

// Covers the empty id, steps through folders, separators, characters and device names Windows
// reserves, a dot or space at the end, 101 characters, and control characters. The last one states
// its length, 3, because a plain literal would end at the zero byte and arrive as "a".
INSTANTIATE_TEST_SUITE_P(Ids, RefusedIdTest,
                         ::testing::Values("", ".", "..", "..\\Windows", "../x", "a/b", "a\\b",
                                           "c:", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "CON",
                                           "nul.txt", "A17.", "A17 ", "...", std::string(101, 'a'),
                                           std::string("a\tb"), std::string("a\nb"),
                                           std::string("a\x1f"), std::string("a\x7f"),
                                           std::string("a\0b", 3)));

// The first open empties the base folder, so a base that is the root, or depends on the working
// folder, has to be refused by the constructor, before anything is touched.
TEST(SessionStoreBase, TheRootOrARelativeFolderIsRefused)
{
    RecordingView view;
    for (const char* base : {"", "/", "//", "relative/veltorscan/", "./x"})
        EXPECT_THROW(app::SessionStore(base, view), std::invalid_argument) << base;
}

namespace {

// Turns "%41b" into "Ab": the two digits after the sign make one byte, and the index skips them. A
// sign with fewer than two characters after it is kept as it is, so "a%4" stays "a%4". Digits that
// are not hexadecimal make std::stoi throw, which fails the test.
std::string percentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 2 < text.size()) {
            out += char(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

} // namespace

TEST(SessionIds, TheTableTheClientSharesHoldsHere)
{
    std::ifstream table(VELTOR_SESSION_ID_TABLE);
    // Without this stop an unopened table would read as having no rows.
    ASSERT_TRUE(table) << VELTOR_SESSION_ID_TABLE;
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first space separates the verdict from the id; later ones belong to the id.
        // "accept A17" splits at 6 into "accept" and "A17", and a row that ends right after its
        // space tests the empty id.
        const std::size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string verdict = line.substr(0, space);
        const std::string id = percentDecoded(line.substr(space + 1));
        // A verdict other than "accept" counts as a refusal.
        EXPECT_EQ(app::isAcceptableSessionId(id), verdict == "accept") << verdict << " " << line;
        ++rows;
    }
    // A table cut short or emptied would otherwise pass with few checks or none.
    EXPECT_GT(rows, 50);
}

struct NameCase
{
    // GoogleTest finds this function by the argument's type and names the case with it, instead of
    // printing the raw bytes of the struct.
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
    int number;
    const char* name;
};

class PageNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(PageNameTest, FourDigitsAtLeast)
{
    EXPECT_EQ(app::pageFileName(GetParam().number), GetParam().name);
}

// The step from 9999 to 10000 matters most: the number grows to five digits and is neither cut nor
// started over.
INSTANTIATE_TEST_SUITE_P(Numbers, PageNameTest,
                         ::testing::Values(NameCase{0, "im0000.jpg"}, NameCase{42, "im0042.jpg"},
                                           NameCase{9999, "im9999.jpg"},
                                           NameCase{10000, "im10000.jpg"},
                                           NameCase{123456, "im123456.jpg"}));

TEST_F(SessionStoreTest, TheTenThousandAndFirstPageIsIm10000)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    std::string last;
    // Numbers start at 0, so the 10001st call gives 10000. No file is written in between, which
    // shows that the counter alone moves the names on.
    for (int i = 0; i < 10001; ++i)
        last = store.takeNextPagePath();
    EXPECT_EQ(last, page("A17", "im10000.jpg"));
    EXPECT_EQ(store.pageCounter, 10001);
}

// Number 2 is the first gap, so the first call returns it and leaves the counter at 3. From there
// 3 is a file, 4 a folder and 5 only a list entry, so the second call goes on to 6 and leaves the
// counter at 7.
TEST_F(SessionStoreTest, AResumedSessionNeverReusesAPageName)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg", "im0001.jpg", "im0003.jpg"});
    // A folder bearing a page's name blocks that name as a file does.
    fs::create_directories(base() / "A17" / "im0004.jpg");
    ASSERT_TRUE(store.OpenSession("A17", "u")); // counter back to 0
    // A listed page whose file vanished keeps its name too.
    store.pages.push_back(page("A17", "im0005.jpg"));

    EXPECT_EQ(store.takeNextPagePath(), page("A17", "im0002.jpg"));
    EXPECT_EQ(store.pageCounter, 3);
    EXPECT_EQ(store.takeNextPagePath(), page("A17", "im0006.jpg"));
    EXPECT_EQ(store.pageCounter, 7);
    EXPECT_EQ(readText(base() / "A17" / "im0000.jpg"), "im0000.jpg");
}

struct ClampCase
{
    friend void PrintTo(const ClampCase& c, std::ostream* os)
    {
        *os << c.current << "->" << c.expected;
    }
    int current;
    int expected;
};

class IndexClampTest : public SessionStoreTest, public ::testing::WithParamInterface<ClampCase>
{
};

// The index is set behind the store's back and ReloadPages has to bring it inside the three pages:
// 3 and 17 become 2, the last one, and -1 becomes 0.
TEST_P(IndexClampTest, TheShownPageIsInsideTheList)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg", "im0001.jpg", "im0002.jpg"});
    store.currentPage = GetParam().current;

    store.ReloadPages();

    EXPECT_EQ(store.currentPage, GetParam().expected);
    EXPECT_EQ(view.shown, store.pages.at(static_cast<std::size_t>(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(Indexes, IndexClampTest,
                         ::testing::Values(ClampCase{0, 0}, ClampCase{2, 2}, ClampCase{3, 2},
                                           ClampCase{17, 2}, ClampCase{-1, 0}));

TEST_F(SessionStoreTest, AnUnreadablePageReachesTheCaller)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg"});
    // Set after the open, which had no page to show, so the failure comes from ReloadPages. Saving
    // must stay off, as the page was not shown.
    view.unreadable = page("A17", "im0000.jpg");
    EXPECT_THROW(store.ReloadPages(), std::runtime_error);
    EXPECT_FALSE(view.saveEnabled);
}

TEST_F(SessionStoreTest, AFolderThatCannotBeCreatedIsAnError)
{
    // The base path itself is a file. The sweep of a first open must not delete it to make room,
    // so its text is read back at the end.
    writeText(base(), "a file where the base folder should be");
    EXPECT_THROW(store.OpenSession("A17", "u"), std::runtime_error);
    EXPECT_EQ(readText(base()), "a file where the base folder should be");
}

// A /scan that cannot open its session leaves the open one as it was: its
// pages, its list, its upload URL and the preview.
TEST_F(SessionStoreTest, ASwitchThatCannotCompleteChangesNothing)
{
    // Each case arranges one obstacle for the switch to "B2": the first stops it at the folder,
    // the second only when the preview loads the page.
    struct Case
    {
        const char* name;
        std::string id;
        std::function<void(const fs::path& base, RecordingView& view)> arrange;
    };
    // (An id too long for a folder name never gets here: the id rule refuses it.)
    const Case cases[] = {
        {"folder cannot be made", "B2",
         [](const fs::path& b, RecordingView&) { writeText(b / "B2", "a file in its place"); }},
        {"page of the new session cannot be shown", "B2",
         [](const fs::path& b, RecordingView& v) {
             writeText(b / "B2" / "im0000.jpg", "x");
             v.unreadable = (b / "B2" / "im0000.jpg").string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView window;
        // A store of its own for each case makes this a first open, so what the case before left
        // in the base folder is swept away. Joining "" to the path adds the separator at its end.
        app::SessionStore session((base() / "").string(), window);
        ASSERT_TRUE(session.OpenSession("A17", "u"));
        addPages("A17", {"im0000.jpg", "im0001.jpg"});
        session.ReloadPages();
        // Page 1 rather than 0, so that going back to the old page cannot be confused with
        // starting at the first one.
        session.currentPage = 1;
        session.ReloadPages();
        // Has to follow the first open, which would have removed "B2" from the base folder.
        if (c.arrange)
            c.arrange(base(), window);
        window.calls.clear();

        EXPECT_THROW(session.OpenSession(c.id, "other"), std::runtime_error);

        EXPECT_EQ(session.sessionId, "A17");
        EXPECT_EQ(session.uploadUrl, "u");
        EXPECT_EQ(session.pages,
                  (std::vector<std::string>{page("A17", "im0000.jpg"), page("A17", "im0001.jpg")}));
        EXPECT_TRUE(fs::exists(page("A17", "im0001.jpg")));
        // The preview has to show the old page again, even if the failed switch cleared it on the
        // way.
        EXPECT_EQ(window.shown, page("A17", "im0001.jpg"));
        EXPECT_TRUE(window.saveEnabled);
        fs::remove_all(base() / "B2");
    }
}

TEST_F(SessionStoreTest, AFolderThatCannotBeReadIsReportedAndTheListKept)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg"});
    store.ReloadPages();
    // Puts a file where the folder was, so that reading it fails on every system, whatever the
    // user's permissions.
    fs::rename(base() / "A17", base() / "moved");
    writeText(base() / "A17", "a file where the folder was");
    try {
        store.ReloadPages();
        // A folder that cannot be read must not pass for an empty one: the list would be lost and
        // saving switched off while the pages still exist.
        ADD_FAILURE() << "read as no pages";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to read the folder " + (base() / "A17").string() +
                                             ": " + testing_support::notAFolderText());
    }
    EXPECT_EQ(store.pages, std::vector<std::string>{page("A17", "im0000.jpg")});
    EXPECT_TRUE(view.saveEnabled);
}

// The folder goes, but the session stays open: the id is kept, and the counter stays at 2 instead
// of starting over. Scanning is switched on and saving off, as no page is left to save.
TEST_F(SessionStoreTest, DiscardPagesThrowsEveryPageAway)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg", "im0001.jpg"});
    store.ReloadPages();
    store.pageCounter = 2;

    store.DiscardPages();

    EXPECT_FALSE(fs::exists(base() / "A17"));
    EXPECT_TRUE(store.pages.empty());
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_EQ(view.shown, "");
    EXPECT_EQ(store.pageCounter, 2);
    EXPECT_EQ(store.sessionId, "A17");
}

TEST(SessionStoreNames, AProfileTheAnsiCodePageCannotSpellAndAnIdOfAnyLanguage)
{
    // "Łukasz" on a Spanish PC, and an id in another script: the paths cross
    // the seams in UTF-8 and name the same folders on every system.
    TempDir tmp;
    RecordingView view;
    const fs::path profile = tmp.path() / fs::path(u8"Łukasz 東京");
    // A std::u8string does not convert to std::string, so its bytes are copied one by one. That
    // keeps the UTF-8 and avoids the code page that path.string() would use on Windows.
    const std::u8string base = (profile / "veltorscan").u8string() + u8"/";
    app::SessionStore store(std::string(base.begin(), base.end()), view);
    ASSERT_TRUE(store.OpenSession("ñandú-東京", "u"));
    const std::string page = store.takeNextPagePath();
    app::writeFileAtomically(page, {'j', 'p', 'g'});
    store.ReloadPages();
    ASSERT_EQ(store.pages, std::vector<std::string>{page});
    // Looks for the file through a path built here from UTF-8, not through the store's own text,
    // so a name garbled the same way on writing and on reading would still be caught.
    EXPECT_TRUE(fs::exists(profile / "veltorscan" / fs::path(u8"ñandú-東京") / "im0000.jpg"));
    EXPECT_EQ(view.shown, page);
    store.DiscardPages();
    EXPECT_TRUE(store.pages.empty());
    EXPECT_FALSE(fs::exists(profile / "veltorscan" / fs::path(u8"ñandú-東京") / "im0000.jpg"));
}

TEST_F(SessionStoreTest, IdsThatNameTheSameFolderAreOneSession)
{
    // On Windows "A17" and "a17" are one folder: the second id resumes the
    // first one's pages instead of removing them as "the other session's";
    // elsewhere they are two sessions.
#ifdef _WIN32
    constexpr bool kOneFolder = true;
#else
    // Here opening "a17" leaves no page of "A17" in the base folder, whether "A17" was the open
    // session or a leftover of an earlier run.
    constexpr bool kOneFolder = false;
#endif
    struct Case
    {
        const char* what;
        bool restart; // the folder survived an end of the program
    };
    for (const Case c : {Case{"while open", false}, Case{"after a restart", true}}) {
        SCOPED_TRACE(c.what);
        RecordingView window;
        app::SessionStore session((base() / "").string(), window);
        // After a restart no session has been opened in this store, so the page is simply there;
        // otherwise "A17" is opened and its page listed before the second id arrives.
        if (c.restart) {
            addPages("A17", {"im0000.jpg"});
        } else {
            ASSERT_TRUE(session.OpenSession("A17", "u"));
            addPages("A17", {"im0000.jpg"});
            session.ReloadPages();
        }
        ASSERT_TRUE(session.OpenSession("a17", "v"));
        // The store takes the id as it was last given, even where it names the folder of the
        // first.
        EXPECT_EQ(session.sessionId, "a17");
        EXPECT_EQ(session.pages.size(), kOneFolder ? 1u : 0u);
        EXPECT_EQ(fs::exists(base() / "A17" / "im0000.jpg"), kOneFolder);
        session.endSession();
        // The second case has to start with no folder at all, or it would find pages of the first.
        fs::remove_all(base());
    }
}

// Ending a session removes its own folder and not "A17B", whose name merely begins alike. The
// upload URL stays as it was.
TEST_F(SessionStoreTest, EndSessionRemovesTheSessionFolderAndForgetsTheId)
{
    ASSERT_TRUE(store.OpenSession("A17", "u"));
    addPages("A17", {"im0000.jpg"});
    addPages("A17B", {"im0000.jpg"});
    store.ReloadPages();

    store.endSession();
    EXPECT_TRUE(store.pages.empty());
    EXPECT_EQ(store.sessionId, "");
    EXPECT_FALSE(fs::exists(base() / "A17"));
    EXPECT_TRUE(fs::exists(base() / "A17B" / "im0000.jpg"));
    EXPECT_EQ(store.uploadUrl, "u");

    // With no session open the session folder is the base folder itself.
    EXPECT_EQ(store.sessionFolder(), base().string());
    // With no id the folder to remove is the base itself, so this second call also takes "A17B"
    // with it.
    store.endSession();
    EXPECT_FALSE(fs::exists(base()));
}

class AtomicWriteTest : public ::testing::Test
{
protected:
    TempDir tmp;
    std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
    // Lists the whole folder, so a temporary file left beside the target is seen as an extra name.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(AtomicWriteTest, WritesAndReplacesLeavingNoTemporaryFile)
{
    const fs::path target = tmp.path() / "im0000.jpg";
    app::writeFileAtomically(target.string(), bytes("first"));
    EXPECT_EQ(readText(target), "first");
    app::writeFileAtomically(target.string(), bytes("second, longer"));
    EXPECT_EQ(readText(target), "second, longer");
    // Shorter content must leave no tail of the longer one, and no bytes at all still make a file,
    // not an error.
    app::writeFileAtomically(target.string(), {});
    EXPECT_EQ(readText(target), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"im0000.jpg"}));
}

// Windows has no per-process file size limit to stand for a full disk.
#ifndef _WIN32
TEST_F(AtomicWriteTest, AFullDiskKeepsTheOldPageWhole)
{
    // A file-size limit makes write() fail part-way, as a full disk does.
    const fs::path target = tmp.path() / "im0000.jpg";
    writeText(target, "the old page");
    // The limit set below holds for the whole process, so it is set in a child and the test
    // program keeps writing freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 of the 100000 bytes fit, so the write fails after it has begun. SIGXFSZ is ignored
        // first because it would otherwise end the child before the write could report an error.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit code: 0 if the write threw, 1 if it passed. It leaves
        // by _exit, which runs no destructors, so its copy of `tmp` cannot delete the folder the
        // parent still checks.
        try {
            app::writeFileAtomically(target.string(), std::vector<unsigned char>(100000, 'x'));
        } catch (const std::runtime_error&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so this is settled first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
    EXPECT_EQ(readText(target), "the old page");
    EXPECT_EQ(names(), (std::vector<std::string>{"im0000.jpg"}));
}
#endif

TEST_F(AtomicWriteTest, AFailedWriteKeepsWhatWasThere)
{
    // Root ignores permissions, so the write is made to fail by the shape of the tree.
    fs::create_directories(tmp.path() / "im0001.jpg" / "inside");
    writeText(tmp.path() / "file", "old");
    // One target is a folder with something in it, which a file cannot replace; the other lies
    // below a plain file, where nothing can be created.
    const std::string intoDirectory = (tmp.path() / "im0001.jpg").string();
    const std::string belowAFile = (tmp.path() / "file" / "im0002.jpg").string();

    for (const std::string& path : {intoDirectory, belowAFile}) {
        try {
            app::writeFileAtomically(path, bytes("new"));
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            // rfind from position 0 returns 0 only when the message begins with this text. What
            // follows it is left open, as it may differ between systems.
            EXPECT_EQ(std::string(e.what()).rfind("Unable to write to " + path, 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(tmp.path() / "im0001.jpg" / "inside"));
    EXPECT_EQ(readText(tmp.path() / "file"), "old");
    // Neither failure may leave a temporary file behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"file", "im0001.jpg"}));
}

} // namespace
