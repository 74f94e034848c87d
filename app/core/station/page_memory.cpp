#include "app/core/station/page_memory.h"

#include <cstdlib> // says whether this is glibc

#if defined(__GLIBC__)
#include <malloc.h>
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

} // namespace

void returnPageMemoryWhenFreed()
{
    // One heap for every thread: a page freed on one thread (the window's)
    // is reused by the next one made on another (the source's reader), and
    // the scan's end can give all of them back, which glibc does not do for
    // the tops of the heaps of other threads.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

PageMemoryReuse::PageMemoryReuse()
{
    mallopt(M_TRIM_THRESHOLD, kKeepOnTop);
    mallopt(M_MMAP_THRESHOLD, kReuseBelow);
}

PageMemoryReuse::~PageMemoryReuse()
{
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrim);
    malloc_trim(0);
}

#else

void returnPageMemoryWhenFreed() {}
PageMemoryReuse::PageMemoryReuse() = default;
PageMemoryReuse::~PageMemoryReuse() = default;

#endif

} // namespace app
