// The source's own settings window: source, paper size, mode, resolution,
// brightness and contrast when the device has them, "Descartar páginas en
// blanco" for feeders, "Escanear" and "Cancelar". Closing it counts as
// "Cancelar".
#pragma once

#include "dsm/source/source_ui.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

namespace dsm::ui {

class SourceWindow : public QWidget
{
public:
    SourceWindow(const SourceWindowModel& model, QWidget* parent,
                 std::function<void(const ScanChoices&)> onScan, std::function<void()> onCancel);

    // Closes the window without counting it as "Cancelar" (the source was disabled).
    void dismiss();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void sourceChanged();
    ScanChoices chosen() const;

    SourceWindowModel m_model;
    std::function<void(const ScanChoices&)> m_onScan;
    std::function<void()> m_onCancel;
    QComboBox* m_source = nullptr;
    QComboBox* m_paper = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_resolution = nullptr;
    QDoubleSpinBox* m_brightness = nullptr;
    QDoubleSpinBox* m_contrast = nullptr;
    QCheckBox* m_discardBlank = nullptr;
    bool m_dismissed = false;
};

} // namespace dsm::ui
