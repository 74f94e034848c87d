// The window tests share one application object, as the program has one.
#include "app/qt/TApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A shown session window loads and opens the DSM: the virtual scanner, not
    // whatever SANE of this machine finds (its network backends take seconds).
    qputenv("SANE_CONFIG_DIR", VELTOR_VIRTUAL_SCANNER);
    ::testing::InitGoogleTest(&argc, argv);
    app::qt::TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
