// The whole program scanning ten feeder sheets: the real main window on the
// current Qt platform, a session opened as /scan opens it, then a click on
// "Escanear", timed until the last page file is on disk and the button is
// back. bench/station/run.sh runs it beside scanimage --batch --format=jpeg.
//
//   bench_station_scan <base folder> <settings file>
// SANE_CONFIG_DIR and XDG_CONFIG_HOME (sources.ini: feeder, colour, 300 dpi)
// come from run.sh; the DSM is found beside this program.
#include "app/core/station/page_memory.h"
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <base folder> <settings file>\n", argv[0]);
        return 2;
    }
    app::returnPageMemoryWhenFreed(); // as the program does
    app::qt::TApplication application(argc, argv);
    const std::string base = std::string(argv[1]) + "/";
    const std::string settings = argv[2];
    app::qt::TForm1 form(app::qt::FormEnvironment{
        .baseFolder = base,
        .settingsPath = [settings] { return settings; },
        .endApplication = [] {},
        .watchDesktopSession = false,
        .port = 0,
        .upload = {},
    });
    form.show();
    if (!form.station().SessionWork("BENCH", "")) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    form.CheckBox1->setChecked(false); // no scanner window
    form.CheckBox2->setChecked(false); // the first device

    QElapsedTimer clock;
    int result = 1;
    QTimer::singleShot(0, [&] {
        clock.start();
        form.GoAcquire->click();
        // The scan runs inside the window's event handling; poll until it ends.
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (!form.GoAcquire->isEnabled())
                return;
            poll->stop();
            const double seconds = clock.nsecsElapsed() / 1e9;
            std::size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(base + "BENCH"))
                files += entry.path().extension() == ".jpg";
            std::printf("pages %zu seconds %.4f\n", files, seconds);
            result = files > 0 ? 0 : 1;
            QCoreApplication::quit();
        });
        poll->start(1);
    });
    application.exec();
    return result;
}
