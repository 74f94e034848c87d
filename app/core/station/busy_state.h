// What the session is busy with, and the one table that decides, for every way
// in, whether it runs now, waits until the session is idle again, or is
// ignored.
//
//                          idle   acquiring  rotating  confirming  uploading
//   /scan (session work)   run    wait       wait      wait        wait
//   close request (*)      run    wait       wait      wait        wait
//   "Escanear"             run    ignore     ignore    ignore      ignore
//   "Guardar >>"           run    ignore     ignore    ignore      ignore
//   "<<" and ">>"          run    run        ignore    ignore      ignore
//   click on the preview   run    ignore     ignore    ignore      ignore
//   click on the trash     run    ignore     ignore    ignore      ignore
//   TWAIN event            ignore run        ignore    ignore      ignore
//   show timer (Timer1)    run    run        run       run         run
//   tray double-click      run    run        run       run         run
//   "Cancelar" (upload)    ignore ignore     ignore    ignore      run
//
//   (*) the window's close box, the tray's "Cerrar", and the end of an upload
//   that sent every page; the last runs as part of the upload's end, before
//   any work that waited behind the upload.
//
// Waiting work runs in arrival order once the session is idle; a /scan gives
// up after the endpoint's 2-minute limit. The arrows stay usable during a scan
// (they only move through the pages already stored). The check boxes, Timer2
// and the desktop-session notifications touch no session state and always run.
//
// Transitions: idle -> acquiring ("Escanear" with a session open) -> idle (the
// acquisition finished, or the attempt started none); idle -> rotating (click
// on the preview) -> idle; idle -> confirming (click on the trash: the question
// and the deletion) -> idle; idle -> uploading ("Guardar >>") -> idle (every
// page tried). Every other transition is a programming error.
#pragma once

#include "app/core/loop/handler_gate.h"

#include <functional>
#include <optional>

namespace app {

enum class Busy { Idle, Acquiring, Rotating, Confirming, Uploading };

enum class Entry {
    ScanRequest,
    CloseRequest,
    ScanClick,
    SaveClick,
    PageArrow,
    PreviewClick,
    TrashClick,
    TwainEvent,
    ShowTimer,
    TrayDoubleClick,
    CancelClick,
};

enum class Verdict { Run, Wait, Ignore };

// The table above.
Verdict decide(Busy busy, Entry entry);

const char* nameOf(Busy busy);

// The session's busy state. Every state but idle holds the handler gate, so
// work that waits (a /scan, a close) is queued until the session is idle.
class BusyState
{
public:
    explicit BusyState(HandlerGate& gate) : m_gate(gate) {}

    Busy current() const { return m_busy; }
    Verdict decide(Entry entry) const { return app::decide(m_busy, entry); }
    bool allows(Entry entry) const { return decide(entry) == Verdict::Run; }

    // idle -> `busy`; std::logic_error from any other state or to idle.
    void enter(Busy busy);
    // back to idle; std::logic_error when idle already. Work that waited is
    // started from the event loop, after the caller has returned.
    void leave();
    // Told after every transition.
    void setObserver(std::function<void()> observer) { m_observer = std::move(observer); }

    // Leaves `busy` when it goes out of scope, unless it has been left already.
    class Guard
    {
    public:
        Guard(BusyState& state, Busy busy) : m_state(state), m_busy(busy) {}
        ~Guard()
        {
            if (m_state.current() == m_busy)
                m_state.leave();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        BusyState& m_state;
        Busy m_busy;
    };

private:
    void changed() const;

    HandlerGate& m_gate;
    std::function<void()> m_observer;
    Busy m_busy = Busy::Idle;
    std::optional<HandlerGate::Scope> m_hold;
};

} // namespace app
