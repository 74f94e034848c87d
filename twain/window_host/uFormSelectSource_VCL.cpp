#include "twain/window_host/uFormSelectSource_VCL.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <limits>

namespace twain {
namespace {

constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;

QScreen* screenNearest(const QPoint& point)
{
    if (QScreen* screen = QGuiApplication::screenAt(point))
        return screen;
    QScreen* nearest = QGuiApplication::primaryScreen();
    double best = std::numeric_limits<double>::max();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        const int dx = std::max({r.left() - point.x(), 0, point.x() - r.right()});
        const int dy = std::max({r.top() - point.y(), 0, point.y() - r.bottom()});
        const double distance = std::hypot(dx, dy);
        if (distance < best) {
            best = distance;
            nearest = screen;
        }
    }
    return nearest;
}

} // namespace

TFormSelectSource::TFormSelectSource()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QString::fromUtf8(SelectSourceCaption));

    // Creation order is the tab order: list, OK, Cancel.
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->viewport()->installEventFilter(this);

    m_buttonPanel = new QWidget(this);

    m_okButton = new QPushButton(QString::fromUtf8(SelectSourceOkCaption), m_buttonPanel);
    m_okButton->setDefault(true);
    m_okButton->resize(ButtonWidth, ButtonHeight);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    m_cancelButton = new QPushButton(QString::fromUtf8(SelectSourceCancelCaption), m_buttonPanel);
    m_cancelButton->resize(ButtonWidth, ButtonHeight);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    placeOnScreen();
    layoutControls();
}

void TFormSelectSource::placeOnScreen()
{
    // The sizes are outer sizes; take off the frame the platform reports.
    winId();
    QMargins frame;
    if (QWindow* window = windowHandle())
        frame = window->frameMargins();
    resize(OuterWidth - frame.left() - frame.right(), OuterHeight - frame.top() - frame.bottom());

    const QRect area = screenNearest(QCursor::pos())->availableGeometry();
    const int areaRight = area.x() + area.width(); // exclusive, as a window rectangle's
    const int areaBottom = area.y() + area.height();
    move((area.x() + areaRight - OuterWidth) / 2, (area.y() + areaBottom - OuterHeight) / 2);
}

void TFormSelectSource::layoutControls()
{
    const int listHeight = std::max(0, height() - PanelHeight);
    m_list->setGeometry(0, 0, width(), listHeight);
    m_buttonPanel->setGeometry(0, listHeight, width(), PanelHeight);
    layoutButtons();
}

void TFormSelectSource::layoutButtons()
{
    const int cancelLeft = m_buttonPanel->width() - m_cancelButton->width() - ButtonGap;
    const int top = (m_buttonPanel->height() - m_cancelButton->height()) / 2;
    m_cancelButton->move(cancelLeft, top);
    m_okButton->move(cancelLeft - m_okButton->width() - ButtonGap, top);
}

void TFormSelectSource::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutControls();
}

void TFormSelectSource::keyPressEvent(QKeyEvent* event)
{
    // No button is the Esc button: Esc leaves the dialog open.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFormSelectSource::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick)
        accept();
    return QDialog::eventFilter(watched, event);
}

void TFormSelectSource::setEntries(const std::vector<std::string>& names, int chosenIndex)
{
    m_list->clear();
    for (const std::string& name : names)
        m_list->addItem(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())));
    if (m_list->count() == 0)
        return;
    m_list->setCurrentRow(chosenIndex >= 0 && chosenIndex < m_list->count() ? chosenIndex : 0);
}

int TFormSelectSource::selectedIndex() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

int RunSelectSourceDialog(const std::vector<std::string>& names, int chosenIndex)
{
    if (names.empty())
        return -1;
    TFormSelectSource form;
    form.setEntries(names, chosenIndex);
    return form.exec() == QDialog::Accepted ? form.selectedIndex() : -1;
}

} // namespace twain
