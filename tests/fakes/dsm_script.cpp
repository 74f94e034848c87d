#include "tests/fakes/dsm_script.h"

#include <cstring>

namespace fakes {

namespace {

// Bytes of the record pData points at, by DAT; 0 when it is not read.
std::size_t recordSize(TW_UINT16 DAT)
{
    switch (DAT) {
    case DAT_CAPABILITY:
        return sizeof(TW_CAPABILITY);
    case DAT_EVENT:
        return sizeof(TW_EVENT);
    case DAT_IDENTITY:
        return sizeof(TW_IDENTITY);
    case DAT_PARENT:
    case DAT_IMAGENATIVEXFER:
        return sizeof(TW_HANDLE);
    case DAT_PENDINGXFERS:
        return sizeof(TW_PENDINGXFERS);
    case DAT_SETUPMEMXFER:
        return sizeof(TW_SETUPMEMXFER);
    case DAT_SETUPFILEXFER:
        return sizeof(TW_SETUPFILEXFER);
    case DAT_STATUS:
        return sizeof(TW_STATUS);
    case DAT_USERINTERFACE:
        return sizeof(TW_USERINTERFACE);
    case DAT_IMAGEINFO:
        return sizeof(TW_IMAGEINFO);
    case DAT_IMAGEMEMXFER:
        return sizeof(TW_IMAGEMEMXFER);
    case DAT_PALETTE8:
        return sizeof(TW_PALETTE8);
    case DAT_ENTRYPOINT:
        return sizeof(TW_ENTRYPOINT);
    case DAT_CALLBACK:
        return sizeof(TW_CALLBACK);
    default:
        return 0;
    }
}

} // namespace

std::vector<Triplet> DsmScript::triplets() const
{
    std::vector<Triplet> out;
    out.reserve(calls.size());
    for (const Call& call : calls)
        out.push_back(call.triplet);
    return out;
}

std::vector<Call> DsmScript::callsOf(Triplet triplet) const
{
    std::vector<Call> out;
    for (const Call& call : calls)
        if (call.triplet == triplet)
            out.push_back(call);
    return out;
}

void DsmScript::clear()
{
    const TW_ENTRYPOINT library = entryPoints;
    *this = DsmScript{};
    entryPoints = library;
}

TW_HANDLE DsmScript::allocate(std::size_t size) const
{
    return entryPoints.DSM_MemAllocate(static_cast<TW_UINT32>(size));
}

TW_UINT16 DsmScript::invokeCallback(TW_UINT32 sourceId, TW_UINT16 notification)
{
    const auto found = callbacks.find(sourceId);
    if (found == callbacks.end() || !found->second.CallBackProc)
        return TWRC_FAILURE;
    TW_IDENTITY source{};
    for (const TW_IDENTITY& listed : sources)
        if (listed.Id == sourceId)
            source = listed;
    TW_IDENTITY app = application;
    auto proc = reinterpret_cast<DSMENTRYPROC>(found->second.CallBackProc);
    return proc(&source, &app, DG_CONTROL, DAT_NULL, notification, nullptr);
}

TW_UINT16 DsmScript::entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 DG, TW_UINT16 DAT,
                           TW_UINT16 MSG, TW_MEMREF data)
{
    Call call;
    call.triplet = Triplet{DG, DAT, MSG};
    if (origin)
        call.origin = *origin;
    if (dest)
        call.dest = *dest;
    call.dataNull = data == nullptr;
    if (data) {
        const std::size_t size = recordSize(DAT);
        call.data.resize(size);
        if (size)
            std::memcpy(call.data.data(), data, size);
        if (DAT == DAT_EVENT) {
            const auto* event = static_cast<const TW_EVENT*>(data);
            if (event->pEvent)
                call.message = *static_cast<const platform::WinMsg*>(event->pEvent);
        }
    }

    // Recorded before answering, so that a request made from inside an answer
    // (a nested call) comes after it.
    const std::size_t at = calls.size();
    calls.push_back(call);

    TW_UINT16 rc = TWRC_FAILURE;
    std::optional<TW_UINT16> intercepted;
    if (intercept)
        intercepted = intercept(call, dest, data);
    if (intercepted) {
        rc = *intercepted;
    } else if (auto found = queued.find(call.triplet);
               found != queued.end() && !found->second.empty()) {
        Step step = std::move(found->second.front());
        found->second.pop_front();
        if (step.fill && data)
            step.fill(data);
        rc = step.rc;
    } else {
        rc = answerByDefault(call.triplet, origin, dest, data);
    }
    if (at < calls.size())
        calls[at].returned = rc;
    return rc;
}

TW_UINT16 DsmScript::answerByDefault(const Triplet& t, TW_IDENTITY* origin, TW_IDENTITY* dest,
                                     TW_MEMREF data)
{
    auto writeSource = [&](std::size_t position) {
        if (data)
            *static_cast<TW_IDENTITY*>(data) = sources[position];
    };
    if (t.DG == DG_CONTROL && t.DAT == DAT_IDENTITY) {
        switch (t.MSG) {
        case MSG_GETFIRST:
            listPosition = 0;
            [[fallthrough]];
        case MSG_GETNEXT:
            if (listPosition >= sources.size())
                return TWRC_ENDOFLIST;
            writeSource(listPosition++);
            return TWRC_SUCCESS;
        case MSG_GETDEFAULT:
            if (defaultSource < 0 || static_cast<std::size_t>(defaultSource) >= sources.size())
                return TWRC_FAILURE;
            writeSource(static_cast<std::size_t>(defaultSource));
            return TWRC_SUCCESS;
        case MSG_OPENDS:
        case MSG_CLOSEDS:
            return TWRC_SUCCESS;
        }
    }
    if (t.DG == DG_CONTROL && t.DAT == DAT_PARENT) {
        if (t.MSG == MSG_OPENDSM && origin) {
            if (twain2)
                origin->SupportedGroups |= DF_DSM2;
            application = *origin;
        }
        return TWRC_SUCCESS;
    }
    if (t == trip::EntryPoint) {
        auto* entry = static_cast<TW_ENTRYPOINT*>(data);
        if (!twain2 || !entry || entry->Size < sizeof(TW_ENTRYPOINT))
            return TWRC_FAILURE;
        *entry = entryPoints;
        entry->Size = sizeof(TW_ENTRYPOINT);
        return TWRC_SUCCESS;
    }
    if (t == trip::RegisterCallback) {
        if (!twain2 || !dest || !data)
            return TWRC_FAILURE;
        callbacks[dest->Id] = *static_cast<const TW_CALLBACK*>(data);
        return TWRC_SUCCESS;
    }
    if (t.DG == DG_CONTROL && t.DAT == DAT_USERINTERFACE)
        return TWRC_SUCCESS;
    if (t.DG == DG_CONTROL && t.DAT == DAT_EVENT && t.MSG == MSG_PROCESSEVENT) {
        if (notifications.empty())
            return TWRC_NOTDSEVENT;
        if (data)
            static_cast<TW_EVENT*>(data)->TWMessage = notifications.front();
        notifications.pop_front();
        return TWRC_DSEVENT;
    }
    if (t.DG == DG_CONTROL && t.DAT == DAT_STATUS && t.MSG == MSG_GET) {
        if (data)
            static_cast<TW_STATUS*>(data)->ConditionCode = conditionCode;
        return TWRC_SUCCESS;
    }
    if (t.DG == DG_CONTROL && t.DAT == DAT_PENDINGXFERS) {
        if (t.MSG == MSG_ENDXFER && pending != 0 && pending != 0xFFFF)
            --pending;
        else if (t.MSG == MSG_RESET)
            pending = 0;
        if (data)
            static_cast<TW_PENDINGXFERS*>(data)->Count = pending;
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

} // namespace fakes
