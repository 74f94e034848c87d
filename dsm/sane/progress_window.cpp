/*
 * Runs a blocking job on a worker thread while the calling user-interface thread turns a nested
 * event loop under a modal dialog. The threads share atomics: a percentage that is only read here,
 * the cancel flag the dialog sets, and a done flag that a timer polls to leave the loop.
 * Cancelling only raises the flag, so the dialog stays until the job itself returns.
 */
#include "dsm/sane/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <thread>

namespace dsm {

namespace {

class ProgressWindow : public QWidget
{
public:
    ProgressWindow(QWidget* parent, std::atomic<bool>& cancel)
        : QWidget(parent, Qt::Dialog), m_cancel(cancel)
    {
        setWindowTitle(QStringLiteral("Escaneando"));
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        m_label = new QLabel(QStringLiteral("Escaneando la página…"), this);
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, 100);
        m_button = new QPushButton(QStringLiteral("Cancelar"), this);
        layout->addWidget(m_label);
        layout->addWidget(m_bar);
        layout->addWidget(m_button, 0, Qt::AlignRight);
        connect(m_button, &QPushButton::clicked, this, [this] { requestCancel(); });
    }

    void setPercent(int percent) { m_bar->setValue(percent); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        requestCancel();
        event->ignore(); // the window goes when the read has stopped
    }

private:
    void requestCancel()
    {
        m_cancel = true;
        m_button->setEnabled(false);
        m_label->setText(QStringLiteral("Cancelando…"));
    }

    std::atomic<bool>& m_cancel;
    QLabel* m_label;
    QProgressBar* m_bar;
    QPushButton* m_button;
};

} // namespace

bool canShowWindows()
{
    // The cast gives null for a missing application object and also for one without widget
    // support.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

QWidget* widgetForHandle(void* handle)
{
    if (!handle || !canShowWindows())
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (static_cast<void*>(widget) == handle)
            return widget;
        // internalWinId answers 0 for a widget with no native window yet, whereas winId would
        // create one as a side effect of the search.
        if (widget->internalWinId() != 0 &&
            reinterpret_cast<void*>(widget->internalWinId()) == handle)
            return widget;
    }
    return nullptr;
}

void runWithProgress(const std::function<void()>& work, const std::atomic<int>& percent,
                     std::atomic<bool>& cancel, void* parentHandle)
{
    if (!canShowWindows()) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    ProgressWindow window(widgetForHandle(parentHandle), cancel);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    // Widgets belong to this thread, so the worker never touches them; its progress and its end
    // are picked up here, about 50 ms late at most while the loop runs freely.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        window.setPercent(percent.load());
        if (done.load())
            loop.quit();
    });
    std::thread worker([&] {
        work();
        done = true;
    });
    window.show();
    poll.start();
    loop.exec();
    poll.stop();
    // If the loop ends early, as when the application quits, this still waits for the work, whose
    // lambda refers to locals of this function.
    worker.join();
}

} // namespace dsm
