#include "app/core/station/page_writer.h"

#include "app/core/imaging/preview_picture.h"
#include "app/core/session/session_store.h"

#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace app::capture {

PageWriter::PageWriter(const JpegCodec& jpeg, std::function<void()> finished, Recycle recycle)
    : m_jpeg(jpeg), m_finished(std::move(finished)), m_recycle(std::move(recycle))
{
}

PageWriter::~PageWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PageWriter::store(PageJob job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_queued && !m_writing; });
    // Started with the first page: a station that never scans has no thread.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_queued = std::move(job);
    lock.unlock();
    m_changed.notify_all();
}

void PageWriter::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_queued && !m_writing; });
}

std::vector<StoredPage> PageWriter::takeFinished()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<StoredPage> finished(std::make_move_iterator(m_done.begin()),
                                     std::make_move_iterator(m_done.end()));
    m_done.clear();
    return finished;
}

void PageWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_queued || m_stop; });
        if (!m_queued)
            return;
        std::optional<PageJob> job = std::move(m_queued);
        m_queued.reset();
        m_writing = true;
        lock.unlock();

        StoredPage page = write(*job);
        if (m_recycle) {
            try {
                m_recycle(std::move(job->pixels.pixels));
            } catch (...) {
                // Only a saving lost: the storage is freed below.
            }
        }
        job.reset(); // the page's pixels go before the next page is taken

        lock.lock();
        m_done.push_back(std::move(page));
        m_writing = false;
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

StoredPage PageWriter::write(PageJob& job) const
{
    StoredPage page{job.path, {}, nullptr, false};
    const twain::DisplayBitmap& pixels = job.pixels;
    // Made from the rows the encoder has just read, while they are in the
    // cache. Without room for it, the preview shows the page from its file.
    std::optional<PreviewBuilder> preview;
    try {
        preview.emplace(pixels.width, pixels.height);
    } catch (const std::bad_alloc&) {
    }
    try {
        std::error_code error;
        std::filesystem::create_directories(job.folder, error);
        if (error)
            throw std::runtime_error("Unable to create the folder " + job.folder + ": " +
                                     error.message());
        const std::vector<unsigned char> bytes =
            m_jpeg.encodeRgb32(pixels.pixels.data(), pixels.width, pixels.height, kPageQuality,
                               [&](int first, int count) {
                                   if (preview)
                                       preview->addRows(pixels.pixels.data(), first, count);
                               });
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
