// The one export of the windows library: the DSM's SourceUi over Qt Widgets.
#include "dsm/source/source_ui.h"
#include "dsm/ui/progress_window.h"
#include "dsm/ui/source_window.h"
#include "dsm/ui/window_placement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace dsm::ui {

namespace {

bool uiThread()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

class SourceWindowOwner final : public SourceWindowHandle
{
public:
    explicit SourceWindowOwner(SourceWindow* window) : m_window(window) {}
    ~SourceWindowOwner() override
    {
        if (!uiThread()) {
            // The application object is gone (process exit): a widget cannot
            // be destroyed any more, and the process is ending anyway.
            return;
        }
        m_window->dismiss();
        delete m_window;
    }

private:
    SourceWindow* m_window;
};

class QtSourceUi final : public SourceUi
{
public:
    bool available() override { return uiThread(); }

    void* askingWindow(void* parentHandle) override
    {
        QWidget* asking = ui::askingWindow(parentHandle);
        return asking ? static_cast<void*>(asking) : parentHandle;
    }

    std::unique_ptr<SourceWindowHandle>
    showSourceWindow(const SourceWindowModel& model, void* parentHandle,
                     std::function<void(const ScanChoices&)> onScan,
                     std::function<void()> onCancel) override
    {
        QWidget* asking = ui::askingWindow(parentHandle);
        auto* window = new SourceWindow(model, asking, std::move(onScan), std::move(onCancel));
        auto owner = std::make_unique<SourceWindowOwner>(window);
        window->show();
        centreOver(*window, asking);
        return owner;
    }

    bool runWithProgress(const std::function<void()>& work, const std::atomic<int>& percent,
                         const std::function<void()>& onCancel, void* parentHandle,
                         std::chrono::milliseconds showAfter) override
    {
        return ui::runWithProgress(work, percent, onCancel, parentHandle, showAfter);
    }

    void showError(const std::string& title, const std::string& text, void* parentHandle) override
    {
        QWidget* asking = ui::askingWindow(parentHandle);
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                        QString::fromStdString(text), QMessageBox::Ok, asking);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
        box.exec();
    }
};

} // namespace

} // namespace dsm::ui

extern "C" __attribute__((visibility("default"))) dsm::SourceUi* veltorDsmSourceUi()
{
    static dsm::ui::QtSourceUi ui;
    return &ui;
}
