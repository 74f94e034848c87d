#include "app/qt/SimpleExampleForm.h"

#include "app/qt/TApplication.h"
#include "app/qt/image_holder.h"
#include "app/qt/notice_box.h"
#include "app/qt/review_widgets.h"
#include "platform/desktop/session_notifier.h"
#include "platform/posix/folders/xdg_folders.h"
#include "platform/posix/ini/machine_policy.h"
#include "twain/window_host/twain_manager.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <unistd.h>

// The icons are compiled into this static library; the linker keeps them only
// when they are asked for by name.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace app::qt {

namespace {

const QString kCaption = QStringLiteral("Veltor Scanner");

// Client area and the fixed rows of the window at 96 dpi.
constexpr int kClientWidth = 543, kClientHeight = 510;
constexpr int kTitleHeight = 41, kButtonBarHeight = 62, kPreviewBorder = 16;

// The window's faces first, then the nearest ones a Linux desktop has.
QFont windowFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelSize);
    return font;
}

QFont arialFont(bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPointSize(8);
    font.setBold(bold);
    return font;
}

void setBackground(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void setTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

QFrame* bareFrame(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

} // namespace

FormEnvironment defaultEnvironment()
{
    return FormEnvironment{
        .baseFolder = platform::defaultBaseFolder(),
        .settingsPath =
            [] {
                return app::settings::settingsFilePath(platform::documentsFolder(),
                                                       platform::homeFolder());
            },
        .endApplication = [] { QCoreApplication::exit(0); },
        .watchDesktopSession = true,
        .port = 8090,
        .upload = app::upload::optionsFromEnvironment(),
        .machineOrigins = [] { return platform::readMachineOrigins(); },
    };
}

TForm1::TForm1() : TForm1(defaultEnvironment()) {}

TForm1::TForm1(Environment environment, QWidget* parent)
    : QWidget(parent), m_env(std::move(environment)), m_uploadClient(m_env.upload),
      CoolTrayIcon1(*this)
{
    initIconResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icons/veltorscanner.svg")));
    setFont(windowFont(px(11)));
    // Button face behind the window, window text in front: the desktop's palette.
    setBackground(*this, palette().color(QPalette::Button));
    resize(px(kClientWidth), px(kClientHeight));

    createTitle();
    createButtonBar();
    createPreview();
    createTray();
    layoutControls();

    m_station = std::make_unique<app::ScanStation>(
        *this, m_loop,
        app::StationServices{
            .jpeg = m_jpeg,
            .uploadClient = m_uploadClient,
            .profile = m_profile,
            .makeManager = [] { return std::make_unique<twain::TTwainManager>(); },
        },
        app::StationSetup{
            .baseFolder = m_env.baseFolder,
            .settingsPath = m_env.settingsPath,
            .server = {.port = m_env.port},
            .machineOrigins = m_env.machineOrigins,
        });
    connectControls();
}

// Members go before the controls: the station may still tell the window
// something while it ends a scan.
TForm1::~TForm1() = default;

void TForm1::connectControls()
{
    connect(Button1, &QPushButton::clicked, this, [this] { m_station->Button1Click(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { m_station->CancelClick(); });
    connect(GoAcquire, &QPushButton::clicked, this, [this] { m_station->GoAcquireClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { m_station->SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { m_station->SpeedButton2Click(); });
    connect(ImageHolder, &TImageHolder::clicked, this, [this] { m_station->ImageHolderClick(); });
    connect(ImageHolder, &TImageHolder::outgrown, this, [this] { m_station->PreviewOutgrown(); });
    connectClick(*Image1, [this] { m_station->Image1Click(); });
    connect(N1, &QAction::triggered, this, [this] { m_station->N1Click(); });
    connect(&CoolTrayIcon1, &platform::TrayIcon::doubleClicked, this,
            [this] { m_station->CoolTrayIcon1DblClick(); });
}

int TForm1::px(int pixelsAt96Dpi) const
{
    // Follows the desktop's text size the way the window definition's pixels did.
    const qreal dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    return qRound(pixelsAt96Dpi * dpi / 96.0);
}

void TForm1::createTitle()
{
    Title = new QLabel(QStringLiteral("Escanear Documentos"), this);
    Title->setObjectName(QStringLiteral("Title"));
    Title->setAlignment(Qt::AlignCenter);
    Title->setFont(arialFont(true));
    // Application-workspace grey behind, window colour (white) for the text.
    setBackground(*Title, QColor(171, 171, 171));
    setTextColour(*Title, palette().color(QPalette::Base));

    SpeedButton1 = new QToolButton(Title);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("<<"));
    SpeedButton2 = new QToolButton(Title);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setText(QStringLiteral(">>"));
    for (QToolButton* button : {SpeedButton1, SpeedButton2}) {
        button->setAutoRaise(true);
        button->setFont(arialFont(true));
        setTextColour(*button, Qt::black);
    }

    lblPages = new QLabel(Title);
    lblPages->setObjectName(QStringLiteral("lblPages"));
    lblPages->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPages->setFont(arialFont(true));
    setTextColour(*lblPages, palette().color(QPalette::Base));
    lblPages->hide();
}

void TForm1::createButtonBar()
{
    Panel1 = bareFrame(this, "Panel1");

    GoAcquire = new QPushButton(QStringLiteral("Escanear"), Panel1);
    GoAcquire->setObjectName(QStringLiteral("GoAcquire"));
    GoAcquire->setFont(arialFont(false));

    Button1 = new QPushButton(QStringLiteral("Guardar >>"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(arialFont(false));
    Button1->setEnabled(false);

    CheckBox1 = new QCheckBox(QStringLiteral("Mostrar interfaz"), Panel1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox2 = new QCheckBox(QStringLiteral("Seleccionar disp."), Panel1);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));

    lblProgress = new QLabel(Panel1);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setFont(arialFont(false));
    pbProgress = new QProgressBar(Panel1);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setTextVisible(false);
    btnCancel = new QPushButton(QStringLiteral("Cancelar"), Panel1);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFont(arialFont(false));
    lblProgress->hide();
    pbProgress->hide();
    btnCancel->hide();
}

void TForm1::createPreview()
{
    Panel2 = bareFrame(this, "Panel2");
    setBackground(*Panel2, QColor(42, 42, 42));

    ImageHolder = new TImageHolder(Panel2);
    ImageHolder->setObjectName(QStringLiteral("ImageHolder"));

    Image1 = new QLabel(Panel2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setScaledContents(true);
    Image1->setPixmap(QIcon(QStringLiteral(":/icons/veltorscanner-trash.svg")).pixmap(48, 48));
    Image1->hide();

    pnlRot = new QLabel(QStringLiteral("Rotando imagen..."), Panel2);
    pnlRot->setObjectName(QStringLiteral("pnlRot"));
    pnlRot->setAlignment(Qt::AlignCenter);
    pnlRot->setFont(windowFont(px(11)));
    setBackground(*pnlRot, Qt::black);
    setTextColour(*pnlRot, Qt::yellow);
    pnlRot->hide();

    lblDestination = new QLabel(Panel2);
    lblDestination->setObjectName(QStringLiteral("lblDestination"));
    lblDestination->setFont(windowFont(px(10)));
    lblDestination->hide();
}

void TForm1::createTray()
{
    S1 = PopupMenu1.addAction(QStringLiteral("Escáner"));
    S1->setObjectName(QStringLiteral("S1"));
    S1->setEnabled(false);
    N1 = PopupMenu1.addAction(QStringLiteral("Cerrar"));
    N1->setObjectName(QStringLiteral("N1"));

    CoolTrayIcon1.setIcon(QIcon(QStringLiteral(":/icons/veltorscanner.svg")));
    CoolTrayIcon1.setHint(kCaption);
    CoolTrayIcon1.setMenu(&PopupMenu1);
    CoolTrayIcon1.setMinimizeToTray(true);
    CoolTrayIcon1.show();
}

void TForm1::layoutControls()
{
    // Anchors: the title and the button bar keep their heights, the preview
    // takes the rest; right-anchored controls keep their distance to the right
    // edge, the trash icon its distance to the bottom.
    const int w = width(), h = height();
    const int titleH = px(kTitleHeight), barH = px(kButtonBarHeight);
    const int rightGap2 = px(kClientWidth - 497), rightGap1 = px(kClientWidth - 432);

    Title->setGeometry(0, 0, w, titleH);
    SpeedButton1->setGeometry(px(11), px(8), px(33), px(25));
    SpeedButton2->setGeometry(w - rightGap2, px(9), px(33), px(25));
    // Between the centred title and ">>".
    lblPages->setGeometry(w - rightGap2 - px(88), px(9), px(80), px(25));

    Panel1->setGeometry(0, h - barH, w, barH);
    GoAcquire->setGeometry(px(16), px(13), px(97), px(36));
    Button1->setGeometry(w - rightGap1, px(13), px(97), px(36));
    CheckBox1->setGeometry(px(128), px(13), px(113), px(17));
    CheckBox2->setGeometry(px(128), px(32), px(113), px(17));
    // Between the check boxes and "Guardar >>", growing with the window;
    // "Cancelar" at its right end.
    const int cancelWidth = px(70), cancelLeft = w - rightGap1 - px(8) - cancelWidth;
    const int progressLeft = px(250),
              progressWidth = std::max(0, cancelLeft - px(8) - progressLeft);
    lblProgress->setGeometry(progressLeft, px(11), progressWidth, px(17));
    pbProgress->setGeometry(progressLeft, px(32), progressWidth, px(14));
    btnCancel->setGeometry(cancelLeft, px(13), cancelWidth, px(36));

    const int previewH = std::max(0, h - titleH - barH);
    Panel2->setGeometry(0, titleH, w, previewH);
    const int border = px(kPreviewBorder);
    ImageHolder->setGeometry(border, border, std::max(0, w - 2 * border),
                             std::max(0, previewH - 2 * border));
    Image1->setGeometry(px(16), previewH - px(407 - 360), px(32), px(32));
    pnlRot->setGeometry(px(32), px(32), px(129), px(41));
    // In the picture's bottom border, right of the trash icon.
    lblDestination->setGeometry(px(56), previewH - px(16), std::max(0, w - px(72)), px(15));
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TForm1::FormCreate()
{
    m_station->FormCreate();
    if (m_env.watchDesktopSession) {
        m_sessionNotifier = std::make_unique<platform::SessionNotifier>(
            QDBusConnection::systemBus(), static_cast<quint32>(::getpid()));
        connect(m_sessionNotifier.get(), &platform::SessionNotifier::sessionChange, this,
                [this](int reason) { m_station->WMWTSSessionChange(reason); });
        m_sessionNotifier->start();
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    // The close handling decides; it may have to wait for the session.
    event->ignore();
    m_station->FormClose();
}

void TForm1::RaiseFromOtherInstance()
{
    m_station->RaiseFromOtherInstance();
}

void TForm1::setCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
}

void TForm1::restoreFromTray()
{
    if (!m_placed) {
        m_placed = true;
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            QRect frame = frameGeometry();
            frame.moveCenter(area.center());
            move(frame.topLeft());
        }
    }
    CoolTrayIcon1.RestoreFromTray();
}

void TForm1::hideToTray()
{
    CoolTrayIcon1.HideToTray();
}

bool TForm1::windowShown() const
{
    return isVisible();
}

void TForm1::endApplication()
{
    m_ending = true;
    hide();
    m_env.endApplication();
}

void TForm1::showPicture(const app::RgbImage& page)
{
    const QImage image(page.rgb.data(), page.width, page.height, page.width * 3,
                       QImage::Format_RGB888);
    // Kept in the format the smooth scaling works in: one pass over the
    // pixels here instead of a copy now and a conversion at every paint.
    ImageHolder->setPicture(image.convertToFormat(QImage::Format_RGB32));
    ImageHolder->repaint();
}

app::PixelSize TForm1::previewArea() const
{
    const QSize area = ImageHolder->size() * ImageHolder->devicePixelRatioF();
    return {area.width(), area.height()};
}

void TForm1::clearPreview()
{
    ImageHolder->clear();
}

void TForm1::setSaveEnabled(bool on)
{
    Button1->setEnabled(on);
}

void TForm1::setScanEnabled(bool on)
{
    GoAcquire->setEnabled(on);
}

void TForm1::setTrashVisible(bool on)
{
    Image1->setVisible(on);
}

void TForm1::showUploadCancel(bool shown)
{
    btnCancel->setVisible(shown);
}

void TForm1::showProgress(int page, int count)
{
    const bool shown = count > 0;
    if (shown) {
        lblProgress->setText(QStringLiteral("Enviando página %1 de %2").arg(page).arg(count));
        pbProgress->setRange(0, count);
        pbProgress->setValue(page);
    }
    lblProgress->setVisible(shown);
    pbProgress->setVisible(shown);
}

void TForm1::showPageIndicator(int page, int count)
{
    lblPages->setText(QStringLiteral("%1 / %2").arg(page).arg(count));
    lblPages->setVisible(count > 0);
}

void TForm1::showDestination(const std::string& text, bool changed)
{
    lblDestination->setText(QString::fromStdString(text));
    // A destination that a page has just changed stands out until the next /scan.
    QFont font = lblDestination->font();
    font.setBold(changed);
    lblDestination->setFont(font);
    setTextColour(*lblDestination, changed ? QColor(Qt::yellow) : QColor(200, 200, 200));
    lblDestination->setVisible(!text.empty());
}

app::settings::Options TForm1::options() const
{
    return {CheckBox1->isChecked(), CheckBox2->isChecked()};
}

void TForm1::setOptions(const app::settings::Options& options)
{
    CheckBox1->setChecked(options.showUi);
    CheckBox2->setChecked(options.selectDevice);
}

void TForm1::showNotice(const std::string& text)
{
    const TApplication* application = TApplication::current();
    showNoticeBox(application ? application->title() : kCaption, QString::fromStdString(text));
}

void TForm1::showError(const std::string& message)
{
    showErrorBox(QString::fromStdString(message));
}

void TForm1::closeScannerWindows()
{
    // The DSM's windows are the program's other top-level windows that keep
    // input from this one (its settings window and progress window, each with
    // the close that is its "Cancelar").
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible() && window->isModal())
            window->close();
}

void TForm1::showRotationPanel()
{
    placeRotationPanel(*this, *pnlRot);
    pnlRot->show();
    pnlRot->raise();
    pnlRot->repaint();
    // Painted now; whatever comes in meanwhile finds the session rotating.
    QCoreApplication::processEvents();
}

void TForm1::hideRotationPanel()
{
    pnlRot->hide();
}

bool TForm1::confirmDeletion()
{
    return askDeleteCurrentPage(this);
}

} // namespace app::qt
