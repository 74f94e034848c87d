#include "dsm/sane/scan_choices.h"

#include <QSettings>
#include <QString>

#include <cstdlib>

namespace dsm {

namespace {

std::string folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/veltorscan";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/veltorscan";
    return {};
}

} // namespace

std::string scanChoicesPath()
{
    const std::string dir = folder();
    return dir.empty() ? std::string() : dir + "/sources.ini";
}

ScanChoices loadScanChoices(const std::string& device)
{
    ScanChoices choices;
    const std::string path = scanChoicesPath();
    if (path.empty())
        return choices;
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    ini.beginGroup(QString::fromStdString(device));
    choices.mode = ini.value("mode").toString().toStdString();
    choices.source = ini.value("source").toString().toStdString();
    bool number = false;
    const int dpi = ini.value("resolution").toInt(&number);
    choices.resolution = number && dpi > 0 && dpi <= 100000 ? dpi : 0;
    return choices;
}

bool saveScanChoices(const std::string& device, const ScanChoices& choices)
{
    const std::string path = scanChoicesPath();
    if (path.empty())
        return false;
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    ini.beginGroup(QString::fromStdString(device));
    ini.setValue("mode", QString::fromStdString(choices.mode));
    ini.setValue("resolution", choices.resolution);
    ini.setValue("source", QString::fromStdString(choices.source));
    ini.endGroup();
    ini.sync(); // written to a temporary file and renamed into place
    return ini.status() == QSettings::NoError;
}

} // namespace dsm
