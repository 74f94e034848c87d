#include "dsm/ui/source_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dsm::ui {

namespace {

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

void fill(QComboBox& combo, const std::vector<LabelledValue>& values, const std::string& current)
{
    combo.clear();
    for (const LabelledValue& value : values)
        combo.addItem(qt(value.label), qt(value.value));
    combo.setCurrentIndex(std::max(0, combo.findData(qt(current))));
    combo.setEnabled(combo.count() > 1);
}

QDoubleSpinBox* adjustment(QWidget* parent, const NumberRange& range, std::optional<double> value)
{
    auto* spin = new QDoubleSpinBox(parent);
    const double step = range.step > 0 ? range.step : 1.0;
    spin->setRange(range.min, range.max);
    spin->setSingleStep(step);
    spin->setDecimals(step < 1.0 ? 2 : 0);
    spin->setValue(value.value_or((range.min + range.max) / 2));
    return spin;
}

} // namespace

SourceWindow::SourceWindow(const SourceWindowModel& model, QWidget* parent,
                           std::function<void(const ScanChoices&)> onScan,
                           std::function<void()> onCancel)
    : QWidget(parent, Qt::Window), m_model(model), m_onScan(std::move(onScan)),
      m_onCancel(std::move(onCancel))
{
    setWindowTitle(qt(model.title));
    auto* form = new QFormLayout;

    m_source = new QComboBox(this);
    std::vector<LabelledValue> sources;
    for (const SourceWindowSource& source : model.sources)
        sources.push_back(source.source);
    fill(*m_source, sources, model.current.source);
    form->addRow(QStringLiteral("Origen:"), m_source);

    m_paper = new QComboBox(this);
    form->addRow(QStringLiteral("Tamaño:"), m_paper);

    m_mode = new QComboBox(this);
    fill(*m_mode, model.modes, model.current.mode);
    form->addRow(QStringLiteral("Modo:"), m_mode);

    m_resolution = new QComboBox(this);
    for (int dpi : model.resolutions)
        m_resolution->addItem(QStringLiteral("%1 ppp").arg(dpi), dpi);
    m_resolution->setCurrentIndex(std::max(0, m_resolution->findData(model.current.resolution)));
    m_resolution->setEnabled(m_resolution->count() > 1);
    form->addRow(QStringLiteral("Resolución:"), m_resolution);

    if (model.brightness) {
        m_brightness = adjustment(this, *model.brightness, model.current.brightness);
        form->addRow(QStringLiteral("Brillo:"), m_brightness);
    }
    if (model.contrast) {
        m_contrast = adjustment(this, *model.contrast, model.current.contrast);
        form->addRow(QStringLiteral("Contraste:"), m_contrast);
    }

    m_discardBlank = new QCheckBox(QStringLiteral("Descartar páginas en blanco"), this);
    m_discardBlank->setChecked(model.current.discardBlank);
    form->addRow(m_discardBlank);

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

    sourceChanged();
    m_paper->setCurrentIndex(std::max(0, m_paper->findData(qt(model.current.pageSize))));
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] { sourceChanged(); });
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

void SourceWindow::sourceChanged()
{
    // Each source has its own area, so its own paper sizes; blank pages are
    // only left out of feeder scans.
    const int index = std::max(0, m_source->currentIndex());
    if (static_cast<std::size_t>(index) >= m_model.sources.size())
        return;
    const SourceWindowSource& source = m_model.sources[static_cast<std::size_t>(index)];
    const QString paper = m_paper->currentData().toString();
    fill(*m_paper, source.paperSizes, paper.toStdString());
    m_discardBlank->setEnabled(source.feeder);
}

ScanChoices SourceWindow::chosen() const
{
    ScanChoices choices = m_model.current;
    if (m_source->currentIndex() >= 0)
        choices.source = m_source->currentData().toString().toStdString();
    if (m_paper->currentIndex() >= 0)
        choices.pageSize = m_paper->currentData().toString().toStdString();
    if (m_mode->currentIndex() >= 0)
        choices.mode = m_mode->currentData().toString().toStdString();
    if (m_resolution->currentIndex() >= 0)
        choices.resolution = m_resolution->currentData().toInt();
    if (m_brightness)
        choices.brightness = m_brightness->value();
    if (m_contrast)
        choices.contrast = m_contrast->value();
    choices.discardBlank = m_discardBlank->isChecked();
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

} // namespace dsm::ui
