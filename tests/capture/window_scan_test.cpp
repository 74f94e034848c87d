// The real main window: "Escanear" scans from the virtual scanner through the
// real DSM found beside the executable, then the arrows, a click on the
// preview and the trash icon work on the pages it stored.
#include "app/qt/SimpleExampleForm.h"
#include "app/qt/TApplication.h"
#include "app/qt/image_holder.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TEST(WindowScan, ScanTurnBrowseAndDeleteThroughTheControls)
{
    ::setenv("SANE_CONFIG_DIR", VELTOR_VIRTUAL_SCANNER, 1);
    static void* const backend = ::dlopen(VELTOR_SANE_TEST_BACKEND, RTLD_LAZY | RTLD_NODELETE);
    static_cast<void>(backend);
    QStringList boxes;
    app::qt::TApplication::current()->setErrorBox(
        [&](const QString& caption, const QString& text) { boxes << caption + "|" + text; });

    QTemporaryDir home;
    const std::string base = home.path().toStdString() + "/veltorscan/";
    app::qt::TForm1 form(app::qt::FormEnvironment{
        .baseFolder = base,
        .settingsPath = [&] { return home.path().toStdString() + "/VeltorScanner.ini"; },
        .endApplication = [] {},
        .watchDesktopSession = false,
        .port = 0,
        .upload = {},
    });
    form.show();
    ASSERT_TRUE(form.station().SessionWork("W1", ""));
    form.CheckBox1->setChecked(false); // no scanner window
    form.CheckBox2->setChecked(false); // the first device

    // Two scans of one flatbed page each.
    for (int scan = 1; scan <= 2; ++scan) {
        QTest::mouseClick(form.GoAcquire, Qt::LeftButton);
        EXPECT_FALSE(form.GoAcquire->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.GoAcquire->isEnabled(); }, 60000));
        ASSERT_EQ(form.session().pages.size(), std::size_t(scan)) << boxes.join("; ").toStdString();
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Image1->isHidden());
    EXPECT_EQ(form.session().currentPage, 1);
    const QSize scanned = form.ImageHolder->picture().size();
    ASSERT_FALSE(scanned.isEmpty());

    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(form.session().currentPage, 0);
    QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(form.session().currentPage, 1);

    QTest::mouseClick(form.ImageHolder, Qt::LeftButton);
    EXPECT_EQ(form.ImageHolder->picture().size(), scanned.transposed());
    EXPECT_TRUE(form.pnlRot->isHidden());
    EXPECT_TRUE(form.GoAcquire->isEnabled());
    EXPECT_TRUE(form.Button1->isEnabled());

    // The trash icon asks first; Yes deletes the page shown.
    const std::string doomed = form.session().pages[1];
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answer.stop();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answer.start();
    QTest::mouseClick(form.Image1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_EQ(form.session().pages.size(), 1u);
    EXPECT_EQ(form.session().currentPage, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    app::qt::TApplication::current()->setErrorBox([](const QString&, const QString&) {});
}
