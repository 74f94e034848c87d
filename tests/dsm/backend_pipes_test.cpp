// Which pipes the DSM widens after a sane_start: only those whose two ends
// appeared during the call (a backend's reader pipe), never one the program
// had before, even when one of its ends was duplicated meanwhile.
#include "dsm/helper/backend_pipes.h"
#include "tests/dsm/owned_pipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWide = 1 << 20;

TEST(BackendPipes, OnlyAPipeMadeInTheCallIsWidened)
{
    OwnedPipe before;
    const int usual = before.size();
    ASSERT_LT(usual, kWide);
    OwnedPipe halfNew;
    const std::vector<int> snapshot = dsm::openDescriptors();

    OwnedPipe made;
    const int copy = ::dup(halfNew.fds[0]); // a new end of a pipe made before
    ASSERT_GE(copy, 0);
    dsm::widenNewPipes(snapshot, kWide);

    EXPECT_EQ(made.size(), kWide);
    EXPECT_EQ(before.size(), usual);
    EXPECT_EQ(halfNew.size(), usual);
    ::close(copy);
}

} // namespace
