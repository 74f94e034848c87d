// The core's capture tests run without Qt; SANE's test backend keeps picture
// buffers after some scans, and they are the backend's, not ours.
#include <gtest/gtest.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
