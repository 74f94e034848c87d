// The scan station as the core's tests drive it, without a display: the real
// station over a temporary base folder and settings file, the real JPEG codec,
// INI functions and upload client, the tests' manual loop and recording view.
// Nothing listens until a test moves the clock past Timer2.
#pragma once

#include "app/core/files/file_system.h"
#include "app/core/station/scan_station.h"
#include "tests/core/manual_loop.h"
#include "tests/core/platform_parts.h"
#include "tests/core/recording_view.h"
#include "tests/session/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace core_test {

// Upload time-outs short enough for tests.
inline app::upload::UploadOptions quickUploads()
{
    app::upload::UploadOptions options;
    options.connectTimeout = std::chrono::seconds(5);
    options.idleTimeout = std::chrono::seconds(1);
    return options;
}

class StationFixture : public ::testing::Test
{
protected:
    // The platform's folder separator, as the station builds its paths.
    static constexpr const char sep[] = {app::kFolderSeparator, '\0'};

    testing_support::TempDir home;
    std::string base = home.str() + sep + "state" + sep + "veltorscan" + sep;
    std::string settingsFile = home.str() + sep + "Documents" + sep + "VeltorScanner.ini";
    ManualLoop loop;
    RecordingView view;
    PlatformJpeg jpeg;
    // What the station encodes and decodes with.
    const app::JpegCodec* codec = &jpeg;
    PlatformUploadClient uploadClient{quickUploads()};
    PlatformProfile profile;
    // What the first "Escanear" gets; tests that scan set it.
    app::capture::ManagerFactory makeManager = []() -> std::unique_ptr<twain::TCustomTwainManager> {
        throw std::logic_error("this test has no scanner");
    };
    // The endpoint's port; 0: any free one.
    std::uint16_t port = 0;
    // The machine's allowed origins; no policy unless a test sets one.
    std::function<app::settings::OriginSetting()> machineOrigins;
    std::unique_ptr<app::ScanStation> station;

    void SetUp() override
    {
        std::filesystem::create_directories(home.path() / "Documents");
        start();
    }

    void start()
    {
        station = std::make_unique<app::ScanStation>(
            view, loop,
            app::StationServices{*codec, uploadClient, profile, [this] { return makeManager(); }},
            app::StationSetup{.baseFolder = base,
                              .settingsPath = [this] { return settingsFile; },
                              .server = {.port = port},
                              .machineOrigins = machineOrigins});
        station->FormCreate();
    }

    const app::SessionStore& session() const { return station->session(); }
    std::string folder(const std::string& id) const { return base + id; }
    std::string pagePath(const std::string& id, int number) const
    {
        return folder(id) + sep + app::pageFileName(number);
    }

    // A page file of `width` x 8 grey pixels.
    void writePage(const std::string& path, int width = 8) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        app::writeFileAtomically(
            path,
            jpeg.encode(app::RgbImage{width, 8, std::vector<unsigned char>(width * 8 * 3, 90)},
                        app::kPageQuality));
    }

    // A /scan for `id` as the endpoint makes it, with `pages` page files in its
    // folder (page i is 8 * (i + 1) pixels wide), and the window shown.
    void open(const std::string& id, const std::string& url, int pages = 0)
    {
        for (int i = 0; i < pages; ++i)
            writePage(pagePath(id, i), 8 * (i + 1));
        ASSERT_TRUE(station->SessionWork(id, url));
        ASSERT_EQ(session().pages.size(), std::size_t(pages));
        loop.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(view.shown);
        view.log.clear();
    }
};

} // namespace core_test
