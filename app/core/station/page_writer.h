// The page files of a scan, encoded and written on threads of their own, so
// that the scanner reads the next sheet while pages are stored and the main
// thread stays free to paint. Up to `writers` pages are encoded at once (each
// on a core of its own where there is one), but their files are written, and
// the pages finish, in the order they were handed in.
#pragma once

#include "app/core/imaging/jpeg_codec.h"
#include "twain/core/display_bitmap.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app::capture {

struct PageJob
{
    std::string folder;          // made with its parents first
    std::string path;            // the page file
    twain::DisplayBitmap pixels; // covering its size (checked by the caller)
    PageEncoding encoding{};
};

struct StoredPage
{
    std::string path;
    // The preview copy (see previewPicture); empty when the page was not
    // stored or the copy could not be made.
    RgbImage preview;
    // Why the page is not stored; null when it is (or when it was dropped).
    std::exception_ptr error;
    // The failure came while writing the file (not before: the folder, the
    // encoding), so its name was tried.
    bool fileTried = false;
    // Not stored, without an error of its own: a page handed over before it
    // could not be stored, and no page after a failed one is written.
    bool dropped = false;
};

class PageWriter
{
public:
    // `finished` runs on a writer's thread after each page, stored or not:
    // it may only hand work on (post it to the main thread), never wait for it.
    // `recycle` gets each page's pixel storage, on a writer's thread, before
    // the page counts as finished.
    using Recycle = std::function<void(std::vector<std::uint32_t>&& pixels)>;
    PageWriter(const JpegCodec& jpeg, std::function<void()> finished, Recycle recycle = {},
               int writers = 2);
    // Finishes the pages under way, then ends the threads.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Hands a page over; waits first while `writers` pages are held, so that
    // no more are ever held here. Throws std::system_error when no thread can
    // be started (nothing is kept then).
    void store(PageJob job);
    // Waits until fewer than `writers` pages are held (store would not
    // wait), then takes the pages that had to finish for that: all but the
    // newest `writers` - 1 handed over, in the order handed over. What it
    // answers depends only on how many pages were handed over, never on how
    // far the others got.
    std::vector<StoredPage> takeOnceRoom();
    // Waits until every page handed over is finished.
    void waitIdle();
    // The pages finished so far and not yet taken, in the order handed over.
    std::vector<StoredPage> takeFinished();

private:
    // Takes the finished pages numbered below `limit`; with m_mutex held.
    std::vector<StoredPage> takeBelow(std::uint64_t limit);
    void run();
    // Encodes the page, then waits for its turn and writes its file.
    StoredPage write(PageJob& job, std::uint64_t number);

    const JpegCodec& m_jpeg;
    std::function<void()> m_finished;
    Recycle m_recycle;
    const int m_writers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::uint64_t, PageJob>> m_queued;
    int m_held = 0;                // handed over and not finished
    std::uint64_t m_handed = 0;    // the number of the next page handed over
    std::uint64_t m_finishing = 0; // the number of the page whose file goes next
    // A page could not be stored: those handed over after it are dropped
    // until its failure was taken and no page is held any more.
    bool m_failed = false;
    bool m_failureTaken = false;
    bool m_stop = false;
    std::deque<std::pair<std::uint64_t, StoredPage>> m_done; // with their numbers
    std::vector<std::thread> m_threads;                      // last: started once the rest is there
};

} // namespace app::capture
