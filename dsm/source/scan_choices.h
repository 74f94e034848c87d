// The settings a source scans with, kept per device in
// $XDG_CONFIG_HOME/veltorscan/sources.ini: one section per SANE device name
// (bytes other than letters, digits, "_", "-" and "." written as %XX; a
// section named as the device is, "[test:0]", is read too), keys mode,
// resolution, source, pagesize, brightness, contrast, discardblank.
#pragma once

#include <optional>
#include <string>

namespace dsm {

struct ScanChoices
{
    std::string mode;                 // a value of the device's "mode" option
    int resolution = 0;               // dots per inch
    std::string source;               // a value of the device's "source" option
    std::string pageSize;             // a paper key of page_sizes.h; empty: the whole area
    std::optional<double> brightness; // in the device's own units; unset: its default
    std::optional<double> contrast;
    bool discardBlank = false; // feeder scans leave blank pages out
};

// The settings file; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string scanChoicesPath();

// What was saved for `device`; fields never saved stay empty / unset.
ScanChoices loadScanChoices(const std::string& device);

// Saves the choices for `device`, keeping the other devices' sections; false
// when the file cannot be written.
bool saveScanChoices(const std::string& device, const ScanChoices& choices);

} // namespace dsm
