// The heap's handling of page-sized blocks, seen in this process's resident
// memory: kept between pages during a scan, given back when freed otherwise.
// Built without the sanitizers, whose allocator ignores the C library's rules.
#include "app/core/station/page_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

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

TEST_F(PageMemory, BetweenScansAFreedPageGoesBackToTheSystem)
{
    const long before = residentBytes();
    passAPage();
    EXPECT_LT(residentBytes() - before, kSlack);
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

} // namespace
