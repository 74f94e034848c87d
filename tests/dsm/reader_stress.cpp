// Many short scans through libtwain_32.so with SANE's test backend, whose
// reader thread is stopped by the backend at every end of page, error and
// cancel. A reader stopped inside the allocator would leave its lock held and
// hang the DSM's SANE helper at its next allocation: the DSM then kills it at
// its idle limit and the round fails. reader_stress_test.cpp runs this
// program and tells a hang or a failed round from a pass.
#include "tests/dsm/dsm_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace dsmtest;

bool scan(const char* what, const ScanSetup& setup, int rounds, TW_UINT16 expected)
{
    VirtualScanner scanner(setup);
    Twain twain;
    if (twain.openDsm() != TWRC_SUCCESS || twain.openSource(0) != TWRC_SUCCESS) {
        std::fprintf(stderr, "%s: the source does not open\n", what);
        return false;
    }
    for (int round = 0; round < rounds; ++round) {
        Image page;
        TW_UINT16 count = 1;
        if (twain.enable(false) != TWRC_SUCCESS || twain.processEvent() != MSG_XFERREADY) {
            std::fprintf(stderr, "%s: round %d does not start\n", what, round);
            return false;
        }
        const TW_UINT16 rc = twain.native(page);
        if (rc != expected) {
            std::fprintf(stderr, "%s: round %d answered %u, not %u\n", what, round, rc, expected);
            return false;
        }
        if (twain.endXfer(count) != TWRC_SUCCESS || twain.disable() != TWRC_SUCCESS) {
            std::fprintf(stderr, "%s: round %d does not end\n", what, round);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;

    // Pages small enough for one pipe: the reader writes the whole page at
    // once and frees its buffer while the backend already ends it.
    ScanSetup small;
    small.resolution = 10;
    // A failure at the first read: the reader is still making its picture.
    ScanSetup failing;
    failing.testConf = {"read-status-code \"SANE_STATUS_IO_ERROR\""};

    if (!scan("small pages", small, rounds, TWRC_XFERDONE) ||
        !scan("failing reads", failing, rounds, TWRC_FAILURE))
        return 1;
    std::printf("%d rounds of each done\n", rounds);
    return 0;
}
