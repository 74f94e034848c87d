// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the main thread, so the
// program ends through its normal end (lock released, tray icon removed,
// endpoint stopped) when the desktop session or a terminal ends it.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace platform {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // One at a time per process: signal handlers are process-wide.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override; // default handlers back

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace platform
