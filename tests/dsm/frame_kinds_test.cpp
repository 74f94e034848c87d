// Every frame kind the test backend produces, scanned through the DSM in
// native, memory and file mode, compared pixel for pixel with scanimage.
#include "tests/dsm/dsm_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace dsmtest;

// One row of the table below. testConf sets up the backend for both scans, while referenceConf and
// referencePadding go to scanimage alone, so they can bend the reference but never what the DSM
// sees.
struct FrameKind
{
    const char* name;
    const char* mode;
    std::vector<std::string> testConf;
    // Checked against the reference before the DSM is opened, so a row whose configuration yields
    // another kind of picture stops there.
    int channels;
    // What scanimage needs to give the same picture: it cannot write
    // three-pass 16-bit scans, and it writes line padding out.
    std::vector<std::string> referenceConf = {};
    // Matches the row's ppl-loss, for example 7 with "ppl-loss 7", and stays 0 for rows without
    // line padding.
    int referencePadding = 0;
};

// Thirteen kinds, each run in three modes, make 39 tests. Each name becomes part of a test name,
// so it must be unique and hold only letters, digits or underscores.
const FrameKind kFrameKinds[] = {
    {"Gray8", "Gray", {"depth 8"}, 1},
    {"Gray16", "Gray", {"depth 16"}, 1},
    {"Gray1", "Gray", {"depth 1"}, 1},
    {"Rgb8", "Color", {"depth 8"}, 3},
    {"Rgb16", "Color", {"depth 16"}, 3},
    {"ThreePass8", "Color", {"depth 8", "three-pass true"}, 3},
    {"ThreePass8Bgr", "Color", {"depth 8", "three-pass true", "three-pass-order BGR"}, 3},
    {"ThreePass16", "Color", {"depth 16", "three-pass true"}, 3, {"three-pass false"}},
    {"HandScannerUnknownHeight", "Color", {"hand-scanner true"}, 3},
    {"GrayPaddedLines", "Gray", {"ppl-loss 7"}, 1, {}, 7},
    {"RgbPaddedLines", "Color", {"ppl-loss 5"}, 3, {}, 5},
    {"RgbShortReads", "Color", {"read-limit true", "read-limit-size 37"}, 3},
    {"Gray1Grid", "Gray", {"depth 1", "test-picture \"Grid\""}, 1},
};

enum class Mode {
    Native,
    Memory,
    File,
};

const char* nameOf(Mode mode)
{
    switch (mode) {
    case Mode::Native:
        return "Native";
    case Mode::Memory:
        return "Memory";
    case Mode::File:
        return "File";
    }
    // Reached only by a value outside the enumerators. A new mode needs its own case, because
    // GoogleTest does not accept a question mark in a test name.
    return "?";
}

class FrameKindTest : public testing::TestWithParam<std::tuple<FrameKind, Mode>>
{
};

TEST_P(FrameKindTest, PixelsMatchScanimage)
{
    const auto& [kind, mode] = GetParam();
    ScanSetup setup;
    setup.mode = kind.mode;
    setup.testConf = kind.testConf;
    VirtualScanner scanner(setup);
    // The reference is complete before the Twain session is created, so the two scans do not
    // overlap.
    const Image expected = scanner.scanimage(kind.referenceConf, kind.referencePadding);
    ASSERT_EQ(expected.channels, kind.channels);

    Twain twain;
    ASSERT_TRUE(readyToTransfer(twain));

    Image got;
    const TempDir files;
    // Starts as a failure, so a mode without a case below cannot pass as a finished transfer.
    TW_UINT16 rc = TWRC_FAILURE;
    switch (mode) {
    case Mode::Native:
        rc = twain.native(got);
        break;
    case Mode::Memory:
        rc = twain.memory(got, 1000);
        break;
    case Mode::File:
        rc = twain.file(got, files.path() + "/page.bmp");
        break;
    }
    ASSERT_EQ(rc, TWRC_XFERDONE) << "condition " << twain.sourceCondition();
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.channels, expected.channels);
    // Fatal on a mismatch, because the loop below indexes both vectors by the size of one.
    ASSERT_EQ(got.samples.size(), expected.samples.size());
    // Differences are counted rather than asserted one by one, so a wrong picture gives one
    // message with its extent.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.samples.size(); ++i)
        differing += got.samples[i] != expected.samples[i];
    EXPECT_EQ(differing, 0u) << "of " << got.samples.size() << " samples";

    // Starts at 1 so that the 0 expected afterwards must have been written by endXfer: no further
    // page is pending.
    TW_UINT16 count = 1;
    EXPECT_EQ(twain.endXfer(count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(twain.disable(), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FrameKindTest,
                         testing::Combine(testing::ValuesIn(kFrameKinds),
                                          testing::Values(Mode::Native, Mode::Memory, Mode::File)),
                         [](const testing::TestParamInfo<FrameKindTest::ParamType>& info) {
                             // Gives names such as Gray8_Native, which can be picked with a test
                             // filter.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    nameOf(std::get<1>(info.param));
                         });

// Paper sizes on the test backend's area, made 400 mm square so that every
// size fits; on its usual 200 mm square no paper size fits and the whole
// area is scanned.
struct PaperCase
{
    const char* name;
    const char* key;
    const char* scanimageArea;
    // True stretches the backend's area to 400 mm each way; false leaves the test configuration as
    // ScanSetup has it.
    bool large;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PaperCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PaperCase& c, std::ostream* os)
{
    *os << c.name;
}

const PaperCase kPaperCases[] = {
    {"A4", "a4", "-l 0 -t 0 -x 210 -y 297", true},
    {"A5", "a5", "-l 0 -t 0 -x 148 -y 210", true},
    {"Letter", "letter", "-l 0 -t 0 -x 215.9 -y 279.4", true},
    {"Legal", "legal", "-l 0 -t 0 -x 215.9 -y 355.6", true},
    {"WholeArea", "", "", true},
    {"A4BeyondTheArea", "a4", "", false},
};

class PaperSizeTest : public testing::TestWithParam<PaperCase>
{
};

TEST_P(PaperSizeTest, PixelsMatchScanimageOnThatArea)
{
    const PaperCase& c = GetParam();
    ScanSetup setup;
    setup.pageSize = c.key;
    setup.scanimageArea = c.scanimageArea;
    if (c.large)
        setup.testConf = {"geometry_max 400.0", "br_x 400.0", "br_y 400.0"};
    VirtualScanner scanner(setup);
    const Image expected = scanner.scanimage();

    Twain twain;
    ASSERT_TRUE(readyToTransfer(twain));
    Image got;
    ASSERT_EQ(twain.native(got), TWRC_XFERDONE) << "condition " << twain.sourceCondition();
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    // Vector equality compares the lengths first, so differing sizes are a plain failure here and
    // need no guard.
    EXPECT_TRUE(got.samples == expected.samples);
}

INSTANTIATE_TEST_SUITE_P(Papers, PaperSizeTest, testing::ValuesIn(kPaperCases),
                         [](const testing::TestParamInfo<PaperCase>& info) {
                             return info.param.name;
                         });

} // namespace
