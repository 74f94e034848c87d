#include "platform/system/global_memory.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalMemory, BlockKnowsItsSizeAndStartsZeroed)
{
    void* handle = platform::globalAlloc(37);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(platform::globalSize(handle), 37u);
    auto* bytes = static_cast<unsigned char*>(platform::globalLock(handle));
    ASSERT_EQ(bytes, handle);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_TRUE(platform::globalUnlock(handle));
    platform::globalFree(handle);
}

TEST(GlobalMemory, NullAndOversizedRequestsAreRefused)
{
    EXPECT_EQ(platform::globalSize(nullptr), 0u);
    EXPECT_EQ(platform::globalLock(nullptr), nullptr);
    EXPECT_FALSE(platform::globalUnlock(nullptr));
    platform::globalFree(nullptr); // no effect
    EXPECT_EQ(platform::globalAlloc(SIZE_MAX), nullptr);
}

TEST(GlobalMemory, ZeroSizedBlockIsStillAHandle)
{
    void* handle = platform::globalAlloc(0);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(platform::globalIsValid(handle));
    EXPECT_EQ(platform::globalSize(handle), 0u);
    platform::globalFree(handle);
}

} // namespace
