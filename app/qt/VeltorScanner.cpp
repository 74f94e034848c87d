// The program entry: application object, single-instance check, main window,
// then the message loop with the window in the tray.
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"
#include "platform/desktop/run_once.h"
#include "platform/desktop/termination_signals.h"

#include <malloc.h>

int main(int argc, char** argv)
{
#ifdef M_MMAP_THRESHOLD
    // Page-sized buffers (a 300 dpi page is 17 MB decoded) get blocks of their
    // own that go back to the system when freed. Left to itself, glibc raises
    // this threshold to the size of the first such block freed and serves the
    // later ones from its heaps, which keep them: 130 MB after one feeder run.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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
