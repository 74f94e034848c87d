// The program entry: application object, single-instance check, main window,
// then the message loop with the window in the tray.
#include "app/core/session/kept_sessions.h"
#include "app/core/station/page_memory.h"
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"
#include "platform/desktop/run_once.h"
#include "platform/desktop/termination_signals.h"
#include "platform/diagnostics/diagnostics.h"
#include "platform/posix/folders/former_sessions.h"
#include "platform/posix/folders/xdg_folders.h"

#include <exception>
#include <string>

namespace {

void add(platform::FormerSessions& total, const platform::FormerSessions& more)
{
    total.sessionsMoved += more.sessionsMoved;
    total.filesMoved += more.filesMoved;
    total.left.insert(total.left.end(), more.left.begin(), more.left.end());
}

// Sessions an earlier version kept below the cache come over before the first
// /scan can look for them, with the sessions it set aside and the outcomes
// /status reports.
void moveFormerSessions()
{
    try {
        const std::string former = platform::formerBaseFolder();
        const std::string base = platform::defaultBaseFolder();
        platform::FormerSessions moved = platform::moveFormerSessions(former, base);
        add(moved, platform::moveFormerSessions(app::keptSessionsFolder(former),
                                                app::keptSessionsFolder(base)));
        add(moved, platform::moveFormerFile(app::outcomesFile(former), app::outcomesFile(base)));
        if (!diagnostics::enabled())
            return;
        if (moved.sessionsMoved > 0 || moved.filesMoved > 0)
            diagnostics::note("session", std::to_string(moved.sessionsMoved) +
                                             " sessions moved from the cache folder (" +
                                             std::to_string(moved.filesMoved) + " files copied)");
        for (const std::string& left : moved.left)
            diagnostics::note("session", "left in the cache folder: " + left);
    } catch (const std::exception&) {
        // No home folder: the window reports that when it makes its page store.
    }
}

} // namespace

int main(int argc, char** argv)
{
    app::returnPageMemoryWhenFreed();
    app::qt::TApplication application(argc, argv);
    // The window lives in the tray: closing it never ends the program.
    application.setQuitOnLastWindowClosed(false);
    application.setApplicationName(application.title());
    application.setDesktopFileName(QStringLiteral("veltorscanner"));

    // A second start asks the first to come forward and ends: no window, no
    // message, no file written or removed.
    platform::RunOnce VrRunOnce1(application.title(), platform::RunOnce::defaultFolder());
    if (!VrRunOnce1.acquire())
        return 0;
    moveFormerSessions();

    // Log-off, shut-down or a terminal ending the program: the application ends
    // without the close handling, as when the desktop session ends.
    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::terminationRequested,
                     &application, [] { QCoreApplication::exit(0); });

    app::qt::TForm1 Form1;
    QObject::connect(&VrRunOnce1, &platform::RunOnce::raiseRequested, &Form1,
                     &app::qt::TForm1::RaiseFromOtherInstance);
    Form1.FormCreate();
    return application.exec();
}
