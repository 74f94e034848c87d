// A data source over the scripted scan device, driven through a manager in
// this process with the triplets an application sends.
#pragma once

#include "dsm/manager/source_manager.h"
#include "tests/dsm/dsm_harness.h"
#include "tests/scan_device/scripted_device.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dsmtest {

class ScriptedSource
{
public:
    static constexpr const char* kDevice = "scripted:0";

    // One office scanner playing `script`, with `choices` kept for it in a
    // sources.ini of its own; `ui` gives the windows (none by default).
    ScriptedSource(scripted::Script script, const dsm::ScanChoices& choices,
                   dsm::SheetFeed::UiProvider ui = {});
    ~ScriptedSource();

    Twain& twain() { return *m_twain; }
    scripted::Log& log() { return *m_log; }
    const std::string& folder() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::shared_ptr<scripted::Log> m_log = std::make_shared<scripted::Log>();
    std::unique_ptr<dsm::SourceManager> m_manager;
    std::unique_ptr<Twain> m_twain;
};

enum class Mode {
    Native,
    Memory,
    File,
};

inline void PrintTo(Mode mode, std::ostream* os)
{
    *os << (mode == Mode::Native ? "native" : mode == Mode::Memory ? "memory" : "file");
}

// One page in `mode`.
TW_UINT16 transfer(Twain& twain, Mode mode, Image& page, const std::string& folder);

struct Step
{
    TW_UINT16 rc;
    TW_UINT16 condition;  // when rc is TWRC_FAILURE
    TW_UINT16 countAfter; // MSG_ENDXFER's count
    bool operator==(const Step&) const = default;
};

// Enables without the window and takes pages until the count is 0; the
// pages that arrived go to `pages`.
std::vector<Step> scanBatch(Twain& twain, Mode mode, std::vector<Image>& pages,
                            const std::string& folder);

} // namespace dsmtest
