/*
 * Encodes pages in parallel on worker threads while their files go out one at a time, in hand-over
 * order. A job moves from m_queued through write to m_done, where the caller collects the result.
 * The number store gives it must equal m_finishing before its file may be written. One mutex
 * guards the queues, counters and failure flags; the single condition variable serves several
 * kinds of waiter, hence notify_all.
 */
#include "app/core/station/page_writer.h"

#include "app/core/files/file_system.h"
#include "app/core/imaging/preview_picture.h"
#include "app/core/session/session_store.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace app::capture {

namespace {

[[noreturn]] void throwFolderFailed(const std::string& folder, const std::string& reason)
{
    throw std::runtime_error("Unable to create the folder " + folder + ": " + reason);
}

} // namespace

PageWriter::PageWriter(const JpegCodec& jpeg, std::function<void()> finished, Recycle recycle,
                       int writers)
    : m_jpeg(jpeg), m_finished(std::move(finished)), m_recycle(std::move(recycle)),
      m_writers(std::max(writers, 1))
{
    m_threads.reserve(static_cast<std::size_t>(m_writers));
}

PageWriter::~PageWriter()
{
    {
        // Set under the mutex: a thread that has just tested its wait condition could otherwise
        // miss the notification and sleep on, and join would hang.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void PageWriter::store(PageJob job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held < m_writers; });
    // Started with the first page: a station that never scans has no thread.
    // With fewer threads than asked for, fewer pages are encoded at once.
    while (static_cast<int>(m_threads.size()) < m_writers) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            if (m_threads.empty())
                throw;
            break;
        }
    }
    m_queued.emplace_back(m_handed++, std::move(job));
    ++m_held;
    lock.unlock();
    m_changed.notify_all();
}

std::vector<StoredPage> PageWriter::takeOnceRoom()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held < m_writers; });
    // With two writers and pages 0, 1 and 2 handed over, the limit is 2: pages 0 and 1 are taken,
    // and page 2 stays even if it is done. The comparison keeps the unsigned subtraction from
    // wrapping before the first page.
    const auto newest = static_cast<std::uint64_t>(m_writers - 1);
    return takeBelow(m_handed > newest ? m_handed - newest : 0);
}

void PageWriter::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held == 0; });
}

std::vector<StoredPage> PageWriter::takeFinished()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return takeBelow(m_handed);
}

std::vector<StoredPage> PageWriter::takeBelow(std::uint64_t limit)
{
    std::vector<StoredPage> taken;
    while (!m_done.empty() && m_done.front().first < limit) {
        if (m_done.front().second.error)
            m_failureTaken = true;
        taken.push_back(std::move(m_done.front().second));
        m_done.pop_front();
    }
    // Nothing is held, so no later page still needs dropping; otherwise run clears the flags when
    // the last held page finishes.
    if (m_failureTaken && m_held == 0)
        m_failed = m_failureTaken = false;
    return taken;
}

void PageWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queued.empty() || m_stop; });
        // The queue is tested, not m_stop, so pages already queued are still written during
        // shutdown.
        if (m_queued.empty())
            return;
        const std::uint64_t number = m_queued.front().first;
        std::optional<PageJob> job(std::move(m_queued.front().second));
        m_queued.pop_front();
        lock.unlock();

        StoredPage page = write(*job, number);
        if (m_recycle) {
            try {
                m_recycle(std::move(job->pixels.pixels));
            } catch (...) {
                // Only a saving lost: the storage is freed below.
            }
        }
        job.reset(); // the page's pixels go before the page counts as finished

        lock.lock();
        if (page.error)
            m_failed = true;
        m_done.emplace_back(number, std::move(page));
        // Raised only after the result is in m_done and m_failed is set, so the next page sees the
        // failure and m_done stays in number order.
        ++m_finishing;
        if (--m_held == 0 && m_failureTaken)
            m_failed = m_failureTaken = false;
        lock.unlock();
        m_changed.notify_all();
        try {
            m_finished();
        } catch (...) {
            // A wake-up lost: the page is listed at the scan's next event.
        }
        lock.lock();
    }
}

StoredPage PageWriter::write(PageJob& job, std::uint64_t number)
{
    StoredPage page{job.path, {}, nullptr, false, false};
    const twain::DisplayBitmap& pixels = job.pixels;
    // Made from the rows the encoder has just read, while they are in the
    // cache. Without room for it, the preview shows the page from its file.
    std::optional<PreviewBuilder> preview;
    try {
        preview.emplace(pixels.width, pixels.height);
    } catch (const std::bad_alloc&) {
    }
    std::vector<unsigned char> bytes;
    try {
        bytes = m_jpeg.encodePage(pixels.pixels.data(), pixels.width, pixels.height, job.encoding,
                                  [&](int first, int count) {
                                      if (preview)
                                          preview->addRows(pixels.pixels.data(), first, count);
                                  });
    } catch (...) {
        // Kept rather than thrown: the page must still take its turn below, or every later number
        // would wait forever.
        page.error = std::current_exception();
    }

    // The files go in the order the pages came, and none after a failure.
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Cannot deadlock: jobs leave the queue in number order, so each earlier page is already
        // with a thread or finished.
        m_changed.wait(lock, [&] { return m_finishing == number; });
        // If page 4 fails while page 5 is encoding, page 5 ends here as dropped, and any encoding
        // error of its own is discarded.
        if (m_failed) {
            page.error = nullptr;
            page.dropped = true;
            return page;
        }
    }
    if (page.error)
        return page;
    try {
        std::string reason;
        if (!makeFolders(job.folder, &reason))
            throwFolderFailed(job.folder, reason);
        // Set before the write, so a failed write uses up the page number, while a folder failure
        // lets CaptureFlow give it back.
        page.fileTried = true;
        writeFileAtomically(job.path, bytes);
    } catch (...) {
        page.error = std::current_exception();
        return page;
    }
    if (preview)
        page.preview = preview->take();
    return page;
}

} // namespace app::capture
