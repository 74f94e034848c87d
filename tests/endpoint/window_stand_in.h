// What the endpoint reaches in the main window, with the real session store
// on a temporary base folder: the session work opens the session, sets the
// caption and enables Timer1, as the window's handler does.
#pragma once

#include "app/endpoint/control_server.h"
#include "app/session/page_view.h"
#include "app/session/session_store.h"
#include "app/ui/handler_gate.h"

#include <QDir>
#include <QObject>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace endpoint_test {

class RecordingView : public app::PageView
{
public:
    bool failToShow = false;
    void showPage(const std::string&) override
    {
        if (failToShow)
            throw std::runtime_error("No se pudo cargar la imagen");
    }
    void clearPreview() override {}
    void setSaveEnabled(bool) override {}
    void setScanEnabled(bool) override {}
    void setTrashVisible(bool) override {}
};

struct WindowStandIn
{
    QTemporaryDir temp;
    RecordingView view;
    app::SessionStore store{QDir(temp.path()).filePath("veltorscan/").toStdString(), view};
    app::HandlerGate gate;
    QObject context;
    std::string caption;
    bool timer1Enabled = false;
    std::vector<std::string> workLog; // ids, in the order their work ran
    std::function<void()> duringWork; // runs at the start of each session work

    app::endpoint::SessionWork work()
    {
        return [this](const std::string& id, const std::string& script) {
            workLog.push_back(id);
            if (duringWork)
                duringWork();
            if (!store.OpenSession(id, script))
                return false;
            caption = "Veltor Scanner (" + id + ")";
            timer1Enabled = true;
            return true;
        };
    }

    bool folderExists(const std::string& name) const
    {
        return QDir(QString::fromStdString(store.baseFolder() + name)).exists();
    }
};

} // namespace endpoint_test
