// The manager's and the source's answers: states and sequence errors, the
// source list, capabilities, the feeder's pending counts, SANE statuses,
// file transfers and the other records.
#include "tests/dsm/dsm_harness.h"

#include "platform/system/global_memory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace dsmtest;

// For tests that care about the return code alone. A transfer that does succeed is still decoded,
// so a malformed block throws here too.
TW_UINT16 nativeRc(Twain& twain)
{
    Image ignored;
    return twain.native(ignored);
}

// The SANE helpers this process started (the DSM's children of that name).
std::vector<std::string> helperProcesses()
{
    std::vector<std::string> helpers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces, the rest not.
        const auto close = line.rfind(')');
        // The kernel keeps 15 characters of a process name, which is why the name is cut and has
        // no closing bracket here. A process that ended after the folder was listed gives an empty
        // line and is skipped by the first test.
        if (close == std::string::npos || line.find("(veltor-sane-hel") == std::string::npos)
            continue;
        // Skips the bracket and the space after it, so the next two words are the state and the
        // parent's id.
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        // Leaves out helpers of other test processes that may be running on the same machine.
        if (parent == ::getpid())
            helpers.push_back(entry.path().string());
    }
    return helpers;
}

// The largest size of the pipes the SANE helper has open, 0 when it has none.
int widestPipe()
{
    int widest = 0;
    for (const std::string& helper : helperProcesses()) {
        // With the error code, a helper that has just ended gives an empty listing and no
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(helper + "/fd", ec)) {
            // Opened through /proc: the same pipe, whichever end it is.
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            // fcntl gives -1 for a descriptor that is not a pipe, which the maximum ignores, so
            // files and devices need no test of their own.
            widest = std::max(widest, ::fcntl(fd, F_GETPIPE_SZ));
            ::close(fd);
        }
    }
    return widest;
}

TEST(DsmSequence, ManagerRefusesTripletsOutOfOrder)
{
    // Declared before the Twain object so that it is destroyed after it: the session is closed
    // while the configuration folder still exists. The other tests keep the same order.
    VirtualScanner scanner({});
    Twain twain;
    TW_IDENTITY identity{};
    // Sent as a bare call, because list() would turn the refusal into an empty list and hide the
    // return code.
    EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_FAILURE);
    EXPECT_EQ(twain.dsmCondition(), TWCC_SEQERROR);
    EXPECT_EQ(twain.closeDsm(), TWRC_FAILURE);
    EXPECT_EQ(twain.dsmCondition(), TWCC_SEQERROR);

    ASSERT_EQ(twain.openDsm(), TWRC_SUCCESS);
    // The manager writes the id into the identity the application passed in, so m_app has to stay
    // the same object for the whole session.
    EXPECT_NE(twain.app().Id, 0u);
    EXPECT_EQ(twain.openDsm(), TWRC_FAILURE);
    EXPECT_EQ(twain.dsmCondition(), TWCC_SEQERROR);

    // An identity the manager never gave out. The refusal is the manager's own, so the condition
    // is asked from it and not from the made-up destination.
    TW_IDENTITY nobody{};
    nobody.Id = 999;
    TW_STATUS status{};
    EXPECT_EQ(twain.call(&nobody, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
    EXPECT_EQ(twain.dsmCondition(), TWCC_BADDEST);

    ASSERT_EQ(twain.openSource(0), TWRC_SUCCESS);
    EXPECT_EQ(twain.closeDsm(), TWRC_FAILURE) << "a source is still open";
    EXPECT_EQ(twain.dsmCondition(), TWCC_SEQERROR);

    // The source's own states.
    EXPECT_EQ(nativeRc(twain), TWRC_FAILURE);
    // The transfer reached the source, which refused it because it is open but not enabled; its
    // condition is therefore the source's.
    EXPECT_EQ(twain.sourceCondition(), TWCC_SEQERROR);
    ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
    EXPECT_EQ(twain.enable(false), TWRC_FAILURE);
    EXPECT_EQ(twain.sourceCondition(), TWCC_SEQERROR);
    EXPECT_EQ(twain.closeSource(), TWRC_FAILURE) << "an enabled source cannot close";
    EXPECT_EQ(twain.dsmCondition(), TWCC_SEQERROR);
    EXPECT_EQ(twain.processEvent(), MSG_XFERREADY);
    EXPECT_EQ(twain.processEvent(), MSG_NULL) << "a notification is given once";
    TW_PENDINGXFERS pending{};
    // MSG_RESET drops every pending image at once, where MSG_ENDXFER ends one. The source stays
    // enabled after it, so it still has to be disabled before it can close.
    EXPECT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending),
              TWRC_SUCCESS);
    // The plus makes a copy: EXPECT_EQ takes its arguments by reference, and a field of a packed
    // record cannot be bound to one.
    EXPECT_EQ(+pending.Count, 0);
    EXPECT_EQ(nativeRc(twain), TWRC_FAILURE) << "nothing pending after MSG_RESET";
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
    EXPECT_EQ(twain.disable(), TWRC_FAILURE);
    EXPECT_EQ(twain.closeSource(), TWRC_SUCCESS);
    EXPECT_EQ(twain.closeDsm(), TWRC_SUCCESS);
    EXPECT_EQ(twain.closeDsm(), TWRC_FAILURE);
}

// The device names `scanimage -L` prints for the same SANE configuration.
std::vector<std::string> scanimageDevices()
{
    // The child inherits SANE_CONFIG_DIR, so it sees the devices of the VirtualScanner that is
    // alive at the time.
    FILE* pipe = popen("scanimage -L 2>/dev/null", "r");
    if (!pipe)
        return {};
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        // A line starts like "device `test:0' is a", and the name is what stands between the
        // backquote and the next apostrophe. Lines without such a pair are left out.
        const auto open = text.find('`');
        const auto close = text.find('\'', open + 1);
        if (open != std::string::npos && close != std::string::npos)
            names.push_back(text.substr(open + 1, close - open - 1));
    }
    pclose(pipe);
    return names;
}

TEST(DsmTwain2, ATwain2ApplicationGetsTheEntryPointsAndNoCallbacks)
{
    VirtualScanner scanner({});
    struct Case
    {
        const char* what;
        bool application2;
    };
    // Both kinds of application get the entry points; the difference is the DF_DSM2 flag, which is
    // set only for the one that announced DF_APP2.
    for (const Case c : {Case{"TWAIN 2 application", true}, Case{"TWAIN 1 application", false}}) {
        // A new object for each case, so that DF_APP2 does not carry over; its destructor closes
        // the DSM before the next case opens it.
        Twain twain;
        TW_ENTRYPOINT entry{};
        // The caller states how much room its record has. The record with Size 8 below is refused
        // with TWCC_BADVALUE for that reason.
        entry.Size = sizeof entry;
        EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_FAILURE)
            << c.what;
        EXPECT_EQ(twain.dsmCondition(), TWCC_SEQERROR) << c.what;

        // Must be set before openDsm, as the manager answers it with DF_DSM2 in the same identity
        // while opening.
        if (c.application2)
            twain.app().SupportedGroups |= DF_APP2;
        ASSERT_EQ(twain.openDsm(), TWRC_SUCCESS) << c.what;
        EXPECT_EQ((twain.app().SupportedGroups & DF_DSM2) != 0, c.application2) << c.what;

        // Cleared again so that the pointers checked below come from this call and not from the
        // refused one.
        entry = TW_ENTRYPOINT{};
        entry.Size = sizeof entry;
        ASSERT_EQ(twain.call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_SUCCESS)
            << c.what;
        const DSMENTRYPROC dsmEntry = entry.DSM_Entry; // a packed record's field
        EXPECT_NE(dsmEntry, nullptr) << c.what;
        // The memory functions are the ones its native pages are made with.
        TW_HANDLE block = entry.DSM_MemAllocate(24);
        ASSERT_NE(block, nullptr) << c.what;
        EXPECT_EQ(platform::globalSize(block), 24u) << c.what;
        EXPECT_EQ(entry.DSM_MemLock(block), platform::globalLock(block)) << c.what;
        entry.DSM_MemUnlock(block);
        entry.DSM_MemFree(block);
        TW_ENTRYPOINT small{};
        small.Size = 8;
        EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &small), TWRC_FAILURE)
            << c.what;
        EXPECT_EQ(twain.dsmCondition(), TWCC_BADVALUE) << c.what;

        // Its sources never call back: a registration is refused by the DSM
        // itself and leaves the source as it was.
        ASSERT_EQ(twain.openSource(0), TWRC_SUCCESS) << c.what;
        TW_CALLBACK callback{};
        EXPECT_EQ(
            twain.call(&twain.source(), DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback),
            TWRC_FAILURE)
            << c.what;
        EXPECT_EQ(twain.sourceCondition(), TWCC_SUCCESS) << c.what;
        EXPECT_EQ(twain.closeSource(), TWRC_SUCCESS) << c.what;
    }
}

TEST(DsmSources, TheSourcesAreTheDevicesScanimageListsToldApartByName)
{
    VirtualScanner scanner({});
    Twain twain;
    ASSERT_EQ(twain.openDsm(), TWRC_SUCCESS);
    const std::vector<TW_IDENTITY> sources = twain.list();
    std::vector<std::string> names;
    for (const TW_IDENTITY& source : sources)
        names.emplace_back(source.Version.Info);
    // Compares the order as well as the names, since openSource picks a source by its position.
    EXPECT_EQ(names, scanimageDevices());
    // An assertion, because the lines after it index both entries.
    ASSERT_EQ(sources.size(), 2u);
    // One model twice: the list shows which is which.
    EXPECT_STREQ(sources[0].ProductName, "frontend-tester (test:0)");
    EXPECT_STREQ(sources[1].ProductName, "frontend-tester (test:1)");
    EXPECT_STREQ(sources[0].Manufacturer, "Noname");
    EXPECT_NE(sources[0].Id, sources[1].Id);
    EXPECT_EQ(sources[0].SupportedGroups & DG_IMAGE, DG_IMAGE);

    // list() has already run to the end, so one more MSG_GETNEXT has to report the end and not
    // start over.
    TW_IDENTITY after{};
    EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &after), TWRC_ENDOFLIST);
    TW_IDENTITY fallback{};
    ASSERT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &fallback),
              TWRC_SUCCESS);
    // Compares the whole record, id included: the default is the first listed source itself, not
    // just one of the same name.
    EXPECT_EQ(std::memcmp(&fallback, &sources[0], sizeof fallback), 0);

    // Both can be open at once, and each answers as itself.
    TW_IDENTITY first = sources[0], second = sources[1];
    ASSERT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &first), TWRC_SUCCESS);
    ASSERT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &second), TWRC_SUCCESS);
    // The first source is refused a second time even though another one was opened in between.
    EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &first), TWRC_FAILURE);
    EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &first), TWRC_SUCCESS);
    EXPECT_EQ(twain.call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &second), TWRC_SUCCESS);
}

// One request and its expected answer. The condition is compared only when rc is not success, the
// items and the current index only when it is.
struct CapabilityCase
{
    TW_UINT16 cap;
    TW_UINT16 msg;
    TW_UINT16 rc;
    TW_UINT16 condition;
    std::vector<TW_UINT16> items; // when it succeeds
    TW_UINT32 current;
};

TEST(DsmCapabilities, TheEnumerationsTheLayerReadsAndNothingElse)
{
    VirtualScanner scanner({});
    Twain twain;
    ASSERT_TRUE(openFirstSource(twain));
    // The expected list is the full enumeration even for MSG_GETCURRENT and MSG_GETDEFAULT; the
    // current value is told by the index. The failing rows separate an unknown capability from a
    // known one that cannot be set.
    const CapabilityCase cases[] = {
        {ICAP_UNITS, MSG_GET, TWRC_SUCCESS, 0, {TWUN_INCHES}, 0},
        {ICAP_UNITS, MSG_GETDEFAULT, TWRC_SUCCESS, 0, {TWUN_INCHES}, 0},
        {ICAP_PIXELFLAVOR, MSG_GETCURRENT, TWRC_SUCCESS, 0, {TWPF_CHOCOLATE, TWPF_VANILLA}, 0},
        {ICAP_XFERMECH, MSG_GET, TWRC_SUCCESS, 0, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, 0},
        {ICAP_PIXELFLAVOR, MSG_RESET, TWRC_SUCCESS, 0, {TWPF_CHOCOLATE, TWPF_VANILLA}, 0},
        {ICAP_COMPRESSION, MSG_GET, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, {}, 0},
        {CAP_XFERCOUNT, MSG_GETCURRENT, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, {}, 0},
        {ICAP_UNITS, MSG_SET, TWRC_FAILURE, TWCC_CAPBADOPERATION, {}, 0},
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " msg " << c.msg);
        // TWON_DONTCARE16 leaves the container type to the source, which must put in the type it
        // chose; the check for TWON_ENUMERATION depends on that.
        TW_CAPABILITY cap{c.cap, TWON_DONTCARE16, nullptr};
        ASSERT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_CAPABILITY, c.msg, &cap), c.rc);
        if (c.rc != TWRC_SUCCESS) {
            EXPECT_EQ(twain.sourceCondition(), c.condition);
            continue;
        }
        ASSERT_EQ(cap.ConType, TWON_ENUMERATION);
        ASSERT_TRUE(platform::globalIsValid(cap.hContainer));
        TW_ENUMERATION head;
        // Checked before the copies below, so a block that is too small fails the test and is not
        // read past its end. For the three transfer mechanisms it must hold the header and 2 * 3 =
        // 6 bytes.
        ASSERT_GE(platform::globalSize(cap.hContainer),
                  offsetof(TW_ENUMERATION, ItemList) + 2 * c.items.size());
        std::memcpy(&head, cap.hContainer, offsetof(TW_ENUMERATION, ItemList));
        // Copies: the record is packed, its fields are not aligned.
        const TW_UINT16 itemType = head.ItemType;
        const TW_UINT32 numItems = head.NumItems, currentIndex = head.CurrentIndex;
        EXPECT_EQ(itemType, TWTY_UINT16);
        ASSERT_EQ(numItems, c.items.size());
        EXPECT_EQ(currentIndex, c.current);
        std::vector<TW_UINT16> items(numItems);
        std::memcpy(items.data(),
                    static_cast<std::uint8_t*>(cap.hContainer) + offsetof(TW_ENUMERATION, ItemList),
                    2 * items.size());
        EXPECT_EQ(items, c.items);
        // The container passes to the application with a successful answer, so each round frees
        // its own.
        platform::globalFree(cap.hContainer);
    }
    // Resetting is for state 4 only.
    ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
    TW_CAPABILITY cap{ICAP_UNITS, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap),
              TWRC_FAILURE);
    EXPECT_EQ(twain.sourceCondition(), TWCC_SEQERROR);
}

TEST(DsmFeeder, TenSheetsThenEmptyWithUnknownCountsBetween)
{
    ScanSetup setup;
    setup.source = "Automatic Document Feeder";
    // A low resolution keeps the ten pages small, since this test is about the counts and not the
    // samples.
    setup.resolution = 10;
    VirtualScanner scanner(setup);
    Twain twain;
    ASSERT_TRUE(readyToTransfer(twain));
    std::vector<TW_UINT16> counts;
    // The limit lies above the ten sheets expected, so a feeder that never reports its end fails
    // the comparison below and does not loop forever.
    for (int sheet = 0; sheet < 12; ++sheet) {
        Image page;
        ASSERT_EQ(twain.native(page), TWRC_XFERDONE) << "sheet " << sheet;
        EXPECT_GT(page.height, 0);
        TW_UINT16 count = 0;
        ASSERT_EQ(twain.endXfer(count), TWRC_SUCCESS);
        counts.push_back(count);
        if (count == 0)
            break;
    }
    // After each of the first nine sheets the source can only say that more may follow, 0xFFFF;
    // after the tenth it knows that the feeder is empty and says 0.
    std::vector<TW_UINT16> expected(9, 0xFFFF);
    expected.push_back(0);
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

// The test backend's reader thread writes each sheet into a pipe to
// sane_read (in the DSM's SANE helper); widened, it runs a megabyte ahead of
// the reads instead of waiting for them every 64 KiB. The pages still arrive
// whole.
TEST(DsmFeeder, TheBackendReadsEachSheetAheadIntoAWidePipe)
{
    ScanSetup setup;
    setup.source = "Automatic Document Feeder";
    setup.resolution = 100; // pages larger than the pipe: the reader is still at work
    VirtualScanner scanner(setup);
    // Taken before the DSM is opened, so the reference scan and the helper do not use the device
    // at the same time.
    const Image expected = scanner.scanimage();
    Twain twain;
    ASSERT_TRUE(readyToTransfer(twain));
    ASSERT_EQ(helperProcesses().size(), 1u) << "SANE runs in one helper of the DSM's";
    // The starting point of the comparison: before the first transfer no pipe of the helper has
    // reached 1 << 20 = 1048576 bytes, so the width found later is not there from the start.
    ASSERT_LT(widestPipe(), 1 << 20);
    for (int sheet = 0; sheet < 2; ++sheet) {
        SCOPED_TRACE(testing::Message() << "sheet " << sheet);
        Image page;
        ASSERT_EQ(twain.native(page), TWRC_XFERDONE);
        EXPECT_EQ(page.width, expected.width);
        EXPECT_EQ(page.height, expected.height);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print two whole pages of
        // samples.
        EXPECT_TRUE(page.samples == expected.samples);
        TW_UINT16 count = 0;
        ASSERT_EQ(twain.endXfer(count), TWRC_SUCCESS); // starts the next sheet
        // Another sheet must be on its way, or there would be no running scan whose pipe could be
        // measured.
        ASSERT_NE(count, 0);
        EXPECT_EQ(widestPipe(), 1 << 20);
    }
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

// A status the test backend is told to return, with the return code and condition the application
// should see for it.
struct StatusCase
{
    const char* saneStatus;
    TW_UINT16 rc;
    TW_UINT16 condition;
};

class DsmStatusTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P(DsmStatusTest, MapsToTheStandardCodesAndLeavesTheSourceUsable)
{
    const StatusCase& c = GetParam();
    ScanSetup setup;
    // This line of test.conf makes the backend's reads end with the given status. Opening and
    // enabling still succeed, so the error appears in the transfer.
    setup.testConf = {std::string("read-status-code \"") + c.saneStatus + "\""};
    VirtualScanner scanner(setup);
    Twain twain;
    ASSERT_TRUE(openFirstSource(twain));
    // The second round runs the whole cycle on the same open source, which shows that the error
    // left nothing behind that blocks another scan.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
        ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);
        EXPECT_EQ(nativeRc(twain), c.rc);
        // A cancelled scan is no failure and has no condition to compare.
        if (c.rc == TWRC_FAILURE) {
            EXPECT_EQ(twain.sourceCondition(), c.condition);
        }
        TW_UINT16 count = 1;
        // The failed image still has to be ended before the source can be disabled, and a count of
        // 0 says that nothing else waits.
        EXPECT_EQ(twain.endXfer(count), TWRC_SUCCESS);
        EXPECT_EQ(count, 0);
        ASSERT_EQ(twain.disable(), TWRC_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SaneStatuses, DsmStatusTest,
    testing::Values(StatusCase{"SANE_STATUS_JAMMED", TWRC_FAILURE, TWCC_PAPERJAM},
                    StatusCase{"SANE_STATUS_COVER_OPEN", TWRC_FAILURE, TWCC_CHECKDEVICEONLINE},
                    StatusCase{"SANE_STATUS_IO_ERROR", TWRC_FAILURE, TWCC_BUMMER},
                    StatusCase{"SANE_STATUS_NO_DOCS", TWRC_FAILURE, TWCC_OPERATIONERROR},
                    StatusCase{"SANE_STATUS_DEVICE_BUSY", TWRC_FAILURE, TWCC_MAXCONNECTIONS},
                    StatusCase{"SANE_STATUS_ACCESS_DENIED", TWRC_FAILURE, TWCC_DENIED},
                    StatusCase{"SANE_STATUS_NO_MEM", TWRC_FAILURE, TWCC_LOWMEMORY},
                    StatusCase{"SANE_STATUS_CANCELLED", TWRC_CANCEL, 0}),
    [](const testing::TestParamInfo<StatusCase>& info) {
        // Drops the 12 characters of "SANE_STATUS_", so the first case is named JAMMED; googletest
        // allows only letters, digits and underscores in these names.
        return std::string(info.param.saneStatus + 12);
    });

TEST(DsmTransfers, FileTransferWritesTheBmpOfThePage)
{
    VirtualScanner scanner({});
    const Image expected = scanner.scanimage();
    TempDir folder;
    Twain twain;
    ASSERT_TRUE(openFirstSource(twain));

    TW_SETUPFILEXFER setup{};
    ASSERT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup),
              TWRC_SUCCESS);
    EXPECT_EQ(+setup.Format, TWFF_BMP);
    // rfind with position 0 can match only at the start, so this tests that the default file lies
    // in the temporary folder.
    EXPECT_EQ(std::string(setup.FileName).rfind(std::filesystem::temp_directory_path().string(), 0),
              0u)
        << setup.FileName;
    // Changes the format alone and leaves the name the source gave, so the refusal can only be
    // about TIFF.
    setup.Format = TWFF_TIFF;
    EXPECT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup),
              TWRC_FAILURE);
    EXPECT_EQ(twain.sourceCondition(), TWCC_BADVALUE);
    const std::string path = folder.path() + "/page.bmp";
    // Clears the default name first, so that none of its characters remain behind a shorter path.
    std::memset(setup.FileName, 0, sizeof setup.FileName);
    std::strcpy(setup.FileName, path.c_str());
    setup.Format = TWFF_BMP;
    ASSERT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup),
              TWRC_SUCCESS);

    ASSERT_EQ(twain.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(twain.processEvent(), MSG_XFERREADY);
    // Sent directly and not through Twain::file, so the test reads the written bytes itself.
    ASSERT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr),
              TWRC_XFERDONE);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 54 is the 14-byte file header plus the 40-byte DIB header; the size field and the decoder
    // below need at least that much.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    std::uint32_t fileSize;
    std::memcpy(&fileSize, bytes.data() + 2, 4);
    EXPECT_EQ(fileSize, bytes.size());
    const Image got =
        decodeDib(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 14, bytes.size() - 14);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.samples == expected.samples);
    TW_UINT16 count = 1;
    EXPECT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    // The flatbed gives a single page, so nothing is pending after it.
    EXPECT_EQ(count, 0);
}

TEST(DsmTransfers, MemoryBufferShorterThanARowIsRefusedAndTheTransferGoesOn)
{
    ScanSetup setup;
    setup.mode = "Gray";
    VirtualScanner scanner(setup);
    Twain twain;
    ASSERT_TRUE(readyToTransfer(twain));

    TW_PALETTE8 palette{};
    ASSERT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
    EXPECT_EQ(palette.NumColors, 256);
    // The palette is a plain gray ramp: entry 200 has the value 200, so an index can be used as
    // the sample itself.
    EXPECT_EQ(palette.Colors[200].Channel1, 200);

    TW_IMAGEINFO info{};
    ASSERT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(+info.PixelType, TWPT_GRAY);
    EXPECT_EQ(+info.BitsPerPixel, 8);
    EXPECT_EQ(+info.XResolution.Whole, 25);
    TW_SETUPMEMXFER mem{};
    ASSERT_EQ(twain.call(&twain.source(), DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &mem),
              TWRC_SUCCESS);
    // A gray pixel takes one byte, so a buffer that holds a row has at least as many bytes as the
    // image has columns.
    EXPECT_GE(+mem.MinBufSize, static_cast<TW_UINT32>(+info.ImageWidth));
    EXPECT_GE(+mem.Preferred, +mem.MinBufSize);

    // One byte less than the smallest buffer the source accepts, which puts the test right at the
    // limit.
    std::vector<std::uint8_t> small(mem.MinBufSize - 1);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(small.size()), small.data()};
    EXPECT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer),
              TWRC_FAILURE);
    EXPECT_EQ(twain.sourceCondition(), TWCC_BADVALUE);

    // A buffer given as a memory handle is bounded by its block, whatever Length says.
    void* handle = platform::globalAlloc(2 * mem.MinBufSize);
    xfer = TW_IMAGEMEMXFER{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 0x7FFFFFFF, handle};
    EXPECT_EQ(twain.call(&twain.source(), DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer),
              TWRC_SUCCESS);
    EXPECT_EQ(+xfer.Rows, 2u);
    // The first strip starts at row 0, so the refused call before it used up no rows.
    EXPECT_EQ(+xfer.YOffset, 0u);
    EXPECT_EQ(+xfer.BytesWritten, 2 * mem.MinBufSize);
    platform::globalFree(handle);

    Image page;
    // Goes on with the same image from row 2. The two rows already fetched stay zero in the
    // assembled page, so only the end of the transfer and the height are checked here.
    EXPECT_EQ(twain.memory(page), TWRC_XFERDONE);
    EXPECT_EQ(page.height, +info.ImageLength);
}

// Whether a library whose file name holds `part` is mapped into this process.
bool mapped(const std::string& part)
{
    // Each mapped file has its full path in this list, so part of a file name is enough to find
    // it.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(DsmTransfers, ShowUIWithoutAUserInterfaceScansAtOnceAndSaysSoWithoutLoadingQt)
{
    VirtualScanner scanner({});
    Twain twain;
    ASSERT_TRUE(openFirstSource(twain));
    // TWRC_CHECKSTATUS tells the application that the source was enabled but without the window it
    // asked for. The scan goes on, so the ready event follows as usual.
    EXPECT_EQ(twain.enable(true), TWRC_CHECKSTATUS) << "no QApplication in this process";
    EXPECT_EQ(twain.processEvent(), MSG_XFERREADY);
    Image page;
    EXPECT_EQ(twain.native(page), TWRC_XFERDONE);
    // A scan without a window touches no widget code.
    EXPECT_TRUE(mapped("libtwain_32.so"));
    // Holds only as long as nothing else in this test process loads Qt Widgets, since the list
    // covers the whole process.
    EXPECT_FALSE(mapped("libQt6Widgets")) << "the DSM loaded Qt Widgets";
    EXPECT_FALSE(mapped("libtwain_32_ui")) << "the DSM loaded its windows";
}

} // namespace
