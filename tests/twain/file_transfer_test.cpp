// File transfers against the scripted DSM: the setup event before every
// request, the report of the file with the source object as Sender.
#include "tests/twain/acquisition_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using fakes::Step;
using testing_support::Acquisition;
namespace trip = fakes::trip;

Step fileSetup(const std::string& name, TW_UINT16 format, TW_UINT16 rc = TWRC_SUCCESS)
{
    return Step{rc, [=](TW_MEMREF data) {
                    auto* setup = static_cast<TW_SETUPFILEXFER*>(data);
                    std::memset(setup->FileName, 0, sizeof setup->FileName);
                    std::memcpy(setup->FileName, name.data(),
                                std::min(name.size(), sizeof setup->FileName));
                    setup->Format = format;
                }};
}

struct Report
{
    twain::TTwainSource* sender;
    int index;
    std::string name;
    int format;
};

class FileTransfer : public Acquisition
{
protected:
    void SetUp() override
    {
        Acquisition::SetUp();
        source->TransferMode = twain::kTransferFile;
        manager.OnFileTransferSetup = [this](twain::TCustomTwainManager* sender, int index) {
            EXPECT_EQ(sender, &manager);
            manager.note("OnFileTransferSetup " + std::to_string(index));
        };
        manager.OnFileTransferDone = [this](twain::TTwainSource* sender, int index, TW_STR255& name,
                                            std::uint8_t format, bool& cancel) {
            manager.note("OnFileTransferDone " + std::to_string(index));
            reports.push_back({sender, index, std::string(name), format});
            cancel = cancelOnReport;
        };
    }

    std::vector<Report> reports;
    bool cancelOnReport = false;
};

TEST_F(FileTransfer, ReportsEachFileWithTheSourceAsSender)
{
    twain::TTwainSource* const expectedSender = source;
    script().pending = 2;
    script().queue(trip::SetupFileXfer, fileSetup("/tmp/page1.tif", TWFF_TIFF));
    script().queue(trip::FileXfer, TWRC_XFERDONE);
    script().queue(trip::SetupFileXfer, fileSetup("/tmp/page2.xyz", 11));
    script().queue(trip::FileXfer, TWRC_XFERDONE);
    transfer();
    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"OnFileTransferSetup 0", "SETUPFILEXFER", "IMAGEFILEXFER",
                                        "OnFileTransferDone 0", "ENDXFER", "OnFileTransferSetup 0",
                                        "SETUPFILEXFER", "IMAGEFILEXFER", "OnFileTransferDone 0",
                                        "ENDXFER", "DISABLEDS", "OnSourceDisabled 0",
                                        "OnAcquireFinished 0", "CLOSEDS"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].sender, expectedSender);
    EXPECT_EQ(reports[0].name, "/tmp/page1.tif");
    EXPECT_EQ(reports[0].format, 0);
    EXPECT_EQ(reports[1].name, "/tmp/page2.xyz");
    EXPECT_EQ(reports[1].format, 10); // an unknown format
    EXPECT_TRUE(script().callsOf(trip::FileXfer)[0].dataNull);
}

TEST_F(FileTransfer, FailedSetupReportsAnEmptyNameOfUnknownFormat)
{
    script().pending = 1;
    script().queue(trip::SetupFileXfer, fileSetup("/tmp/stale.bmp", TWFF_BMP, TWRC_FAILURE));
    script().queue(trip::FileXfer, TWRC_XFERDONE);
    // The failing source wrote a stale name anyway: it is not taken.
    transfer();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "");
    EXPECT_EQ(reports[0].format, 10);
}

TEST_F(FileTransfer, NameFillingTheWholeRecordArrivesTerminated)
{
    script().pending = 1;
    script().queue(trip::SetupFileXfer, fileSetup(std::string(256, 'a'), TWFF_PNG));
    script().queue(trip::FileXfer, TWRC_XFERDONE);
    transfer();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, std::string(255, 'a'));
    EXPECT_EQ(reports[0].format, 7);
}

TEST_F(FileTransfer, CancelInTheReportDropsThePendingFiles)
{
    script().pending = 3;
    script().queue(trip::FileXfer, TWRC_XFERDONE);
    cancelOnReport = true;
    transfer();
    EXPECT_EQ(sequence(), (std::vector<std::string>{
                              "OnFileTransferSetup 0", "SETUPFILEXFER", "IMAGEFILEXFER",
                              "OnFileTransferDone 0", "ENDXFER", "RESET", "DISABLEDS",
                              "OnSourceDisabled 0", "OnAcquireFinished 0 cancelled", "CLOSEDS"}));
}

TEST(FileFormatOf, KeepsKnownFormatsAndMapsTheRestToUnknown)
{
    for (TW_UINT16 format = 0; format <= 9; ++format)
        EXPECT_EQ(twain::TTwainSource::FileFormatOf(format), format);
    EXPECT_EQ(twain::TTwainSource::FileFormatOf(10), 10);
    EXPECT_EQ(twain::TTwainSource::FileFormatOf(11), 10);
    EXPECT_EQ(twain::TTwainSource::FileFormatOf(0xFFFF), 10);
}

} // namespace
