// The page files of a scan, encoded and written on a thread of their own, so
// that the scanner reads the next sheet while a page is stored and the main
// thread stays free to paint. One page at a time, in the order handed in.
#pragma once

#include "app/core/imaging/jpeg_codec.h"
#include "twain/core/display_bitmap.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace app::capture {

struct PageJob
{
    std::string folder;          // made with its parents first
    std::string path;            // the page file
    twain::DisplayBitmap pixels; // covering its size (checked by the caller)
};

struct StoredPage
{
    std::string path;
    // The preview copy (see previewPicture); empty when the page was not
    // stored or the copy could not be made.
    RgbImage preview;
    // Why the page is not stored; null when it is.
    std::exception_ptr error;
    // The failure came while writing the file (not before: the folder, the
    // encoding), so its name was tried.
    bool fileTried = false;
};

class PageWriter
{
public:
    // `finished` runs on the writer's thread after each page, stored or not:
    // it may only hand work on (post it to the main thread), never wait for it.
    // `recycle` gets each page's pixel storage, on the writer's thread, before
    // the page counts as finished.
    using Recycle = std::function<void(std::vector<std::uint32_t>&& pixels)>;
    PageWriter(const JpegCodec& jpeg, std::function<void()> finished, Recycle recycle = {});
    // Finishes the page under way, then ends the thread.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Hands a page over; waits first while the page before it is still being
    // written, so that at most one page is ever held here. Throws
    // std::system_error when no thread can be started (nothing is kept then).
    void store(PageJob job);
    // Waits until every page handed over is finished.
    void waitIdle();
    // The pages finished so far and not yet taken, in the order handed over.
    std::vector<StoredPage> takeFinished();

private:
    void run();
    StoredPage write(PageJob& job) const;

    const JpegCodec& m_jpeg;
    std::function<void()> m_finished;
    Recycle m_recycle;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<PageJob> m_queued;
    bool m_writing = false;
    bool m_stop = false;
    std::deque<StoredPage> m_done;
    std::thread m_thread; // last: started once the rest is there
};

} // namespace app::capture
