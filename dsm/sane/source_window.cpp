#include "dsm/sane/source_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace dsm {

namespace {

QString lowerOf(const std::string& text)
{
    return QString::fromStdString(text).toLower();
}

} // namespace

QString SourceWindow::modeText(const std::string& mode)
{
    const QString m = lowerOf(mode);
    if (m == "color" || m == "colour")
        return QStringLiteral("Color");
    if (m == "gray" || m == "grey")
        return QStringLiteral("Escala de grises");
    if (m == "lineart" || m == "binary")
        return QStringLiteral("Blanco y negro");
    if (m == "halftone")
        return QStringLiteral("Semitono");
    return QString::fromStdString(mode);
}

QString SourceWindow::sourceText(const std::string& source)
{
    const QString s = lowerOf(source);
    if (s == "flatbed")
        return QStringLiteral("Plano");
    if (s.contains("duplex"))
        return QStringLiteral("Alimentador (doble cara)");
    if (s.contains("adf") || s.contains("feeder"))
        return QStringLiteral("Alimentador de hojas");
    return QString::fromStdString(source);
}

SourceWindow::SourceWindow(const SourceWindowOptions& options, QWidget* parent,
                           std::function<void(const ScanChoices&)> onScan,
                           std::function<void()> onCancel)
    : QWidget(parent, Qt::Window), m_options(options), m_onScan(std::move(onScan)),
      m_onCancel(std::move(onCancel))
{
    setWindowTitle(QString::fromStdString(options.title));
    auto* form = new QFormLayout;

    m_mode = new QComboBox(this);
    for (const std::string& mode : options.modes)
        m_mode->addItem(modeText(mode), QString::fromStdString(mode));
    m_mode->setCurrentIndex(
        std::max(0, m_mode->findData(QString::fromStdString(options.current.mode))));
    form->addRow(QStringLiteral("Modo:"), m_mode);

    m_resolution = new QComboBox(this);
    for (int dpi : options.resolutions)
        m_resolution->addItem(QStringLiteral("%1 ppp").arg(dpi), dpi);
    m_resolution->setCurrentIndex(std::max(0, m_resolution->findData(options.current.resolution)));
    form->addRow(QStringLiteral("Resolución:"), m_resolution);

    m_source = new QComboBox(this);
    for (const std::string& source : options.sources)
        m_source->addItem(sourceText(source), QString::fromStdString(source));
    m_source->setCurrentIndex(
        std::max(0, m_source->findData(QString::fromStdString(options.current.source))));
    form->addRow(QStringLiteral("Origen:"), m_source);

    m_mode->setEnabled(m_mode->count() > 1);
    m_resolution->setEnabled(m_resolution->count() > 1);
    m_source->setEnabled(m_source->count() > 1);

    auto* scan = new QPushButton(QStringLiteral("Escanear"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    scan->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(scan);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(scan, &QPushButton::clicked, this, [this] {
        hide();
        if (m_onScan)
            m_onScan(chosen());
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        hide();
        if (m_onCancel)
            m_onCancel();
    });
}

ScanChoices SourceWindow::chosen() const
{
    ScanChoices choices = m_options.current;
    if (m_mode->currentIndex() >= 0)
        choices.mode = m_mode->currentData().toString().toStdString();
    if (m_resolution->currentIndex() >= 0)
        choices.resolution = m_resolution->currentData().toInt();
    if (m_source->currentIndex() >= 0)
        choices.source = m_source->currentData().toString().toStdString();
    return choices;
}

void SourceWindow::dismiss()
{
    m_dismissed = true;
    hide();
}

void SourceWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!m_dismissed && m_onCancel)
        m_onCancel();
}

} // namespace dsm
