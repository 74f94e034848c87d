// One open, enabled source of the scripted DSM, ready for MSG_XFERREADY, and
// the journal of what happened from the first image request on.
#pragma once

#include "platform/system/global_memory.h"
#include "tests/fakes/locked_block.h"
#include "tests/fakes/scripted_dsm.h"
#include "tests/fakes/test_manager.h"
#include "twain/core/source_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Keeps a copy of the bitmap the layer fills, as it is at each progress report.
class CapturingManager : public fakes::TestManager
{
public:
    using fakes::TestManager::TestManager;

    void DoTransferProgress(twain::TTwainSource* source, int index, TW_HANDLE bitmap, int rowsDone,
                            int lastRow) override
    {
        const fakes::LockedBlock block(bitmap);
        filling.assign(block.bytes(), block.bytes() + block.size());
        fakes::TestManager::DoTransferProgress(source, index, bitmap, rowsDone, lastRow);
        if (throwOnProgress)
            throw std::runtime_error("progress failed");
    }

    std::vector<std::uint8_t> filling;
    bool throwOnProgress = false;
};

class Acquisition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        script().sources = {fakes::sourceIdentity(7, "Flatbed")};
        ASSERT_TRUE(manager.LoadDSM());
        manager.SetOpenDSM(true);
        source = manager.SourceAt(0);
        ASSERT_NE(source, nullptr);
        source->SetOpenDS(true);
        source->SetEnableDS(true);
        ASSERT_TRUE(source->IsEnabled());
        manager.OnAcquireFailed = [this](twain::TCustomTwainManager*, int index, TW_UINT16 rc,
                                         TW_UINT16 condition) {
            manager.note("OnAcquireFailed " + std::to_string(index) + " " + std::to_string(rc) +
                         " " + std::to_string(condition));
        };
        manager.attach(script());
        manager.journal.clear();
        script().calls.clear();
    }

    fakes::DsmScript& script() { return dsm.script(); }

    // The source answers the next message with MSG_XFERREADY; the loop runs
    // and ends in the manager's reset, which frees the source object.
    void transfer()
    {
        script().notifications = {MSG_XFERREADY};
        platform::WinMsg message{};
        twain::TTwainSource* running = source;
        source = nullptr;
        EXPECT_TRUE(running->ProcessEvent(&message));
    }

    // The journal from the first image request to the CLOSEDS of the reset,
    // triplets and events only.
    std::vector<std::string> sequence() const
    {
        std::vector<std::string> out;
        bool started = false;
        for (const std::string& entry : manager.journal) {
            if (entry == "PROCESSEVENT") {
                started = true;
                continue;
            }
            if (!started || entry == "Initialize" || entry == "Finalize" ||
                entry == "StartEventTimer" || entry == "StopEventTimer")
                continue;
            out.push_back(entry);
            if (entry == "CLOSEDS")
                break;
        }
        return out;
    }

    fakes::ScriptedDsm dsm;
    CapturingManager manager{dsm.folders()};
    twain::TTwainSource* source = nullptr;
};

using fakes::globalCopy;

// A native transfer answering TWRC_XFERDONE with a copy of `dib`.
inline fakes::Step nativeImage(std::vector<std::uint8_t> dib)
{
    return fakes::Step{TWRC_XFERDONE, [dib = std::move(dib)](TW_MEMREF data) {
                           *static_cast<TW_HANDLE*>(data) = globalCopy(dib);
                       }};
}

// A capability answer: a one-value TWTY_UINT16 enumeration.
inline fakes::Step enumerationOf(TW_UINT16 value)
{
    return fakes::Step{TWRC_SUCCESS, [value](TW_MEMREF data) {
                           constexpr std::size_t head = offsetof(TW_ENUMERATION, ItemList);
                           void* block = platform::globalAlloc(head + 2);
                           TW_ENUMERATION e{};
                           e.ItemType = TWTY_UINT16;
                           e.NumItems = 1;
                           const fakes::LockedBlock bytes(block);
                           std::memcpy(bytes.bytes(), &e, head);
                           std::memcpy(bytes.bytes() + head, &value, 2);
                           auto* capability = static_cast<TW_CAPABILITY*>(data);
                           capability->ConType = TWON_ENUMERATION;
                           capability->hContainer = block;
                       }};
}

} // namespace testing_support
