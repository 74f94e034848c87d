// The flows use the handler gate, the TWAIN window host and its dialog, so the
// tests run inside a QApplication (offscreen platform under ctest).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
