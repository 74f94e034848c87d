// One instance per desktop: a lock file and a local socket, both named after
// the application title, in the user's runtime folder. The first instance holds
// the lock and listens; a later one asks it to raise its window and gives up.
// The socket is a plain Unix socket watched by the event loop, so that the
// idle station needs no network library for it.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

class RunOnce : public QObject
{
    Q_OBJECT
public:
    // `folder` holds the lock file and the socket; it must exist.
    RunOnce(const QString& name, const QString& folder, QObject* parent = nullptr);
    ~RunOnce() override;

    // True for the first instance, which keeps the lock until this object goes.
    // False when another instance holds it (or the lock cannot be made at all):
    // that instance has then been asked to raise its window. A second instance
    // creates, changes and removes no file.
    bool acquire();

    // $XDG_RUNTIME_DIR (via QStandardPaths), else the temporary folder.
    static QString defaultFolder();

signals:
    // Another start of the program asked this one to come forward.
    void raiseRequested();

private:
    struct Caller;
    void onNewConnection();
    void onCallerReadable(Caller* caller);
    void closeCaller(Caller* caller);

    QString m_socketPath;
    QLockFile m_lock;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_listening;
    std::vector<std::unique_ptr<Caller>> m_callers;
};

} // namespace platform
