// A scan through the real DSM (libtwain_32.so) with SANE's test backend as the
// scanner, driven through the scan station without a display: pages stored as
// page files of the session.
#include "app/core/imaging/preview_picture.h"
#include "tests/capture/pumped_manager.h"
#include "tests/core/station_fixture.h"
#include "tests/fakes/scripted_dsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using VirtualScanner = core_test::StationFixture;

TEST_F(VirtualScanner, ScansAPageIntoTheSession)
{
    // The DSM's SANE helper takes it from this process's environment.
    ::setenv("SANE_CONFIG_DIR", VELTOR_VIRTUAL_SCANNER, 1);
    auto folders = std::make_shared<fakes::LaidOutFolders>();
    folders->set(platform::FolderKind::Install,
                 std::filesystem::path(VELTOR_DSM_LIBRARY).parent_path().string() + "/");
    capture_test::PumpedManager* manager = nullptr;
    makeManager = [&] {
        auto created = std::make_unique<capture_test::PumpedManager>(folders);
        manager = created.get();
        return created;
    };
    open("V1", "");

    station->GoAcquireClick();
    ASSERT_EQ(station->busy(), app::Busy::Acquiring) << "the first virtual device was not enabled";
    for (int tick = 0; tick < 100 && station->busy() == app::Busy::Acquiring; ++tick)
        manager->tick();
    ASSERT_EQ(station->busy(), app::Busy::Idle);

    ASSERT_EQ(session().pages.size(), 1u);
    EXPECT_EQ(session().pages[0], pagePath("V1", 0));
    const app::RgbImage page = platform::jpeg::decodeFile(session().pages[0]);
    EXPECT_GT(page.width, 100);
    EXPECT_GT(page.height, 100);
    // Shown from its preview copy: reduced by the smallest whole factor that
    // fits the preview's side.
    const int factor =
        (std::max(page.width, page.height) + app::kPreviewSide - 1) / app::kPreviewSide;
    EXPECT_EQ(view.picture.width, (page.width + factor - 1) / factor);
    EXPECT_EQ(view.picture.height, (page.height + factor - 1) / factor);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_TRUE(view.notices.empty());
    station.reset(); // the manager goes before the backend is unloaded
}
