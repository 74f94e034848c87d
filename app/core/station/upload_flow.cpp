#include "app/core/station/upload_flow.h"

#include "platform/diagnostics/diagnostics.h"

#include <exception>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace app::upload {
namespace {

// A peer that goes away mid-write must be an error of that page, not a signal
// that ends the program. The posting thread blocks SIGPIPE itself: the client
// must not touch signals from a thread.
void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

UploadFlow::UploadFlow(const StationParts& parts, EventLoop& loop, UploadClient& client,
                       std::function<void()> closeSession)
    : m_parts(parts), m_loop(loop), m_client(client), m_closeSession(std::move(closeSession))
{
}

UploadFlow::~UploadFlow()
{
    *m_alive = false;
    if (m_worker.joinable()) {
        m_client.cancel();
        m_worker.join();
    }
}

void UploadFlow::Button1Click()
{
    m_parts.busy.enter(Busy::Uploading);
    m_parts.view.setSaveEnabled(false);
    m_parts.view.setScanEnabled(false);

    SessionStore& session = m_parts.store;
    try {
        session.ReloadPages();
    } catch (const std::exception& e) {
        // The list may be incomplete: never close (that would delete pages unsent).
        return refuse(std::string("Error: ") + e.what());
    }
    // The reload offers "Guardar >>" again when pages remain; not while sending.
    m_parts.view.setSaveEnabled(false);

    if (session.sessionId.empty() || session.pages.empty())
        return finish(false);
    if (session.uploadUrl.empty())
        return refuse(kNoUploadAddress);
    if (!isHttpUrl(session.uploadUrl))
        return refuse(kNotHttpAddress);

    m_client.resume();
    m_worker =
        std::thread(&UploadFlow::send, this, session.sessionId, session.uploadUrl, session.pages);
    m_parts.view.showUploadCancel(true);
}

void UploadFlow::cancelClick()
{
    if (running())
        m_client.cancel();
}

void UploadFlow::send(std::string id, std::string url, std::vector<std::string> pages)
{
    blockBrokenPipeSignal();
    const int count = static_cast<int>(pages.size());
    bool failed = false;
    // Everything the main thread sees goes through the loop; a job that finds
    // the flow gone does nothing.
    auto onMain = [this, alive = std::weak_ptr<bool>(m_alive)](std::function<void()> job) {
        m_loop.post([alive, job = std::move(job)] {
            if (const auto still = alive.lock(); still && *still)
                job();
        });
    };
    int index = 0;
    for (; index < count && !m_client.cancelled(); ++index) {
        onMain([this, index, count] { m_parts.view.showProgress(index + 1, count); });
        const std::string& page = pages[static_cast<std::size_t>(index)];
        const auto outcome = [&](const std::string& what) {
            if (diagnostics::enabled())
                diagnostics::note("upload", page.substr(page.find_last_of('/') + 1) + " to " +
                                                diagnostics::withoutQuery(url) + ": " + what);
        };
        try {
            UploadPage(m_client, id, url, page);
            outcome("taken");
        } catch (const std::exception& e) {
            outcome(std::string("failed: ") + e.what());
            failed = true;
            onMain([this, caption = std::string("Error: ") + e.what()] {
                m_parts.view.setCaption(caption);
            });
        }
    }
    // Stopped before the end: whatever the page under way said, the clerk
    // learns that the pages left were not sent.
    if (m_client.cancelled() && (failed || index < count)) {
        diagnostics::note("upload",
                          "cancelled, " + std::to_string(count - index) + " pages not tried");
        failed = true;
        onMain([this] { m_parts.view.setCaption(kUploadCancelled); });
    }
    onMain([this, failed] { finish(failed); });
}

void UploadFlow::refuse(const std::string& caption)
{
    m_parts.view.setCaption(caption);
    finish(true);
}

void UploadFlow::finish(bool failed)
{
    if (m_worker.joinable())
        m_worker.join(); // it has posted this as its last act
    m_parts.view.showProgress(0, 0);
    m_parts.view.showUploadCancel(false);
    if (!failed) {
        m_parts.view.setSaveEnabled(false);
        m_parts.view.setScanEnabled(true);
        m_parts.busy.leave();
        // The session ends before anything that waited behind the upload runs:
        // a /scan that waited then opens its session afresh.
        m_closeSession();
        return;
    }
    const BusyState::Guard idleAfter(m_parts.busy, Busy::Uploading);
    m_parts.view.setScanEnabled(true);
    // The list names what is left on disk, so the arrows never reach a page
    // that was sent and deleted. A folder that cannot be read leaves the
    // caption's error and gives "Guardar >>" back for another try.
    try {
        m_parts.store.ReloadPages();
    } catch (const std::exception&) {
        m_parts.view.setSaveEnabled(true);
    }
    m_parts.showPageCount();
}

} // namespace app::upload
