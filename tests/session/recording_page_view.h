// Records what the session asks of the window's page view; a page can be made
// unreadable, as a damaged file is to the preview.
#pragma once

#include "app/core/session/page_view.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class RecordingPageView : public app::PageView
{
public:
    std::vector<std::string> calls;
    std::string shown; // "" when the preview is clear
    bool saveEnabled = true, scanEnabled = false, trashVisible = true;
    std::string unreadable; // the path of a page the preview cannot load

    void showPage(const std::string& path) override
    {
        calls.push_back("show " + path);
        // As paths: the session may spell the separators its own way.
        if (!unreadable.empty() && std::filesystem::path(path) == std::filesystem::path(unreadable))
            throw std::runtime_error("No se pudo cargar la imagen");
        shown = path;
    }
    void clearPreview() override
    {
        calls.push_back("clear");
        shown.clear();
    }
    void setSaveEnabled(bool on) override { saveEnabled = on; }
    void setScanEnabled(bool on) override { scanEnabled = on; }
    void setTrashVisible(bool on) override { trashVisible = on; }
};

} // namespace testing_support
