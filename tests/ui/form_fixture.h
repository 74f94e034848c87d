// The main window for a test: temporary documents and state folders, the
// error box recorded, the end of the application counted.
#pragma once

#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"
#include "platform/posix/imaging/jpeg.h"
#include "tests/session/temp_dir.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace ui_testing {

namespace fs = std::filesystem;
using app::qt::TForm1;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

inline void writePage(const fs::path& path, int width, int height)
{
    app::RgbImage image{width, height, std::vector<unsigned char>(width * height * 3, 200)};
    fs::create_directories(path.parent_path());
    app::writeFileAtomically(path.string(), platform::jpeg::encode(image));
}

class FormTest : public ::testing::Test
{
protected:
    TempDir home;
    fs::path documents = home.path() / "Documents";
    std::string settingsFile = (documents / "VeltorScanner.ini").string();
    std::string base = home.str() + "/state/veltorscan/";
    int settingsReads = 0; // each read or write of the settings asks for the path once
    int ended = 0;
    QStringList boxes;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        fs::create_directories(documents);
        app::qt::TApplication::current()->setErrorBox(
            [this](const QString& caption, const QString& text) { boxes << caption + "|" + text; });
    }

    void TearDown() override
    {
        form.reset();
        app::qt::TApplication::current()->setErrorBox([](const QString&, const QString&) {});
    }

    void start(std::uint16_t port = 0)
    {
        form = std::make_unique<TForm1>(app::qt::FormEnvironment{
            .baseFolder = base,
            .settingsPath =
                [this] {
                    ++settingsReads;
                    return settingsFile;
                },
            .endApplication = [this] { ++ended; },
            .watchDesktopSession = false,
            .port = port,
            .upload = {},
            .machineOrigins = {},
        });
        form->FormCreate();
    }

    // A /scan for `id` with `pages` pages already in its folder, then the
    // 100 ms timer that brings the window up.
    void openAndShow(const std::string& id, int pages = 0,
                     const std::string& url = "http://127.0.0.1:1/up")
    {
        for (int i = 0; i < pages; ++i)
            writePage(fs::path(sessionFolder(id)) / app::pageFileName(i), 40, 20);
        ASSERT_TRUE(form->station().SessionWork(id, url));
        ASSERT_EQ(form->session().pages.size(), std::size_t(pages));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->isVisible(); }, 2000));
    }

    std::string sessionFolder(const std::string& id) const { return base + id; }
};

// Runs what the window has posted to itself so far, so that a test can say
// at once that something did not happen.
inline void flushPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace ui_testing
