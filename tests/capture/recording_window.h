// A stand-in for the main window: a real session store over a temporary base
// folder, a real handler gate, and the state of the controls as the flows
// leave them. The preview really decodes the page files it is given.
#pragma once

#include "app/capture/capture_view.h"
#include "app/imaging/jpeg.h"
#include "app/review/review_view.h"
#include "app/session/page_view.h"
#include "app/session/session_store.h"
#include "app/ui/handler_gate.h"

#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace testwin {

class RecordingWindow : public app::PageView,
                        public app::capture::CaptureView,
                        public app::review::ReviewView
{
public:
    RecordingWindow() : store(dir.path().toStdString() + "/", *this) {}

    app::SessionStore& session() override { return store; }
    app::HandlerGate& gate() override { return handlerGate; }

    void showPage(const std::string& path) override
    {
        shownImage = app::jpeg::decodeFile(path); // throws for an unreadable page
        shown = path;
        log.push_back("show " + path.substr(path.rfind('/') + 1));
    }
    void clearPreview() override
    {
        shown.clear();
        shownImage = {};
        log.push_back("clear");
    }
    void setSaveEnabled(bool on) override { saveEnabled = on; }
    void setScanEnabled(bool on) override
    {
        scanEnabled = on;
        log.push_back(on ? "scan on" : "scan off");
    }
    void setTrashVisible(bool on) override { trashVisible = on; }

    // Capture
    void repaintPreview() override { ++repaints; }
    bool showSourceInterface() override { return showUi; }
    bool chooseSourceEachTime() override { return selectDevice; }
    void showNotice(const std::string& text) override { notices.push_back(text); }

    // Review
    void showRotationPanel() override
    {
        panelVisible = true;
        if (whilePanelShown)
            whilePanelShown();
    }
    void hideRotationPanel() override { panelVisible = false; }
    bool rotationPanelVisible() override { return panelVisible; }
    bool confirmDeletion() override
    {
        ++questions;
        return answerYes;
    }
    bool acquisitionRunning() override { return scanning; }

    QTemporaryDir dir;
    app::HandlerGate handlerGate;
    app::SessionStore store;

    std::string shown;
    app::jpeg::RgbImage shownImage;
    bool saveEnabled = false, scanEnabled = true, trashVisible = false;
    std::vector<std::string> log;
    int repaints = 0;
    bool showUi = false, selectDevice = false;
    std::vector<std::string> notices;
    bool panelVisible = false;
    std::function<void()> whilePanelShown;
    bool answerYes = true;
    int questions = 0;
    bool scanning = false;
};

inline app::jpeg::RgbImage solid(int width, int height, unsigned char r, unsigned char g,
                                 unsigned char b)
{
    app::jpeg::RgbImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.rgb.insert(image.rgb.end(), {r, g, b});
    return image;
}

inline std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// While it lives, no file of this process may grow beyond `bytes`: writes past
// it fail with EFBIG, as on a full disk (works for root too).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

} // namespace testwin
