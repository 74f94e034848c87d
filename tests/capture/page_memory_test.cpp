// The heap's handling of page-sized blocks, seen in this process's resident
// memory: kept between pages during a scan, given back when freed otherwise.
// Built without the sanitizers, whose allocator ignores the C library's rules.
#include "app/core/station/page_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kPage = std::size_t{24} << 20; // a 300 dpi page as a display bitmap
constexpr long kSlack = 4 << 20;

long residentBytes()
{
    long size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Allocates a page, writes every byte of it and frees it, as a scan does.
void passAPage()
{
    void* block = std::malloc(kPage);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, kPage);
    asm volatile("" : : "r"(block) : "memory"); // the block is used
    std::free(block);
}

class PageMemory : public testing::Test
{
protected:
    void SetUp() override
    {
#if !defined(__GLIBC__)
        GTEST_SKIP() << "only glibc's heap is told";
#endif
        app::returnPageMemoryWhenFreed();
    }
};

// glibc unmaps a lone page-sized block on its first free anyway, and then
// raises its threshold above the page's size: the second page shows the rule.
TEST_F(PageMemory, BetweenScansAFreedPageGoesBackToTheSystem)
{
    passAPage();
    const long before = residentBytes();
    passAPage();
    EXPECT_LT(residentBytes() - before, kSlack) << "the second freed page stayed in the heap";
}

TEST_F(PageMemory, DuringAScanFreedPagesAreKeptForTheNextAndGivenBackAtItsEnd)
{
    const long before = residentBytes();
    {
        const app::PageMemoryReuse scan;
        passAPage();
        const long kept = residentBytes();
        EXPECT_GT(kept - before, long(kPage) - kSlack) << "the freed page was not kept";
        passAPage();
        passAPage();
        EXPECT_LT(residentBytes() - kept, kSlack) << "the next pages took fresh memory";
    }
    EXPECT_LT(residentBytes() - before, kSlack) << "the scan's end kept the pages";

    // And the rule of the idle program holds again.
    passAPage();
    EXPECT_LT(residentBytes() - before, kSlack);
}

// The source reads each sheet on a thread of its own and the window frees the
// page: the next page reuses it, and the scan's end gives it back.
TEST_F(PageMemory, APageFreedOnAnotherThreadIsReusedAndGivenBackAtTheScansEnd)
{
    const long before = residentBytes();
    {
        const app::PageMemoryReuse scan;
        std::thread([] { passAPage(); }).join();
        const long kept = residentBytes();
        passAPage();
        std::thread([] { passAPage(); }).join();
        EXPECT_LT(residentBytes() - kept, kSlack) << "each thread took fresh memory";
    }
    EXPECT_LT(residentBytes() - before, kSlack) << "the scan's end kept the pages";
}

// An upload's buffers, freed below a block that stays.
TEST_F(PageMemory, FreedSmallBlocksBelowALiveOneGoBackWhenTheWorkIsOver)
{
    const long before = residentBytes();
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) {
        blocks.push_back(std::malloc(64 << 10));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, 64 << 10);
    }
    void* above = nullptr;
    std::vector<void*> below;
    while ((above = std::malloc(4096)) < blocks.back()) {
        ASSERT_NE(above, nullptr);
        below.push_back(above);
    }
    for (void* block : below)
        std::free(block);
    for (void* block : blocks)
        std::free(block);
    ASSERT_GT(residentBytes() - before, 16l << 20) << "the heap gave the blocks back by itself";
    app::giveBackFreedMemory();
    EXPECT_LT(residentBytes() - before, kSlack);
    std::free(above);
}

bool largePagesOnAdvice()
{
    std::string modes;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), modes);
    return modes.find("[never]") == std::string::npos && !modes.empty();
}

// The source asks for large pages on the blocks it writes its pages into, as
// the scanner's data source does; a block lying above keeps the freed page
// inside the heap.
TEST_F(PageMemory, SmallBlocksAfterAScanTakeNoLargePagesWhereAPageWas)
{
    if (!largePagesOnAdvice())
        GTEST_SKIP() << "this kernel gives no large pages";
    void* above = nullptr;
    {
        const app::PageMemoryReuse scan;
        auto* page = static_cast<unsigned char*>(std::malloc(kPage));
        ASSERT_NE(page, nullptr);
        // Taken from the heap's top, past what earlier blocks freed.
        std::vector<void*> below;
        while ((above = std::malloc(4096)) < static_cast<void*>(page + kPage)) {
            ASSERT_NE(above, nullptr);
            below.push_back(above);
        }
        for (void* block : below)
            std::free(block);
        constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
        const auto start = reinterpret_cast<std::uintptr_t>(page);
        const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
        const std::uintptr_t last = (start + kPage) & ~(kLarge - 1);
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        std::memset(page, 0x5A, kPage);
        asm volatile("" : : "r"(page) : "memory");
        std::free(page);
    }
    // An upload's buffers: many blocks, each touched at its start only.
    const long before = residentBytes();
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 300; ++i) {
        blocks.push_back(static_cast<unsigned char*>(std::malloc(64 << 10)));
        ASSERT_NE(blocks.back(), nullptr);
        blocks.back()[0] = 1;
        asm volatile("" : : "r"(blocks.back()) : "memory");
    }
    EXPECT_LT(residentBytes() - before, kSlack) << "the small blocks took large pages";
    for (unsigned char* block : blocks)
        std::free(block);
    std::free(above);
}

} // namespace
