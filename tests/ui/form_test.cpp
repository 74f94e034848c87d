// The main window under the offscreen platform: start-up, the tray, showing and
// hiding, the close handling and its failure path, layout.
#include "app/qt/image_holder.h"
#include "tests/ui/form_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ui_testing;

TEST_F(FormTest, StartsInTheTrayWithTheSettingsWrittenBack)
{
    writeText(settingsFile, "[other]\nk=v\n[config]\nshowui=0x10\nseldevice=yes\n");
    start();

    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
    // The options as the boxes show them go back to the file (what it keeps: the core's tests).
    const std::string written = readText(settingsFile);
    EXPECT_NE(written.find("[config]\nshowui=1\nseldevice=0\n"), std::string::npos) << written;
    EXPECT_EQ(form->trayIcon().hint(), "Veltor Scanner");
    EXPECT_EQ(form->windowTitle(), "Veltor Scanner");

    ASSERT_EQ(form->PopupMenu1.actions().size(), 2);
    EXPECT_EQ(form->PopupMenu1.actions()[0]->text(), "Escáner");
    EXPECT_FALSE(form->PopupMenu1.actions()[0]->isEnabled());
    EXPECT_EQ(form->PopupMenu1.actions()[1]->text(), "Cerrar");
    EXPECT_TRUE(form->PopupMenu1.actions()[1]->isEnabled());
    EXPECT_EQ(form->PopupMenu1.defaultAction(), nullptr);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(FormTest, ControlsStartAsTheWindowDefinesThem)
{
    start();
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->GoAcquire->isEnabled());
    EXPECT_TRUE(form->Image1->isHidden());
    EXPECT_TRUE(form->pnlRot->isHidden());
    EXPECT_EQ(form->Title->text(), "Escanear Documentos");
    EXPECT_EQ(form->Button1->text(), "Guardar >>");
    EXPECT_EQ(form->GoAcquire->text(), "Escanear");
    EXPECT_EQ(form->CheckBox1->text(), "Mostrar interfaz");
    EXPECT_EQ(form->CheckBox2->text(), "Seleccionar disp.");
    EXPECT_EQ(form->pnlRot->text(), "Rotando imagen...");
    EXPECT_EQ(form->Panel2->palette().color(QPalette::Window), QColor(42, 42, 42));
    EXPECT_EQ(form->pnlRot->palette().color(QPalette::WindowText), QColor(Qt::yellow));
    EXPECT_TRUE(form->Title->font().bold());
    EXPECT_FALSE(form->Image1->pixmap().isNull()); // the trash picture loaded
    EXPECT_FALSE(form->windowIcon().isNull());
}

struct Placement
{
    const char* name;
    QRect at96dpi;
    QPoint shiftWhenGrown; // for a window 100 px wider and 60 px taller
};

TEST_F(FormTest, LayoutAt96DpiAndAnchorsOnResize)
{
    start();
    form->show(); // a hidden window gets its resize events only when shown
    ASSERT_EQ(form->logicalDpiY(), 96) << "the table below is in 96 dpi pixels";
    const Placement table[] = {
        {"Title", {0, 0, 543, 41}, {0, 0}},           {"SpeedButton1", {11, 8, 33, 25}, {0, 0}},
        {"SpeedButton2", {497, 9, 33, 25}, {100, 0}}, {"Panel1", {0, 448, 543, 62}, {0, 60}},
        {"GoAcquire", {16, 13, 97, 36}, {0, 0}},      {"Button1", {432, 13, 97, 36}, {100, 0}},
        {"CheckBox1", {128, 13, 113, 17}, {0, 0}},    {"CheckBox2", {128, 32, 113, 17}, {0, 0}},
        {"Panel2", {0, 41, 543, 407}, {0, 0}},        {"ImageHolder", {16, 16, 511, 375}, {0, 0}},
        {"Image1", {16, 360, 32, 32}, {0, 60}},       {"pnlRot", {32, 32, 129, 41}, {0, 0}},
    };
    EXPECT_EQ(form->size(), QSize(543, 510));
    for (const Placement& p : table) {
        auto* control = form->findChild<QWidget*>(p.name);
        ASSERT_NE(control, nullptr) << p.name;
        EXPECT_EQ(control->geometry(), p.at96dpi) << p.name;
    }
    form->resize(643, 570);
    for (const Placement& p : table) {
        auto* control = form->findChild<QWidget*>(p.name);
        EXPECT_EQ(control->geometry().topLeft(), p.at96dpi.topLeft() + p.shiftWhenGrown) << p.name;
    }
    // The preview takes the space between the two fixed rows.
    EXPECT_EQ(form->Panel2->geometry(), QRect(0, 41, 643, 467));
    EXPECT_EQ(form->ImageHolder->geometry(), QRect(16, 16, 611, 435));
}

TEST_F(FormTest, PreviewFitsThePageKeepingItsShapeAndCentresIt)
{
    start();
    const struct
    {
        QSize page, holder;
        QRect drawn;
    } cases[] = {
        {{200, 100}, {400, 400}, {0, 100, 400, 200}},   // enlarged, centred vertically
        {{1000, 4000}, {400, 400}, {150, 0, 100, 400}}, // reduced, centred horizontally
        {{511, 375}, {511, 375}, {0, 0, 511, 375}},
    };
    for (const auto& c : cases) {
        form->ImageHolder->resize(c.holder);
        form->ImageHolder->setPicture(QImage(c.page, QImage::Format_RGB32));
        EXPECT_EQ(form->ImageHolder->pictureRect(), c.drawn)
            << c.page.width() << "x" << c.page.height();
    }
}

TEST(ImageHolder, PreviewAveragesThinStrokesAndScalesOncePerPageAndSize)
{
    // One-pixel black and white columns, as the scanner's test pattern has:
    // drawn at a fifth of their size they must average to grey, not alias
    // into bands of black and white.
    QImage stripes(1000, 500, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    app::qt::TImageHolder holder;
    holder.resize(200, 100);
    holder.setPicture(stripes);
    const QImage drawn = holder.grab().toImage();
    int darkest = 255, lightest = 0;
    const QRect inner = holder.pictureRect().adjusted(2, 2, -2, -2);
    ASSERT_EQ(holder.pictureRect().size(), QSize(200, 100));
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
            lightest = std::max(lightest, qGray(drawn.pixel(x, y)));
        }
    // Five columns per pixel: two or three of them white.
    EXPECT_GE(darkest, 95);
    EXPECT_LE(lightest, 160);

    // The scaled copy is kept while neither the page nor the size changes.
    const qint64 scaled = holder.scaledPicture().cacheKey();
    holder.grab();
    EXPECT_EQ(holder.scaledPicture().cacheKey(), scaled);
    holder.resize(300, 150);
    holder.grab();
    EXPECT_NE(holder.scaledPicture().cacheKey(), scaled);
    EXPECT_EQ(holder.scaledPicture().size(), QSize(300, 150));
    const qint64 resized = holder.scaledPicture().cacheKey();
    holder.setPicture(stripes.mirrored(true, false));
    holder.grab();
    EXPECT_NE(holder.scaledPicture().cacheKey(), resized);
    holder.clear();
    EXPECT_TRUE(holder.scaledPicture().isNull());
}

TEST_F(FormTest, ScanShowsTheWindowCentredAndMinimizingKeepsTheSession)
{
    start();
    openAndShow("A17", 1);

    EXPECT_EQ(form->windowTitle(), "Veltor Scanner (A17)");
    EXPECT_FALSE(form->ImageHolder->isEmpty());
    const QRect area = form->screen()->availableGeometry();
    // Within the frame's own margins of the centre.
    EXPECT_LE((form->geometry().center() - area.center()).manhattanLength(), 12);

    // Minimized: hidden to the tray, nothing deleted.
    form->move(area.topLeft() + QPoint(10, 20));
    const QPoint placed = form->pos();
    form->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
    EXPECT_TRUE(fs::exists(fs::path(sessionFolder("A17")) / "im0000.jpg"));
    EXPECT_EQ(form->session().sessionId, "A17");

    // The icon brings it back as it was, where it was.
    form->station().CoolTrayIcon1DblClick();
    ASSERT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_FALSE(form->ImageHolder->isEmpty());
    EXPECT_EQ(form->pos(), placed);
    EXPECT_EQ(ended, 0);
}

TEST_F(FormTest, AnotherStartRaisesTheWindowOnlyWhenItHasSomethingToShow)
{
    start();
    form->RaiseFromOtherInstance(); // in the tray, no session: stays there
    flushPostedEvents();
    EXPECT_FALSE(form->isVisible());

    openAndShow("F6");
    form->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
    form->RaiseFromOtherInstance(); // in the tray with a session: comes back
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(FormTest, SettingsFileDoesNotGrowFromStartToStart)
{
    writeText(settingsFile, "; mine\n[other]\nk=v\n[config]\nshowui=1\nseldevice=0\n");
    start();
    form.reset();
    const std::string once = readText(settingsFile);
    for (int i = 0; i < 3; ++i) {
        start();
        form.reset();
    }
    EXPECT_EQ(readText(settingsFile), once);
}

TEST_F(FormTest, RefusedIdChangesNothing)
{
    start();
    EXPECT_FALSE(form->station().SessionWork("..", "u"));
    EXPECT_EQ(form->windowTitle(), "Veltor Scanner");
    EXPECT_FALSE(form->station().Timer1().isActive());
}

TEST_F(FormTest, CloseBoxEndsTheSessionAndHidesToTheTray)
{
    start();
    openAndShow("A17", 1);
    form->Button1->setEnabled(true);
    form->Image1->show();
    form->CheckBox2->setChecked(true); // stored only at the close
    EXPECT_NE(readText(settingsFile).find("seldevice=0"), std::string::npos);
    const int readsBefore = settingsReads;

    form->close();

    // The close box reaches the close handling once (what it does to the session
    // and the files: the core's tests), and its view state reaches the widgets.
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(settingsReads, readsBefore + 1) << "one close request, one close handling";
    EXPECT_NE(readText(settingsFile).find("seldevice=1"), std::string::npos) << "the box's state";
    EXPECT_TRUE(form->ImageHolder->isEmpty());
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Image1->isHidden());
    EXPECT_EQ(form->windowTitle(), "Veltor Scanner (A17)");
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(FormTest, TheDestinationShowsUnderThePictureAndStandsOutWhenChanged)
{
    start();
    EXPECT_TRUE(form->lblDestination->isHidden());
    openAndShow("A17", 1, "https://app.example.com/up?token=x");
    EXPECT_TRUE(form->lblDestination->isVisible());
    EXPECT_EQ(form->lblDestination->text(), "Destino: https://app.example.com:443");
    EXPECT_FALSE(form->lblDestination->font().bold());
    // In the picture's bottom border, clear of the picture and the trash icon.
    const QRect label = form->lblDestination->geometry();
    EXPECT_GE(label.top(), form->ImageHolder->geometry().bottom());
    EXPECT_LE(label.bottom(), form->Panel2->height());
    EXPECT_GT(label.left(), form->Image1->geometry().right());

    ASSERT_TRUE(form->station().SessionWork("A17", "http://10.1.2.3:8080/up"));
    EXPECT_EQ(form->lblDestination->text(), "Destino cambiado: http://10.1.2.3:8080");
    EXPECT_TRUE(form->lblDestination->font().bold());

    form->close();
    EXPECT_TRUE(form->lblDestination->isHidden());
}

TEST_F(FormTest, TheBoxesSpeakSpanish)
{
    ASSERT_TRUE(app::qt::TApplication::current()->spanishQtTexts())
        << "Qt's Spanish translation (qt6-translations-l10n) is missing";
    start();
    openAndShow("A17", 2);
    ASSERT_TRUE(form->Image1->isVisible());

    // The trash icon asks; its buttons are Qt's own texts.
    QStringList buttons;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text().remove('&');
        box->button(QMessageBox::No)->click();
    });
    answer.start();
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"No", "Sí"}));
    EXPECT_EQ(form->session().pages.size(), 2u); // "No" keeps the page
    EXPECT_EQ(QMessageBox(QMessageBox::NoIcon, "", "", QMessageBox::Ok)
                  .button(QMessageBox::Ok)
                  ->text()
                  .remove('&'),
              "Aceptar");
}

TEST_F(FormTest, ThePageIndicatorSitsBesideTheTitle)
{
    start();
    EXPECT_TRUE(form->lblPages->isHidden());
    openAndShow("A17", 3);
    const auto shown = [&] { return QString("%1 / 3").arg(form->session().currentPage + 1); };
    EXPECT_TRUE(form->lblPages->isVisible());
    EXPECT_EQ(form->lblPages->text(), shown());
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(form->lblPages->text(), "1 / 3");
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(form->lblPages->text(), "2 / 3");
    // Right of the centred title, left of ">>", inside the title row.
    const QRect label = form->lblPages->geometry();
    EXPECT_LT(label.right(), form->SpeedButton2->geometry().left());
    EXPECT_GT(label.left(),
              form->Title->width() / 2 +
                  form->Title->fontMetrics().horizontalAdvance(form->Title->text()) / 2);
    EXPECT_LE(label.bottom(), form->Title->height());

    form->close();
    EXPECT_TRUE(form->lblPages->isHidden());
}

TEST_F(FormTest, CerrarWhileHiddenSavesRemovesTheBaseFolderAndEnds)
{
    start();
    writeText(fs::path(base) / "old" / "im0000.jpg", "x");
    form->CheckBox1->setChecked(true);

    form->N1->trigger();

    // The menu entry reaches the station's "Cerrar" (what it removes: the core's tests).
    EXPECT_TRUE(form->station().quitFlag());
    EXPECT_EQ(ended, 1);
    EXPECT_NE(readText(settingsFile).find("showui=1"), std::string::npos) << "the box's state";
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, CloseWaitsForARunningHandlerAndRunsOnce)
{
    start();
    openAndShow("B1");
    const int readsBefore = settingsReads;
    {
        auto busy = form->station().gate().enter(); // an upload or a rotation under way
        form->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(settingsReads, readsBefore);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
    flushPostedEvents();
    EXPECT_EQ(settingsReads, readsBefore + 1);
    EXPECT_FALSE(fs::exists(sessionFolder("B1")));
}

// A settings file that cannot be written is reported once and never keeps the
// window up or the program running.
TEST_F(FormTest, SettingsThatCannotBeWrittenNeverBlockAClose)
{
    start();
    openAndShow("C3", 1);
    // The settings file's folder turns into a plain file: no write can succeed.
    settingsFile = (home.path() / "blocked" / "VeltorScanner.ini").string();
    writeText(home.path() / "blocked", "not a folder");
    const QString box = app::qt::TApplication::current()->title() + "|Unable to write to " +
                        QString::fromStdString(settingsFile) + ".";

    for (const char* id : {"C3", "D4"}) {
        SCOPED_TRACE(id);
        if (std::string(id) == "D4")
            openAndShow(id, 1);
        // From the event loop, as the close box comes.
        QTimer::singleShot(0, form.get(), [&] { form->close(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
        EXPECT_EQ(boxes, QStringList{box}) << "reported once, at the first close";
        EXPECT_TRUE(form->ImageHolder->isEmpty());
    }

    form->N1->trigger(); // "Cerrar"
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(FormTest, SettingsThatCannotBeWrittenAtStartUpAreReportedOnce)
{
    settingsFile = (home.path() / "blocked" / "VeltorScanner.ini").string();
    writeText(home.path() / "blocked", "not a folder");
    start();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(
        boxes[0].endsWith("|Unable to write to " + QString::fromStdString(settingsFile) + "."))
        << boxes[0].toStdString();
    EXPECT_TRUE(form->session().sessionId.empty());
    EXPECT_FALSE(form->station().quitFlag());
    openAndShow("D4"); // the window works on
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.size(), 1);
}

} // namespace
