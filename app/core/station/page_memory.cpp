#include "app/core/station/page_memory.h"

#include <cstdlib> // says whether this is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace app {

#if defined(__GLIBC__)
namespace {

// Blocks from this size on are mapped on their own between scans. Left to
// itself, glibc raises this threshold to the size of the first such block
// freed and serves the later ones from its heaps, which keep them: 130 MB
// after one feeder run.
constexpr int kOwnMappingFrom = 1 << 20;
// During a scan: the largest threshold glibc takes on 64-bit systems (it
// refuses more, and keeps the threshold above, on 32-bit ones).
constexpr int kReuseBelow = 32 << 20;
// Free memory at the top of a heap is kept up to this much during a scan;
// glibc's default afterwards.
constexpr int kKeepOnTop = 256 << 20;
constexpr int kDefaultTrim = 128 << 10;

// Large pages for the heap only while a scan runs. The source asks for them on
// the blocks it writes pages into, which during a scan are parts of the heap;
// the advice stays on those addresses after the pages are freed, and the
// kernel would then back the small blocks that later fill them (an upload's)
// with 2 MB pages each: 40 MB more after one upload than before it.
void allowLargePages(bool allow)
{
#if defined(__linux__)
    prctl(PR_SET_THP_DISABLE, allow ? 0 : 1, 0, 0, 0);
#else
    (void)allow;
#endif
}

} // namespace

void returnPageMemoryWhenFreed()
{
    // One heap for every thread: a page freed on one thread (the window's)
    // is reused by the next one made on another (the source's reader), and
    // the scan's end can give all of them back, which glibc does not do for
    // the tops of the heaps of other threads.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    allowLargePages(false);
}

void giveBackFreedMemory()
{
    malloc_trim(0);
}

PageMemoryReuse::PageMemoryReuse()
{
    mallopt(M_TRIM_THRESHOLD, kKeepOnTop);
    mallopt(M_MMAP_THRESHOLD, kReuseBelow);
    allowLargePages(true);
}

PageMemoryReuse::~PageMemoryReuse()
{
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrim);
    allowLargePages(false);
    malloc_trim(0);
}

#else

void returnPageMemoryWhenFreed() {}
void giveBackFreedMemory() {}
PageMemoryReuse::PageMemoryReuse() = default;
PageMemoryReuse::~PageMemoryReuse() = default;

#endif

} // namespace app
