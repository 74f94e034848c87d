// The state of one scripted DSM: what it answers and what it received. Shared by
// the fake DSM library and the tests that drive it (see scripted_dsm.h).
#pragma once

#include "platform/system/windows_types.h"
#include "twain/Twain.h"

#include <compare>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace fakes {

struct Triplet
{
    TW_UINT32 DG = 0;
    TW_UINT16 DAT = 0;
    TW_UINT16 MSG = 0;

    friend bool operator==(const Triplet&, const Triplet&) = default;
    friend auto operator<=>(const Triplet&, const Triplet&) = default;
};

// One request as the DSM received it.
struct Call
{
    Triplet triplet;
    std::optional<TW_IDENTITY> origin; // copy of *pOrigin
    std::optional<TW_IDENTITY> dest;   // copy of *pDest; empty for a null pDest
    bool dataNull = true;
    // Copy of the record pData pointed at on arrival, sized by DAT (for DAT_PARENT
    // and DAT_IMAGENATIVEXFER the pointed-at handle); empty when pData was null.
    std::vector<std::uint8_t> data;
    // For DAT_EVENT: the window message pEvent pointed at.
    std::optional<platform::WinMsg> message;
    TW_UINT16 returned = 0;

    // The received record read as T (T must match the DAT's record).
    template <class T> T record() const;
};

// One scripted answer: the return code and what to write into pData first.
struct Step
{
    TW_UINT16 rc = TWRC_SUCCESS;
    std::function<void(TW_MEMREF data)> fill;
};

class DsmScript
{
public:
    // --- answers ---

    // Identities listed by MSG_GETFIRST / MSG_GETNEXT, in order. Ids are given
    // as they are (0 stays 0).
    std::vector<TW_IDENTITY> sources;
    // Position in `sources` answered by MSG_GETDEFAULT; outside: TWRC_FAILURE.
    int defaultSource = 0;
    // Written by DAT_STATUS / MSG_GET.
    TW_UINT16 conditionCode = TWCC_SUCCESS;
    // Notifications for MSG_PROCESSEVENT: each call takes the front one and
    // answers TWRC_DSEVENT with it; an empty queue answers TWRC_NOTDSEVENT.
    std::deque<TW_UINT16> notifications;
    // Images still pending: MSG_ENDXFER lowers it by one (0xFFFF stays) and
    // answers it as Count; MSG_RESET sets it to 0.
    TW_UINT16 pending = 0;
    // Answers for one triplet, taken in order before the defaults.
    std::map<Triplet, std::deque<Step>> queued;
    // Asked first for every request; nullopt falls through to `queued` and the
    // defaults.
    std::function<std::optional<TW_UINT16>(const Call& call, TW_IDENTITY* dest, TW_MEMREF data)>
        intercept;

    // --- a TWAIN 2 DSM ---

    // Answer as one: DF_DSM2 into the application identity at MSG_OPENDSM,
    // the entry points below for DAT_ENTRYPOINT, and MSG_REGISTER_CALLBACK
    // taken for any open source. A TWAIN 1 DSM (the default) fails both.
    bool twain2 = false;
    // The library's DSM_Entry and memory functions, which count their calls.
    // The memory is the platform's global memory (platform::globalAlloc).
    TW_ENTRYPOINT entryPoints{};
    int allocations = 0, frees = 0, locks = 0, unlocks = 0;
    // Allocates with the DSM's own memory function, as a source would.
    TW_HANDLE allocate(std::size_t size) const;
    // The callbacks registered, by source Id.
    std::map<TW_UINT32, TW_CALLBACK> callbacks;
    // What a source's DG_CONTROL / DAT_NULL / Notification makes the DSM do:
    // calls the callback registered for that source (from any thread), with
    // the source as origin and the application as destination. TWRC_FAILURE
    // when none is registered.
    TW_UINT16 invokeCallback(TW_UINT32 sourceId, TW_UINT16 notification);

    void queue(Triplet triplet, Step step) { queued[triplet].push_back(std::move(step)); }
    void queue(Triplet triplet, TW_UINT16 rc) { queue(triplet, Step{rc, {}}); }

    // --- record ---
    std::vector<Call> calls;

    // Triplets received, in order.
    std::vector<Triplet> triplets() const;
    // Calls of one triplet.
    std::vector<Call> callsOf(Triplet triplet) const;

    // Back to an empty script and record.
    void clear();

    // The DSM's own entry, called by the exported DSM_Entry.
    TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 DG, TW_UINT16 DAT,
                    TW_UINT16 MSG, TW_MEMREF data);

private:
    TW_UINT16 answerByDefault(const Triplet& t, TW_IDENTITY* origin, TW_IDENTITY* dest,
                              TW_MEMREF data);
    std::size_t listPosition = 0;
    // The application identity as MSG_OPENDSM left it.
    TW_IDENTITY application{};
};

template <class T> T Call::record() const
{
    T value{};
    if (data.size() >= sizeof(T))
        std::memcpy(&value, data.data(), sizeof(T));
    return value;
}

// Handy triplets.
namespace trip {
constexpr Triplet OpenDSM{DG_CONTROL, DAT_PARENT, MSG_OPENDSM};
constexpr Triplet CloseDSM{DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM};
constexpr Triplet GetFirst{DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST};
constexpr Triplet GetNext{DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT};
constexpr Triplet GetDefault{DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT};
constexpr Triplet OpenDS{DG_CONTROL, DAT_IDENTITY, MSG_OPENDS};
constexpr Triplet CloseDS{DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS};
constexpr Triplet EnableDS{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS};
constexpr Triplet DisableDS{DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS};
constexpr Triplet ProcessEvent{DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT};
constexpr Triplet Status{DG_CONTROL, DAT_STATUS, MSG_GET};
constexpr Triplet CapGet{DG_CONTROL, DAT_CAPABILITY, MSG_GET};
constexpr Triplet CapGetCurrent{DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT};
constexpr Triplet CapGetDefault{DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT};
constexpr Triplet CapReset{DG_CONTROL, DAT_CAPABILITY, MSG_RESET};
constexpr Triplet NativeXfer{DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET};
constexpr Triplet SetupFileXfer{DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET};
constexpr Triplet FileXfer{DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET};
constexpr Triplet ImageInfo{DG_IMAGE, DAT_IMAGEINFO, MSG_GET};
constexpr Triplet SetupMemXfer{DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET};
constexpr Triplet Palette8{DG_IMAGE, DAT_PALETTE8, MSG_GET};
constexpr Triplet MemXfer{DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET};
constexpr Triplet EndXfer{DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER};
constexpr Triplet ResetXfers{DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET};
constexpr Triplet EntryPoint{DG_CONTROL, DAT_ENTRYPOINT, MSG_GET};
constexpr Triplet RegisterCallback{DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK};
} // namespace trip

} // namespace fakes
