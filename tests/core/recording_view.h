// The view for tests of the core without a display: keeps what the window
// would show and records the calls in order; boxes answer from the test.
#pragma once

#include "app/core/station/station_view.h"

#include <functional>
#include <string>
#include <vector>

namespace core_test {

class RecordingView : public app::StationView
{
public:
    void setCaption(const std::string& text) override
    {
        caption = text;
        log.push_back("caption " + text);
    }
    void restoreFromTray() override
    {
        shown = true;
        log.push_back("restore");
    }
    void hideToTray() override
    {
        shown = false;
        log.push_back("hide");
    }
    bool windowShown() const override { return shown; }
    void endApplication() override
    {
        ++ended;
        log.push_back("end");
    }
    void showPicture(const app::RgbImage& page) override
    {
        picture = page;
        log.push_back("picture " + std::to_string(page.width) + "x" + std::to_string(page.height));
    }
    void clearPreview() override
    {
        picture = {};
        log.push_back("clear");
    }
    void setTrashVisible(bool on) override { trashVisible = on; }
    void showRotationPanel() override
    {
        panelVisible = true;
        if (whilePanelShown)
            whilePanelShown();
    }
    void hideRotationPanel() override { panelVisible = false; }
    void setScanEnabled(bool on) override
    {
        scanEnabled = on;
        log.push_back(on ? "scan on" : "scan off");
    }
    void setSaveEnabled(bool on) override
    {
        saveEnabled = on;
        log.push_back(on ? "save on" : "save off");
    }
    void showProgress(int page, int count) override
    {
        log.push_back("progress " + std::to_string(page) + "/" + std::to_string(count));
    }
    void showUploadCancel(bool shown) override
    {
        cancelShown = shown;
        log.push_back(shown ? "cancel shown" : "cancel hidden");
    }
    app::settings::Options options() const override { return checked; }
    void setOptions(const app::settings::Options& options) override { checked = options; }
    bool confirmDeletion() override
    {
        ++questions;
        if (whileAsked)
            whileAsked();
        return answerYes;
    }
    void showDestination(const std::string& text, bool changed) override
    {
        destination = text;
        destinationChanged = changed;
    }
    void showPageIndicator(int page, int count) override
    {
        indicator = count ? std::to_string(page) + " / " + std::to_string(count) : "";
        indicators.push_back(indicator);
    }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void showError(const std::string& message) override { errors.push_back(message); }
    void closeScannerWindows() override { log.push_back("closeScannerWindows"); }

    bool pictureShown() const { return picture.width > 0; }
    int count(const std::string& call) const
    {
        int n = 0;
        for (const std::string& entry : log)
            n += entry == call;
        return n;
    }

    std::string caption = "Veltor Scanner";
    std::string destination, indicator;
    bool destinationChanged = false;
    bool shown = false;
    int ended = 0;
    app::RgbImage picture;
    bool trashVisible = false, panelVisible = false, cancelShown = false;
    bool scanEnabled = true, saveEnabled = false;
    app::settings::Options checked;
    bool answerYes = true;
    int questions = 0;
    std::vector<std::string> notices, errors, log;
    std::vector<std::string> indicators; // every page indicator shown, in order
    std::function<void()> whilePanelShown, whileAsked;
};

} // namespace core_test
