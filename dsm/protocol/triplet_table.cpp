#include "dsm/protocol/triplet_table.h"

#include <iterator>

namespace dsm {

namespace {

struct Row
{
    Addressee to;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TwainState first; // the states from `first` to `last` take the triplet
    TwainState last;
    bool whileReading; // also taken while a page is being read
};

using S = TwainState;
constexpr Addressee M = Addressee::Manager;
constexpr Addressee D = Addressee::Source;

// The standard's valid states, with allowances applications rely on:
// MSG_DISABLEDS and MSG_RESET of the pending transfers are also taken in
// state 7, after a cancelled page that was not ended first, and the memory
// set-up may be asked for again between strips.
constexpr Row kTable[] = {
    // The manager: its state is the highest of the session (2 when closed).
    {M, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, S::ManagerLoaded, S::ManagerLoaded, false},
    {M, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, S::ManagerOpen, S::ManagerOpen, false},
    {M, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, S::ManagerOpen, S::Transferring, false},
    {M, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, S::ManagerOpen, S::Transferring, false},
    {M, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, S::ManagerOpen, S::Transferring, false},
    {M, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, S::ManagerOpen, S::Transferring, false},
    // Checked against the state of the source it names.
    {M, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, S::SourceOpen, S::SourceOpen, false},
    {M, DG_CONTROL, DAT_STATUS, MSG_GET, S::ManagerLoaded, S::Transferring, true},

    // A source.
    {D, DG_CONTROL, DAT_STATUS, MSG_GET, S::SourceOpen, S::Transferring, true},
    {D, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, S::SourceEnabled, S::Transferring, true},
    {D, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, S::SourceOpen, S::SourceOpen, false},
    {D, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S::SourceEnabled, S::Transferring, false},
    {D, DG_CONTROL, DAT_CAPABILITY, MSG_GET, S::SourceOpen, S::Transferring, false},
    {D, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, S::SourceOpen, S::Transferring, false},
    {D, DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, S::SourceOpen, S::Transferring, false},
    {D, DG_CONTROL, DAT_CAPABILITY, MSG_SET, S::SourceOpen, S::SourceOpen, false},
    {D, DG_CONTROL, DAT_CAPABILITY, MSG_RESET, S::SourceOpen, S::SourceOpen, false},
    {D, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, S::SourceOpen, S::Transferring, false},
    {D, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S::TransferReady, S::Transferring, false},
    {D, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, S::TransferReady, S::Transferring, false},
    {D, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, S::SourceOpen, S::Transferring, false},
    {D, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, S::SourceOpen, S::TransferReady, false},
    {D, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S::SourceOpen, S::TransferReady, false},
    {D, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, S::SourceOpen, S::TransferReady, false},
    {D, DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, S::SourceOpen, S::SourceOpen, false},
    {D, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, S::TransferReady, S::Transferring, false},
    {D, DG_IMAGE, DAT_PALETTE8, MSG_GET, S::SourceOpen, S::Transferring, false},
    {D, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, S::TransferReady, S::TransferReady, false},
    {D, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, S::TransferReady, S::Transferring, false},
    {D, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, S::TransferReady, S::TransferReady, false},
};

} // namespace

Verdict checkTriplet(Addressee to, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TwainState state,
                     bool reading)
{
    for (const Row& row : kTable) {
        if (row.to != to || row.dg != dg || row.dat != dat || row.msg != msg)
            continue;
        if (reading && !row.whileReading)
            return Verdict::OutOfSequence;
        return state >= row.first && state <= row.last ? Verdict::Allowed : Verdict::OutOfSequence;
    }
    return Verdict::Unknown;
}

} // namespace dsm
