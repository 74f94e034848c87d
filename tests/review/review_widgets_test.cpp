// The rotation panel's place and the deletion question on the offscreen platform.
#include "app/qt/review_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

TEST(RotationPanel, SitsInTheMiddleOfTheWindowsOuterSize)
{
    struct Case
    {
        int windowW, windowH, panelW, panelH;
    };
    const Case cases[] = {{543, 510, 129, 41}, {300, 201, 51, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowW);
        QWidget window;
        window.resize(c.windowW, c.windowH);
        QWidget area(&window);
        area.setGeometry(0, 41, c.windowW, c.windowH - 103);
        QLabel panel(&area);
        panel.resize(c.panelW, c.panelH);
        app::qt::placeRotationPanel(window, panel);
        const QRect outer = window.frameGeometry();
        EXPECT_EQ(panel.x(), outer.width() / 2 - c.panelW / 2);
        EXPECT_EQ(panel.y(), outer.height() / 2 - c.panelH / 2);
    }
}

TEST(DeleteQuestion, AsksWithYesAndNo)
{
    for (QMessageBox::StandardButton press : {QMessageBox::Yes, QMessageBox::No}) {
        SCOPED_TRACE(press);
        bool seen = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            seen = true;
            EXPECT_EQ(box->text(), QStringLiteral("¿Desea eliminar la imagen actual?"));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Atención"));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            box->button(press)->click();
        });
        poll.start();
        EXPECT_EQ(app::qt::askDeleteCurrentPage(nullptr), press == QMessageBox::Yes);
        EXPECT_TRUE(seen);
    }
}

TEST(ClickOnAPicture, ReportsLeftClicksInsideOnly)
{
    QLabel icon;
    icon.resize(32, 32);
    int clicks = 0;
    app::qt::connectClick(icon, [&] { ++clicks; });
    QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(&icon, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
}
