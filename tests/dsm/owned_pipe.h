// A pipe whose ends close with it, for tests of the DSM's backend threads.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

struct OwnedPipe
{
    int fds[2] = {-1, -1};
    OwnedPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~OwnedPipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    OwnedPipe(const OwnedPipe&) = delete;
    OwnedPipe& operator=(const OwnedPipe&) = delete;
    // Its capacity in bytes.
    int size() const { return ::fcntl(fds[0], F_GETPIPE_SZ); }
};
