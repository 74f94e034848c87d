#include "app/ui/SimpleExampleForm.h"

#include "app/capture/notice_box.h"
#include "app/imaging/jpeg.h"
#include "app/review/review_widgets.h"
#include "app/settings/settings.h"
#include "app/ui/TApplication.h"
#include "app/ui/image_holder.h"
#include "platform/desktop/session_notifier.h"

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

namespace app::ui {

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

TForm1::TForm1() : TForm1(Environment{}) {}

TForm1::TForm1(Environment environment, QWidget* parent)
    : QWidget(parent), m_env(std::move(environment)), m_session(m_env.baseFolder, *this),
      IdHTTPServer1(
          *this, m_gate,
          [this](const std::string& id, const std::string& script) {
              return SessionWork(id, script);
          },
          app::endpoint::ControlServer::Options{.port = m_env.port}),
      CoolTrayIcon1(*this)
{
    if (!m_env.settingsPath)
        m_env.settingsPath = app::settings::settingsFilePath;
    if (!m_env.endApplication)
        m_env.endApplication = [] { QCoreApplication::exit(0); };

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

    m_upload = std::make_unique<app::upload::UploadFlow>(*this, m_env.upload);
    connect(Button1, &QPushButton::clicked, this, [this] { m_upload->Button1Click(); });
    m_capture = std::make_unique<app::capture::CaptureFlow>(*this);
    connect(GoAcquire, &QPushButton::clicked, this, [this] { m_capture->GoAcquireClick(); });
    m_review = std::make_unique<app::review::ReviewFlow>(*this);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { m_review->SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { m_review->SpeedButton2Click(); });
    connect(ImageHolder, &TImageHolder::clicked, this, [this] { m_review->ImageHolderClick(); });
    app::review::connectClick(*Image1, [this] { m_review->Image1Click(); });

    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2.setInterval(200);
    connect(&Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    Timer2.start();
}

TForm1::~TForm1()
{
    FormDestroy();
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
    lblProgress->hide();
    pbProgress->hide();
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
}

void TForm1::createTray()
{
    S1 = PopupMenu1.addAction(QStringLiteral("Escáner"));
    S1->setObjectName(QStringLiteral("S1"));
    S1->setEnabled(false);
    N1 = PopupMenu1.addAction(QStringLiteral("Cerrar"));
    N1->setObjectName(QStringLiteral("N1"));
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);

    CoolTrayIcon1.setIcon(QIcon(QStringLiteral(":/icons/veltorscanner.svg")));
    CoolTrayIcon1.setHint(kCaption);
    CoolTrayIcon1.setMenu(&PopupMenu1);
    CoolTrayIcon1.setMinimizeToTray(true);
    connect(&CoolTrayIcon1, &platform::TrayIcon::doubleClicked, this,
            &TForm1::CoolTrayIcon1DblClick);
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

    Panel1->setGeometry(0, h - barH, w, barH);
    GoAcquire->setGeometry(px(16), px(13), px(97), px(36));
    Button1->setGeometry(w - rightGap1, px(13), px(97), px(36));
    CheckBox1->setGeometry(px(128), px(13), px(113), px(17));
    CheckBox2->setGeometry(px(128), px(32), px(113), px(17));
    // Between the check boxes and "Guardar >>", growing with the window.
    const int progressLeft = px(250),
              progressWidth = std::max(0, w - rightGap1 - px(8) - progressLeft);
    lblProgress->setGeometry(progressLeft, px(11), progressWidth, px(17));
    pbProgress->setGeometry(progressLeft, px(32), progressWidth, px(14));

    const int previewH = std::max(0, h - titleH - barH);
    Panel2->setGeometry(0, titleH, w, previewH);
    const int border = px(kPreviewBorder);
    ImageHolder->setGeometry(border, border, std::max(0, w - 2 * border),
                             std::max(0, previewH - 2 * border));
    Image1->setGeometry(px(16), previewH - px(407 - 360), px(32), px(32));
    pnlRot->setGeometry(px(32), px(32), px(129), px(41));
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TForm1::FormCreate()
{
    std::exception_ptr settingsFailure;
    try {
        LoadSettings();
    } catch (...) {
        // Start-up goes on; the box comes once the rest is set up.
        settingsFailure = std::current_exception();
    }
    m_session.sessionId.clear();
    m_quit = false;
    if (m_env.watchDesktopSession) {
        m_sessionNotifier = std::make_unique<platform::SessionNotifier>(
            QDBusConnection::systemBus(), static_cast<quint32>(::getpid()));
        connect(m_sessionNotifier.get(), &platform::SessionNotifier::sessionChange, this,
                &TForm1::WMWTSSessionChange);
        m_sessionNotifier->start();
    }
    m_session.pages.clear();
    if (settingsFailure)
        std::rethrow_exception(settingsFailure);
}

void TForm1::LoadSettings()
{
    const app::settings::Options options = app::settings::readOptions(m_env.settingsPath());
    CheckBox1->setChecked(options.showUi);
    CheckBox2->setChecked(options.selectDevice);
    SaveSettings();
}

void TForm1::SaveSettings()
{
    app::settings::writeOptions(m_env.settingsPath(),
                                {CheckBox1->isChecked(), CheckBox2->isChecked()});
}

void TForm1::requestClose()
{
    m_gate.runWhenFree([this] { FormClose(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    // The close handling decides; it may have to wait for a running handler.
    event->ignore();
    requestClose();
}

void TForm1::FormClose()
{
    auto scope = m_gate.enter();
    SaveSettings(); // a refused write leaves everything below undone
    m_session.pages.clear();
    m_session.endSession(); // removes the session folder (the base folder with no session)
    clearPreview();
    m_session.sessionId.clear();
    setTrashVisible(false);
    if (m_quit) {
        m_ending = true;
        hide();
        m_env.endApplication();
        return;
    }
    HideToTray();
    clearPreview();
    setSaveEnabled(false);
}

void TForm1::FormDestroy()
{
    m_session.pages.clear();
}

void TForm1::CoolTrayIcon1DblClick()
{
    if (!m_session.sessionId.empty())
        RestoreFromTray();
}

void TForm1::N1Click()
{
    m_quit = true;
    requestClose();
}

void TForm1::Timer1Timer()
{
    Timer1.stop();
    RestoreFromTray();
}

void TForm1::Timer2Timer()
{
    Timer2.stop();
    IdHTTPServer1.start(); // a port in use ends in the error box; no retry
}

void TForm1::WMWTSSessionChange(int reason)
{
    if (reason == platform::SessionNotifier::ConsoleDisconnect)
        IdHTTPServer1.stop();
    else if (reason == platform::SessionNotifier::ConsoleConnect)
        IdHTTPServer1.start();
}

void TForm1::RaiseFromOtherInstance()
{
    // The window comes forward when it is up; from the tray it comes only for
    // an open session, as with a double-click on the icon.
    if (isVisible() || !m_session.sessionId.empty())
        RestoreFromTray();
}

void TForm1::RestoreFromTray()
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

void TForm1::HideToTray()
{
    CoolTrayIcon1.HideToTray();
}

bool TForm1::SessionWork(const std::string& id, const std::string& script)
{
    if (!m_session.OpenSession(id, script))
        return false;
    setWindowTitle(kCaption + QStringLiteral(" (") + QString::fromStdString(id) + QLatin1Char(')'));
    if (!Timer1.isActive())
        Timer1.start();
    return true;
}

void TForm1::showPage(const std::string& path)
{
    const app::jpeg::RgbImage page = app::jpeg::decodeFile(path);
    QImage image(page.rgb.data(), page.width, page.height, page.width * 3, QImage::Format_RGB888);
    ImageHolder->setPicture(image.copy());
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

void TForm1::setCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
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

void TForm1::repaintPreview()
{
    ImageHolder->repaint();
}

bool TForm1::showSourceInterface()
{
    return CheckBox1->isChecked();
}

bool TForm1::chooseSourceEachTime()
{
    return CheckBox2->isChecked();
}

void TForm1::showNotice(const std::string& text)
{
    const TApplication* application = TApplication::current();
    app::capture::showNoticeBox(application ? application->title() : kCaption,
                                QString::fromStdString(text));
}

void TForm1::showRotationPanel()
{
    app::review::placeRotationPanel(*this, *pnlRot);
    pnlRot->show();
    pnlRot->raise();
    pnlRot->repaint();
    QCoreApplication::processEvents();
}

void TForm1::hideRotationPanel()
{
    pnlRot->hide();
}

bool TForm1::rotationPanelVisible()
{
    // Shown, also while the window itself is in the tray.
    return !pnlRot->isHidden();
}

bool TForm1::confirmDeletion()
{
    return app::review::askDeleteCurrentPage(this);
}

bool TForm1::acquisitionRunning()
{
    return m_capture->acquiring();
}

} // namespace app::ui
