// sources.ini: what a source keeps per device.
#include "dsm/source/scan_choices.h"
#include "tests/dsm/dsm_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class ScanChoicesFile : public testing::Test
{
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    void write(const std::string& text)
    {
        std::filesystem::create_directories(dir.path() + "/config/veltorscan");
        std::ofstream(dsm::scanChoicesPath()) << text;
    }

    dsmtest::TempDir dir;
};

TEST_F(ScanChoicesFile, EveryChoiceComesBackPerDeviceWhateverItsName)
{
    const std::string names[] = {"test:0", "airscan:e0:HP LaserJet MFP M426fdw [3A1B2C]",
                                 "escl:https://192.168.1.5:443/eSCL"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        dsm::ScanChoices choices;
        choices.mode = "Gray";
        choices.resolution = 150 + static_cast<int>(i);
        choices.source = "ADF Duplex";
        choices.pageSize = "a5";
        choices.brightness = -12.5;
        choices.discardBlank = true;
        ASSERT_TRUE(dsm::saveScanChoices(names[i], choices)) << names[i];
    }
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const dsm::ScanChoices back = dsm::loadScanChoices(names[i]);
        EXPECT_EQ(back.mode, "Gray");
        EXPECT_EQ(back.resolution, 150 + static_cast<int>(i));
        EXPECT_EQ(back.source, "ADF Duplex");
        EXPECT_EQ(back.pageSize, "a5");
        EXPECT_EQ(back.brightness, -12.5);
        EXPECT_FALSE(back.contrast) << "never chosen: the device's default stays";
        EXPECT_TRUE(back.discardBlank);
    }
    EXPECT_EQ(dsm::loadScanChoices("test:1").resolution, 0) << "another device has nothing kept";
}

TEST_F(ScanChoicesFile, AHandWrittenSectionNamedAsTheDeviceIsRead)
{
    write("[test:0]\nmode=Color\nresolution=75\nsource=Automatic Document Feeder\n");
    const dsm::ScanChoices kept = dsm::loadScanChoices("test:0");
    EXPECT_EQ(kept.mode, "Color");
    EXPECT_EQ(kept.resolution, 75);
    EXPECT_EQ(kept.source, "Automatic Document Feeder");
}

TEST_F(ScanChoicesFile, NonsenseValuesAreLeftUnset)
{
    write("[test%3A0]\nresolution=-5\nbrightness=bright\ncontrast=nan\ndiscardblank=yes\n");
    const dsm::ScanChoices kept = dsm::loadScanChoices("test:0");
    EXPECT_EQ(kept.resolution, 0);
    EXPECT_FALSE(kept.brightness);
    EXPECT_FALSE(kept.contrast);
    EXPECT_FALSE(kept.discardBlank);
}

} // namespace
