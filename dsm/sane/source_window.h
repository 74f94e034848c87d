// The source's own settings window: mode, resolution and source (flatbed or
// feeder), "Escanear" and "Cancelar". Closing it counts as "Cancelar".
#pragma once

#include "dsm/sane/scan_choices.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace dsm {

struct SourceWindowOptions
{
    std::string title;
    std::vector<std::string> modes;
    std::vector<int> resolutions;
    std::vector<std::string> sources;
    ScanChoices current;
};

class SourceWindow : public QWidget
{
public:
    SourceWindow(const SourceWindowOptions& options, QWidget* parent,
                 std::function<void(const ScanChoices&)> onScan, std::function<void()> onCancel);

    // Closes the window without counting it as "Cancelar" (the source was disabled).
    void dismiss();

    // Spanish names of the values SANE's backends commonly use.
    static QString modeText(const std::string& mode);
    static QString sourceText(const std::string& source);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ScanChoices chosen() const;

    SourceWindowOptions m_options;
    std::function<void(const ScanChoices&)> m_onScan;
    std::function<void()> m_onCancel;
    QComboBox* m_mode = nullptr;
    QComboBox* m_resolution = nullptr;
    QComboBox* m_source = nullptr;
    bool m_dismissed = false;
};

} // namespace dsm
