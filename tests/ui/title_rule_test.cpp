/*
 * Checks three rules of the application layer. A title is the last path component up to its first
 * dot, with the first character kept and the rest in lower case. An error text gains a full stop
 * when its last character sorts above '.'. An exception thrown in an event handler reaches the
 * error box with that same rule applied, and later handlers still run; this test needs the
 * TApplication that the test program creates.
 */
#include "app/qt/TApplication.h"
#include "app/qt/app_title.h"

#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using app::qt::applicationTitleFromPath;
using app::qt::errorBoxText;

// Used by both tables: path is the input and title the expected result, even where the input is an
// error message.
struct TitleCase
{
    const char* path;
    const char* title;
};

TEST(ApplicationTitle, FollowsTheExecutableName)
{
    const TitleCase cases[] = {
        {"/usr/bin/VeltorScanner", "Veltorscanner"},
        {"VeltorScanner", "Veltorscanner"},
        {"/opt/x/ZozaVozu.Beta.exe", "Zozavozu"},
        {"/opt/Some.Dir/ABC", "Abc"}, // a dot in the folder does not count
        {"/home/u/.hidden", ""},      // everything from the first "." goes
        {"/tmp/x", "x"},
        {"/tmp/eÑE", "eñe"}, // beyond ASCII too
        {"/tmp/a.b.c", "a"},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(applicationTitleFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
            << c.path;
}

TEST(ErrorBox, AppendsAFullStopAfterCharactersAboveIt)
{
    const TitleCase cases[] = {
        {"Unable to write to /x/VeltorScanner.ini", "Unable to write to /x/VeltorScanner.ini."},
        {"Could not bind socket. Address and port are already in use.",
         "Could not bind socket. Address and port are already in use."},
        {"Stop!", "Stop!"},     // '!' lies below '.'
        {"value -", "value -"}, // '-' too
        {"path /", "path /."},  // '/' lies just above
        {"1", "1."},
        {"año ñ", "año ñ."},
        {"", ""},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

TEST(ErrorBox, AnExceptionEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    auto* application = app::qt::TApplication::current();
    ASSERT_NE(application, nullptr);
    QStringList boxes;
    // The handler refers to the local list, so it is replaced at the end of the test, before the
    // list goes away.
    application->setErrorBox(
        [&](const QString& caption, const QString& text) { boxes << caption + "|" + text; });

    bool laterHandlerRan = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("Disco lleno"); });
    QTimer::singleShot(0, [&] { laterHandlerRan = true; }); // queued behind the first
    EXPECT_TRUE(QTest::qWaitFor([&] { return laterHandlerRan; }, 2000));

    ASSERT_EQ(boxes.size(), 1);
    // "Disco lleno" ends in 'o', which is above '.', hence the added full stop.
    EXPECT_EQ(boxes[0], application->title() + "|Disco lleno.");
    application->setErrorBox([](const QString&, const QString&) {});
}

} // namespace
