// How the C library's heap serves page-sized blocks: a 300 dpi colour page is
// 17 MB as the scanner hands it over and 22 MB as a display bitmap.
//
// Between scans each such block is memory of its own that goes back to the
// system when freed, so the program, idle in the tray for hours, holds no
// page. During a scan the heap keeps freed blocks for the next page instead:
// a fresh block costs a page fault, and a page the kernel clears, for every
// 4 KiB, about as long as encoding the page takes. The scan's end hands them
// back. Only glibc's heap is told; elsewhere both do nothing.
#pragma once

namespace app {

// At start-up, before a second thread runs: page-sized blocks go back to the
// system when freed, and every thread takes its memory from one heap.
void returnPageMemoryWhenFreed();

// Work that leaves many small blocks freed (an upload) is over: the heap gives
// back the whole memory pages they free, which it keeps otherwise when a live
// block lies above them.
void giveBackFreedMemory();

// While one exists (one scan), freed page-sized blocks are kept for reuse;
// when it goes, they go back to the system and the start-up rule holds again.
class PageMemoryReuse
{
public:
    PageMemoryReuse();
    ~PageMemoryReuse();
    PageMemoryReuse(const PageMemoryReuse&) = delete;
    PageMemoryReuse& operator=(const PageMemoryReuse&) = delete;
};

} // namespace app
