#include "app/upload/upload_flow.h"

#include "app/upload/upload_client.h"

#include <QMetaObject>

#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

namespace app::upload {
namespace {

// A peer that goes away mid-write must be an error of that page, not a signal
// that ends the program. libcurl leaves SIGPIPE alone when told not to use
// signals (it must not in a thread), so the posting thread blocks it itself.
void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

// One upload under way: the gate stays held and the worker thread lives until
// the outcome has been handled on the window's thread.
class UploadFlow::Run
{
public:
    explicit Run(HandlerGate& gate) : scope(gate.enter()) {}
    ~Run()
    {
        if (worker.joinable())
            worker.join();
    }

    HandlerGate::Scope scope;
    std::thread worker;
};

UploadFlow::UploadFlow(UploadView& view, QObject* parent)
    : UploadFlow(view, UploadOptions{}, parent)
{
}

UploadFlow::UploadFlow(UploadView& view, UploadOptions options, QObject* parent)
    : QObject(parent), m_view(view), m_client(std::make_unique<UploadClient>(std::move(options)))
{
}

UploadFlow::~UploadFlow()
{
    if (m_run) {
        m_client->cancel();
        m_run.reset();
    }
}

bool UploadFlow::running() const
{
    return m_run != nullptr;
}

void UploadFlow::Button1Click()
{
    if (m_run)
        return;
    m_run = std::make_unique<Run>(m_view.gate());
    m_view.setSaveEnabled(false);
    m_view.setScanEnabled(false);

    SessionStore& session = m_view.session();
    try {
        session.ReloadPages();
    } catch (const std::exception& e) {
        // The list may be incomplete: never close (that would delete pages
        // unsent). Leave it as a failed page would.
        m_view.setSaveEnabled(false);
        m_view.setCaption(std::string("Error: ") + e.what());
        m_run.reset();
        return;
    }
    // The reload offers "Guardar >>" again when pages remain; not while sending.
    m_view.setSaveEnabled(false);

    if (session.sessionId.empty() || session.uploadUrl.empty() || session.pages.empty()) {
        finish(false);
        return;
    }

    m_client->resume();
    m_run->worker = std::thread([this, id = session.sessionId, url = session.uploadUrl,
                                 pages = std::vector<std::string>(session.pages)] {
        blockBrokenPipeSignal();
        const int count = static_cast<int>(pages.size());
        bool failed = false;
        for (int index = 0; index < count && !m_client->cancelled(); ++index) {
            QMetaObject::invokeMethod(
                this, [this, index, count] { m_view.showProgress(index + 1, count); },
                Qt::QueuedConnection);
            try {
                UploadPage(*m_client, id, url, pages[static_cast<std::size_t>(index)]);
            } catch (const std::exception& e) {
                failed = true;
                QMetaObject::invokeMethod(
                    this,
                    [this, message = std::string("Error: ") + e.what()] {
                        m_view.setCaption(message);
                    },
                    Qt::QueuedConnection);
            }
        }
        QMetaObject::invokeMethod(
            this, [this, failed] { finish(failed); }, Qt::QueuedConnection);
    });
}

void UploadFlow::finish(bool failed)
{
    // Release the gate first, so the close request queues behind nothing of ours.
    m_run.reset();
    m_view.showProgress(0, 0);
    if (failed)
        return;
    m_view.setSaveEnabled(false);
    m_view.setScanEnabled(true);
    m_view.requestClose();
}

} // namespace app::upload
