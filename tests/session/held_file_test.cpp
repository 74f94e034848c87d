// A file another program holds open for a moment: the retry rule, and on
// Windows a real handle held without delete sharing while a page file is
// renamed over, moved and deleted.
#include "app/core/files/atomic_file.h"
#include "app/core/files/file_system.h"
#include "app/core/files/held_file.h"
#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows/utf16.h"

#include <windows.h>
#endif

using namespace std::chrono_literals;

TEST(HeldFile, TheWaitsGrowToHalfASecondAndLastAboutFiveSeconds)
{
    const std::vector<std::chrono::milliseconds> waits = app::heldFileWaits();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 10ms);
    for (std::size_t i = 1; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], waits[i - 1]);
        EXPECT_LE(waits[i], 500ms);
    }
    const auto total = std::accumulate(waits.begin(), waits.end(), std::chrono::milliseconds(0));
    EXPECT_LE(total, 5000ms);
    EXPECT_GE(total, 4500ms);
}

TEST(HeldFile, TriesAgainOnlyWhileTheFileIsHeld)
{
    constexpr int kHeld = 32;   // a sharing violation, say
    constexpr int kOther = 112; // a full disk, say
    struct Case
    {
        const char* what;
        std::vector<int> answers; // of each try; the last one repeats
        int tries;
        int result;
    };
    const int allWaits = int(app::heldFileWaits().size());
    const Case cases[] = {
        {"at once", {0}, 1, 0},
        {"held twice, then through", {kHeld, kHeld, 0}, 3, 0},
        {"another failure: no second try", {kOther}, 1, kOther},
        {"held, then another failure", {kHeld, kOther}, 2, kOther},
        {"held for good: every wait, then the hold", {kHeld}, allWaits + 1, kHeld},
    };
    for (const Case& c : cases) {
        int tries = 0;
        std::chrono::milliseconds slept{0};
        const int result = app::retryWhileHeld<int>(
            [&] {
                const std::size_t at = std::min(std::size_t(tries), c.answers.size() - 1);
                ++tries;
                return c.answers[at];
            },
            [](int code) { return code == kHeld; },
            [&](std::chrono::milliseconds wait) { slept += wait; });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(tries, c.tries) << c.what;
        EXPECT_LE(slept, 5000ms) << c.what;
    }
}

#ifdef _WIN32

namespace {

// Opens `path` without any sharing, as a scanner that looks at a new file
// does, and lets it go after `hold`.
class Holder
{
public:
    Holder(const std::string& path, std::chrono::milliseconds hold)
    {
        m_file = CreateFileW(platform::toUtf16(path).c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file != INVALID_HANDLE_VALUE)
            m_release = std::thread([this, hold] {
                std::this_thread::sleep_for(hold);
                CloseHandle(m_file);
            });
    }
    ~Holder()
    {
        if (m_release.joinable())
            m_release.join();
    }
    bool holding() const { return m_file != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::thread m_release;
};

std::string readAll(const std::string& path)
{
    std::string bytes;
    EXPECT_TRUE(app::readRegularFile(path, bytes));
    return bytes;
}

} // namespace

TEST(HeldFileOnWindows, APageHeldForASecondIsStillReplacedAndDeleted)
{
    testing_support::TempDir folder;
    const std::string page = (folder.path() / "im0000.jpg").string();
    ASSERT_TRUE(app::replaceFileAtomically(page, "first"));
    {
        // A turned page written over one the scanner holds.
        const Holder scanner(page, 1000ms);
        ASSERT_TRUE(scanner.holding());
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_TRUE(app::replaceFileAtomically(page, "turned", 0600, &error)) << error;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "it was held";
    }
    EXPECT_EQ(readAll(page), "turned");
    {
        // A page set aside for another session while the scanner looks at
        // it, into a folder the ANSI code page cannot spell.
        const std::u8string name = (folder.path() / u8"Łukasz 東京").u8string();
        const std::string aside = std::string(name.begin(), name.end()) + "\\im0000.jpg";
        ASSERT_TRUE(app::makeFolders(std::string(name.begin(), name.end())));
        const Holder scanner(page, 1000ms);
        ASSERT_TRUE(scanner.holding());
        std::string error;
        EXPECT_TRUE(app::moveEntry(page, aside, &error)) << error;
        EXPECT_EQ(readAll(aside), "turned");
        ASSERT_TRUE(app::moveEntry(aside, page, &error)) << error;
    }
    {
        // A page sent and taken, deleted while the scanner looks at it.
        const Holder scanner(page, 1000ms);
        ASSERT_TRUE(scanner.holding());
        std::string error;
        EXPECT_TRUE(app::deleteFile(page, &error)) << error;
    }
    EXPECT_FALSE(app::entryExists(page));
}

TEST(HeldFileOnWindows, AHoldLongerThanTheRetriesFailsWithTheSystemsReason)
{
    testing_support::TempDir folder;
    const std::string page = (folder.path() / "im0001.jpg").string();
    ASSERT_TRUE(app::replaceFileAtomically(page, "kept"));
    const Holder scanner(page, 6500ms);
    ASSERT_TRUE(scanner.holding());
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(app::deleteFile(page, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6500ms);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(app::entryExists(page));
}

#endif
