#include "app/core/station/upload_flow.h"

#include "platform/diagnostics/diagnostics.h"

#include "app/core/files/file_system.h"

#include "app/core/upload/pdf_document.h"

#include <exception>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace app::upload {
namespace {

// A peer that goes away mid-write must be an error of that page, not a signal
// that ends the program. The posting thread blocks SIGPIPE itself: the client
// must not touch signals from a thread. Windows has no such signal.
void blockBrokenPipeSignal()
{
#ifndef _WIN32
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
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

    SessionProgress& progress = m_parts.progress;
    progress.sent = progress.failed = 0;
    progress.error.reset();
    progress.complete = false;
    progress.notify();
    if (session.sessionId.empty() || session.pages.empty())
        return finish(false);
    if (session.uploadUrl.empty())
        return refuse(kNoUploadAddress);
    if (!isHttpUrl(session.uploadUrl))
        return refuse(kNotHttpAddress);

    Plan plan;
    plan.pdf = progress.options.format == SendFormat::Pdf;
    plan.batch = progress.options.batch;
    plan.fallbackDpi =
        progress.applied.resolution.value_or(progress.options.resolution.value_or(300));
    plan.pdfPath = session.sessionFolder() + kFolderSeparator + session.sessionId + ".pdf";
    m_client.resume();
    m_worker = std::thread(&UploadFlow::send, this, session.sessionId, session.uploadUrl,
                           session.pages, plan);
    m_parts.view.showUploadCancel(true);
}

void UploadFlow::cancelClick()
{
    if (running())
        m_client.cancel();
}

void UploadFlow::send(std::string id, std::string url, std::vector<std::string> pages, Plan plan)
{
    blockBrokenPipeSignal();
    const int count = static_cast<int>(pages.size());
    bool failed = false;
    // Everything the main thread sees goes through the loop; a job that finds
    // the flow gone does nothing.
    std::function<void(std::function<void()>)> onMain =
        [this, alive = std::weak_ptr<bool>(m_alive)](std::function<void()> job) {
            m_loop.post([alive, job = std::move(job)] {
                if (const auto still = alive.lock(); still && *still)
                    job();
            });
        };
    if (plan.pdf) {
        failed = !sendPdf(id, url, pages, plan, onMain);
        if (m_client.cancelled() && failed)
            onMain([this] { m_parts.view.setCaption(kUploadCancelled); });
        onMain([this, failed] { finish(failed); });
        return;
    }
    int index = 0;
    for (; index < count && !m_client.cancelled(); ++index) {
        onMain([this, index, count] { m_parts.view.showProgress(index + 1, count); });
        const std::string& page = pages[static_cast<std::size_t>(index)];
        const auto outcome = [&](const std::string& what) {
            if (diagnostics::enabled())
                diagnostics::note("upload", lastPathPart(page) + " to " +
                                                diagnostics::withoutQuery(url) + ": " + what);
        };
        std::vector<FormField> after;
        if (plan.batch)
            after = {{"page", std::to_string(index + 1)}, {"pages", std::to_string(count)}};
        try {
            UploadPage(m_client, id, url, page, "image/jpeg", after);
            outcome("taken");
            onMain([this] {
                ++m_parts.progress.sent;
                m_parts.progress.notify();
            });
        } catch (const std::exception& e) {
            outcome(std::string("failed: ") + e.what());
            failed = true;
            onMain([this, message = std::string(e.what())] {
                m_parts.view.setCaption("Error: " + message);
                ++m_parts.progress.failed;
                m_parts.progress.error = message;
                m_parts.progress.notify();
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

bool UploadFlow::sendPdf(const std::string& id, const std::string& url,
                         const std::vector<std::string>& pages, const Plan& plan,
                         const std::function<void(std::function<void()>)>& onMain)
{
    const int count = static_cast<int>(pages.size());
    // Made anew for each upload.
    const std::string& pdf = plan.pdfPath;
    onMain([this] { m_parts.view.showProgress(1, 1); });
    std::string failure;
    try {
        writePdf(pages, pdf, plan.fallbackDpi);
        UploadPage(m_client, id, url, pdf, "application/pdf");
    } catch (const std::exception& e) {
        failure = e.what();
        deleteFile(pdf);
    }
    if (failure.empty()) {
        // The server has every page: a page that stays would go again in the next PDF.
        for (const std::string& page : pages) {
            std::string reason;
            if (!deleteFile(page, &reason) && failure.empty())
                failure = "The page " + page + " was sent but could not be deleted (" + reason +
                          "); it will be sent again";
        }
    }
    if (diagnostics::enabled())
        diagnostics::note("upload", std::to_string(count) + " pages as one PDF to " +
                                        diagnostics::withoutQuery(url) + ": " +
                                        (failure.empty() ? "taken" : "failed: " + failure));
    onMain([this, failure, count] {
        if (failure.empty()) {
            m_parts.progress.sent = count;
        } else {
            m_parts.view.setCaption("Error: " + failure);
            m_parts.progress.failed = count;
            m_parts.progress.error = failure;
        }
        m_parts.progress.notify();
    });
    return failure.empty();
}

void UploadFlow::refuse(const std::string& caption)
{
    m_parts.view.setCaption(caption);
    m_parts.progress.error = caption.rfind("Error: ", 0) == 0 ? caption.substr(7) : caption;
    m_parts.progress.notify();
    finish(true);
}

void UploadFlow::finish(bool failed)
{
    if (m_worker.joinable())
        m_worker.join(); // it has posted this as its last act
    m_parts.view.showProgress(0, 0);
    m_parts.view.showUploadCancel(false);
    if (!failed) {
        m_parts.progress.complete = true;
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
