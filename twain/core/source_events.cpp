#include "twain/core/source_manager.h"

namespace twain {

bool TTwainSource::ProcessEvent(platform::WinMsg* Message)
{
    TW_EVENT event{};
    event.pEvent = Message;
    event.TWMessage = MSG_NULL;
    if (Send(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT)
        return false;
    HandleNotification(event.TWMessage);
    return true;
}

void TTwainSource::HandleNotification(TW_UINT16 Notification)
{
    if (m_transferring) {
        // The window answers between pages and its messages still reach the
        // source: the loop under way goes on, a close request ends it early.
        if (Notification == MSG_CLOSEDSREQ)
            m_closeRequested = true;
        return;
    }
    switch (Notification) {
    case MSG_XFERREADY:
        RunTransferLoop(); // ends in the manager's Reset: this object is gone
        break;
    case MSG_CLOSEDSREQ: {
        TCustomTwainManager* manager = m_manager;
        const int index = Index;
        if (manager->OnAcquireCancelled)
            manager->OnAcquireCancelled(manager, index);
        if (manager->OnAcquireFinished)
            manager->OnAcquireFinished(manager, index, true);
        DisableDS();
        manager->Reset(); // frees this object
        break;
    }
    default: // MSG_CLOSEDSOK, MSG_DEVICEEVENT, MSG_NULL: nothing to do
        break;
    }
}

} // namespace twain
