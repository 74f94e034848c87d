#include "tests/dsm/scripted_source.h"

#include <cstdlib>

namespace dsmtest {

ScriptedSource::ScriptedSource(scripted::Script script, const dsm::ScanChoices& choices,
                               dsm::SheetFeed::UiProvider ui)
{
    setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
    dsm::saveScanChoices(kDevice, choices);
    std::vector<scripted::ScriptedBackend::Entry> devices;
    devices.push_back(
        {{kDevice, "Office", "Scanner 3000", "sheetfed scanner"}, std::move(script), m_log});
    m_manager = std::make_unique<dsm::SourceManager>(
        [devices] { return std::make_unique<scripted::ScriptedBackend>(devices); }, std::move(ui));
    m_twain = std::make_unique<Twain>(
        [this](pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
               TW_MEMREF data) { return m_manager->entry(origin, dest, dg, dat, msg, data); });
}

ScriptedSource::~ScriptedSource()
{
    m_twain.reset(); // closes what is open while the manager lives
    unsetenv("XDG_CONFIG_HOME");
}

TW_UINT16 transfer(Twain& twain, Mode mode, Image& page, const std::string& folder)
{
    switch (mode) {
    case Mode::Native:
        return twain.native(page);
    case Mode::Memory:
        return twain.memory(page);
    case Mode::File:
        return twain.file(page, folder + "/page.bmp");
    }
    return TWRC_FAILURE;
}

std::vector<Step> scanBatch(Twain& twain, Mode mode, std::vector<Image>& pages,
                            const std::string& folder)
{
    std::vector<Step> steps;
    if (twain.enable(false) != TWRC_SUCCESS || twain.processEvent() != MSG_XFERREADY)
        return steps;
    for (int sheet = 0; sheet < 20; ++sheet) {
        Image page;
        const TW_UINT16 rc = transfer(twain, mode, page, folder);
        const TW_UINT16 condition = rc == TWRC_FAILURE ? twain.sourceCondition() : 0;
        if (rc == TWRC_XFERDONE)
            pages.push_back(page);
        TW_UINT16 count = 0xBAD;
        if (twain.endXfer(count) != TWRC_SUCCESS)
            count = 0xBAD;
        steps.push_back({rc, condition, count});
        if (count != 0xFFFF)
            break;
    }
    return steps;
}

} // namespace dsmtest
