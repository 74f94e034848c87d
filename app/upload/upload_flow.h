// "Guardar >>": every page of the session goes to the upload URL, one POST per
// page, off the window's thread. The window is reached through UploadView.
#pragma once

#include "app/session/session_store.h"
#include "app/ui/handler_gate.h"
#include "app/upload/upload_options.h"

#include <QObject>

#include <memory>
#include <string>

namespace app::upload {

class UploadView
{
public:
    virtual ~UploadView() = default;
    virtual app::SessionStore& session() = 0;
    virtual app::HandlerGate& gate() = 0;
    virtual void setScanEnabled(bool) = 0; // "Escanear" (GoAcquire)
    virtual void setSaveEnabled(bool) = 0; // "Guardar >>" (Button1)
    virtual void setCaption(const std::string&) = 0;
    // "Enviando página k de n" and the bar; (0, 0) hides them.
    virtual void showProgress(int page, int count) = 0;
    // A close request: the window runs its close handling once.
    virtual void requestClose() = 0;
};

class UploadClient;

class UploadFlow : public QObject
{
public:
    explicit UploadFlow(UploadView& view, QObject* parent = nullptr);
    // Tests shorten the time-outs and trust their own certificate authority.
    UploadFlow(UploadView& view, UploadOptions options, QObject* parent = nullptr);
    // Stops a running upload (the page under way fails) and waits for its thread.
    ~UploadFlow() override;

    // The whole upload. Returns at once; the pages are posted on a worker
    // thread while the gate is held, and the outcome lands on this thread.
    void Button1Click();
    bool running() const;

private:
    class Run;
    void finish(bool failed);

    UploadView& m_view;
    std::unique_ptr<UploadClient> m_client;
    std::unique_ptr<Run> m_run;
};

} // namespace app::upload
