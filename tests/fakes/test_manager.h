// A TCustomTwainManager for tests: supplies the window-dependent slots and keeps
// one journal of slot calls, events and (once attached to a DsmScript) the
// triplets the DSM received, in the order they happened.
#pragma once

#include "tests/fakes/scripted_dsm.h"
#include "twain/core/source_manager.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// "OPENDSM", "GETFIRST", "ENDXFER", ...; DG/DAT/MSG in hex for anything else.
std::string tripletName(const Triplet& triplet);

class TestManager : public twain::TCustomTwainManager
{
public:
    explicit TestManager(std::shared_ptr<const platform::SystemFolders> folders)
        : TCustomTwainManager(DeferInitialize{})
    {
        SetFolderProvider(std::move(folders));
        Initialize();
        OnSourceDisabled = [this](TCustomTwainManager*, int index) {
            note("OnSourceDisabled " + std::to_string(index));
        };
        OnAcquireCancelled = [this](TCustomTwainManager*, int index) {
            note("OnAcquireCancelled " + std::to_string(index));
        };
        OnAcquireFinished = [this](TCustomTwainManager*, int index, bool cancelled) {
            note("OnAcquireFinished " + std::to_string(index) + (cancelled ? " cancelled" : ""));
        };
    }
    ~TestManager() override { FinalizeOnce(); }

    // Adds every triplet that `script` receives to the journal, by name.
    void attach(DsmScript& script)
    {
        script.intercept = [this](const Call& call, TW_IDENTITY*, TW_MEMREF) {
            note(tripletName(call.triplet));
            return std::optional<TW_UINT16>();
        };
    }

    void note(std::string entry) { journal.push_back(std::move(entry)); }

    void Initialize() override
    {
        TCustomTwainManager::Initialize();
        note("Initialize");
    }
    void Finalize() override
    {
        note("Finalize");
        TCustomTwainManager::Finalize();
    }
    void StartEventTimer() override { note("StartEventTimer"); }
    void StopEventTimer() override { note("StopEventTimer"); }
    std::int32_t RunSourceChooser() override
    {
        note("RunSourceChooser");
        return chooserAnswer;
    }
    void* SourceUIParent() override { return uiParent; }
    void DoImageAcquired(TCustomTwainManager* sender, int index, twain::HBITMAP image,
                         bool& cancel) override
    {
        std::unique_ptr<twain::DisplayBitmap> owned(image);
        note("DoImageAcquired " + std::to_string(index));
        if (onImage)
            onImage(sender, index, *owned, cancel);
        images.push_back(std::move(*owned));
    }
    void DoTransferProgress(twain::TTwainSource*, int index, TW_HANDLE, int rowsDone,
                            int lastRow) override
    {
        progress.push_back({index, rowsDone, lastRow});
    }

    void KeepResponsive() override
    {
        ++keepResponsiveCalls;
        if (onKeepResponsive)
            onKeepResponsive();
    }

    using TCustomTwainManager::SetWindowHandle;

    int keepResponsiveCalls = 0;
    std::function<void()> onKeepResponsive;

    std::vector<std::string> journal;
    std::int32_t chooserAnswer = -1;
    void* uiParent = reinterpret_cast<void*>(0x5150);
    std::function<void(TCustomTwainManager*, int, const twain::DisplayBitmap&, bool&)> onImage;
    std::vector<twain::DisplayBitmap> images;
    struct Progress
    {
        int index, rowsDone, lastRow;
    };
    std::vector<Progress> progress;
};

inline std::string tripletName(const Triplet& t)
{
    static const std::pair<Triplet, const char*> names[] = {
        {trip::OpenDSM, "OPENDSM"},
        {trip::CloseDSM, "CLOSEDSM"},
        {trip::GetFirst, "GETFIRST"},
        {trip::GetNext, "GETNEXT"},
        {trip::GetDefault, "GETDEFAULT"},
        {trip::OpenDS, "OPENDS"},
        {trip::CloseDS, "CLOSEDS"},
        {trip::EnableDS, "ENABLEDS"},
        {trip::DisableDS, "DISABLEDS"},
        {trip::ProcessEvent, "PROCESSEVENT"},
        {trip::Status, "STATUS"},
        {trip::CapGet, "CAP GET"},
        {trip::CapGetCurrent, "CAP GETCURRENT"},
        {trip::CapGetDefault, "CAP GETDEFAULT"},
        {trip::CapReset, "CAP RESET"},
        {trip::NativeXfer, "IMAGENATIVEXFER"},
        {trip::SetupFileXfer, "SETUPFILEXFER"},
        {trip::FileXfer, "IMAGEFILEXFER"},
        {trip::ImageInfo, "IMAGEINFO"},
        {trip::SetupMemXfer, "SETUPMEMXFER"},
        {trip::Palette8, "PALETTE8"},
        {trip::MemXfer, "IMAGEMEMXFER"},
        {trip::EndXfer, "ENDXFER"},
        {trip::ResetXfers, "RESET"},
        {trip::EntryPoint, "ENTRYPOINT"},
        {trip::RegisterCallback, "REGISTER_CALLBACK"},
    };
    for (const auto& [triplet, name] : names)
        if (triplet == t)
            return name;
    char text[48];
    std::snprintf(text, sizeof text, "%x/%x/%x", static_cast<unsigned>(t.DG),
                  static_cast<unsigned>(t.DAT), static_cast<unsigned>(t.MSG));
    return text;
}

} // namespace fakes
