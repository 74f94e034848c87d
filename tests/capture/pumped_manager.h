// A TWAIN manager without a window, for the core's capture tests: the test
// plays the window host and offers the enabled source a message on each tick
// of the event timer, as the hook does; the chooser answers from the test.
#pragma once

#include "twain/core/source_manager.h"

#include <memory>

namespace capture_test {

class PumpedManager : public twain::TCustomTwainManager
{
public:
    explicit PumpedManager(std::shared_ptr<const platform::SystemFolders> folders)
        : TCustomTwainManager(DeferInitialize{})
    {
        SetFolderProvider(std::move(folders));
        Initialize();
    }
    ~PumpedManager() override { FinalizeOnce(); }

    void StartEventTimer() override { timerRunning = true; }
    void StopEventTimer() override { timerRunning = false; }
    std::int32_t RunSourceChooser() override
    {
        ++chooserRuns;
        return chooserAnswer;
    }
    void* SourceUIParent() override { return nullptr; }
    void DoTransferProgress(twain::TTwainSource*, int, TW_HANDLE, int, int) override {}

    // One tick of the event timer: a message offered to each open, enabled
    // source until one takes it. True when one did.
    bool tick()
    {
        platform::WinMsg message{};
        for (std::int32_t i = 0; i < SourceCount(); ++i) {
            twain::TTwainSource* source = SourceAt(i);
            // A source that takes the message may have reset the manager.
            if (source && source->IsOpen() && source->IsEnabled() && source->ProcessEvent(&message))
                return true;
        }
        return false;
    }

    bool timerRunning = false;
    std::int32_t chooserAnswer = -1;
    int chooserRuns = 0;
};

} // namespace capture_test
