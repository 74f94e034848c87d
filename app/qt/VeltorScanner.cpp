// The program entry: application object, single-instance check, main window,
// then the message loop with the window in the tray.
#include "app/core/station/page_memory.h"
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"
#include "platform/desktop/run_once.h"
#include "platform/desktop/termination_signals.h"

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
