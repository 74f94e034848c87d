// The flows use the handler gate, the TWAIN window host and its dialog, so the
// tests run inside a QApplication (offscreen platform under ctest).
#include <QApplication>

#include <gtest/gtest.h>

// SANE's test backend keeps picture buffers after some scans; they are the
// backend's, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
