// A scan through the real DSM (libtwain_32.so) with SANE's test backend as the
// scanner: the same click the window makes, pages stored as page files.
#include "app/capture/capture_flow.h"
#include "tests/capture/recording_window.h"
#include "tests/fakes/scripted_dsm.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

TEST(VirtualScanner, ScansAPageIntoTheSession)
{
    // SANE reads it once, when the DSM first asks for devices in this process.
    ::setenv("SANE_CONFIG_DIR", VELTOR_VIRTUAL_SCANNER, 1);
    // SANE unloads its backend at the end; kept mapped, the backend's own
    // leaks keep its name and meet the suppression in test_main.cpp.
    static void* const backend = ::dlopen(VELTOR_SANE_TEST_BACKEND, RTLD_LAZY | RTLD_NODELETE);
    static_cast<void>(backend);
    auto folders = std::make_shared<fakes::LaidOutFolders>();
    folders->set(platform::FolderKind::Install,
                 std::filesystem::path(VELTOR_DSM_LIBRARY).parent_path().string() + "/");

    testwin::RecordingWindow window;
    ASSERT_TRUE(window.store.OpenSession("V1", ""));
    app::capture::CaptureFlow flow(window, [&] {
        auto manager = std::make_unique<twain::TTwainManager>();
        manager->SetFolderProvider(folders);
        return manager;
    });

    flow.GoAcquireClick();
    ASSERT_TRUE(flow.acquiring()) << "the first virtual device was not enabled";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.acquiring(); }, 60000));

    ASSERT_EQ(window.store.pages.size(), 1u);
    EXPECT_EQ(window.store.pages[0], window.store.sessionFolder() + "/im0000.jpg");
    const app::jpeg::RgbImage page = app::jpeg::decodeFile(window.store.pages[0]);
    EXPECT_GT(page.width, 100);
    EXPECT_GT(page.height, 100);
    EXPECT_EQ(window.shown, window.store.pages[0]);
    EXPECT_TRUE(window.scanEnabled);
    EXPECT_TRUE(window.saveEnabled);
    EXPECT_TRUE(window.notices.empty());
}
