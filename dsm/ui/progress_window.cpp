#include "dsm/ui/progress_window.h"

#include "dsm/ui/window_placement.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <system_error>
#include <thread>

namespace dsm::ui {

namespace {

class ProgressWindow : public QWidget
{
public:
    ProgressWindow(QWidget* parent, const std::function<void()>& onCancel)
        : QWidget(parent, Qt::Dialog), m_onCancel(onCancel)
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
    void cancel() { requestCancel(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        requestCancel();
        event->ignore(); // the window goes when the read has stopped
    }

private:
    void requestCancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_button->setEnabled(false);
        m_label->setText(QStringLiteral("Cancelando…"));
        m_onCancel();
    }

    const std::function<void()>& m_onCancel;
    QLabel* m_label;
    QProgressBar* m_bar;
    QPushButton* m_button;
    bool m_cancelled = false;
};

} // namespace

bool runWithProgress(const std::function<void()>& work, const std::atomic<int>& percent,
                     const std::function<void()>& onCancel, void* parentHandle,
                     std::chrono::milliseconds showAfter)
{
    QWidget* asking = askingWindow(parentHandle);
    ProgressWindow window(asking, onCancel);
    std::atomic<bool> done{false};
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    const auto shown = std::chrono::steady_clock::now() + showAfter;
    const auto showWhenDue = [&] {
        if (!window.isVisible() && std::chrono::steady_clock::now() >= shown) {
            window.show();
            centreOver(window, asking);
        }
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        showWhenDue();
        window.setPercent(percent.load());
        if (done.load()) // a wake-up that came before the loop ran
            loop.quit();
    });
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            done = true;
            // Wakes the loop at once: a page per poll interval would add up
            // over a feeder batch.
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        work(); // no thread to be had: read here, without the window
        return true;
    }
    showWhenDue();
    poll.start();
    loop.exec();
    poll.stop();
    // The loop ended before the work: the application's loops were told to
    // end (the program is closing). The work is cancelled, which ends it
    // within a second however the scanner's driver behaves.
    const bool ended = !done.load();
    if (ended)
        window.cancel();
    worker.join();
    return !ended;
}

} // namespace dsm::ui
