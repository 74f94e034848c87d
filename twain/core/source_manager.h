// The TWAIN client library without a window: the source manager, which loads and
// opens the data source manager (DSM) and lists the sources, and the source
// objects, which open, enable and drive one data source each.
//
// TWAIN failures never throw: operations answer booleans, indexes, codes or a
// TCapabilityResult. An exception thrown by an application's event handler passes
// up unchanged. Everything runs on one thread.
#pragma once

#include "platform/system/library_loader.h"
#include "platform/system/system_folders.h"
#include "platform/system/windows_types.h"
#include "twain/Twain.h"
#include "twain/core/dib_page.h"
#include "twain/core/display_bitmap.h"
#include "twain/core/dsm_search.h"
#include "twain/core/pointer_list.h"
#include "twain/core/twain_identity.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace twain {

class TCustomTwainManager;
class TTwainSource;

// Transfer modes of a source (TTwainSource::TransferMode).
constexpr std::uint8_t kTransferFile = 0;
constexpr std::uint8_t kTransferNative = 1;
constexpr std::uint8_t kTransferMemory = 2;

// Answer of every capability operation.
enum TCapabilityResult : int {
    crSuccess = 0,
    crUnsupported = 1,      // TWCC_CAPUNSUPPORTED, or items of the wrong type
    crBadOperation = 2,     // TWCC_CAPBADOPERATION and every unlisted condition code
    crDependencyError = 3,  // TWCC_CAPSEQERROR
    crLowMemory = 4,        // TWCC_LOWMEMORY
    crInvalidState = 5,     // TWCC_SEQERROR, or the source is not open (nothing sent)
    crInvalidContainer = 6, // not an enumeration, or a malformed container
};

// Capability request modes.
enum TRetrieveCap : int {
    rcGet = 0,        // MSG_GET
    rcGetCurrent = 1, // MSG_GETCURRENT
    rcGetDefault = 2, // MSG_GETDEFAULT
    rcReset = 3,      // MSG_RESET
};

// Units as ReadUnits answers them: TWUN_INCHES 0 ... TWUN_PIXELS 5, anything else 6.
constexpr int kUnknownUnit = 6;
// Pixel flavours as ReadPixelFlavor answers them: chocolate 0, vanilla 1, anything else 2.
constexpr int kUnknownFlavor = 2;

// A set of small numbers 0 to 7; the capability readers only add to it.
using TValueSet = std::bitset<8>;

// The item texts of an enumeration, in ItemList order.
using TGetCapabilityList = std::vector<std::string>;

// Events: handlers bound to an object, skipped while empty.
using TSourceNotify = std::function<void(TCustomTwainManager* Sender, int Index)>;
using TFileTransferDone = std::function<void(TTwainSource* Sender, int Index, TW_STR255& FileName,
                                             std::uint8_t Format, bool& Cancel)>;
using TAcquireFailed = std::function<void(TCustomTwainManager* Sender, int Index,
                                          TW_UINT16 ReturnCode, TW_UINT16 ConditionCode)>;
using TAcquireFinished =
    std::function<void(TCustomTwainManager* Sender, int Index, bool Cancelled)>;
// Image is the page's display bitmap, valid only while the handler runs; a
// handler that keeps the page moves its pixels out instead of copying them.
using TBitmapAcquired =
    std::function<void(TCustomTwainManager* Sender, int Index, DisplayBitmap& Image, bool& Cancel)>;
// Page is the DIB as the source delivered it; a handler that keeps the page
// moves it out, otherwise it is freed right after the handler.
using TDibAcquired =
    std::function<void(TCustomTwainManager* Sender, int Index, DibPage& Page, bool& Cancel)>;

// Thrown by the window-dependent slots of a plain TCustomTwainManager.
class EAbstractError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// One data source that the manager listed. Made and freed by the manager only;
// every source object becomes invalid at the manager's next ClearSources,
// CloseDSM, UnloadDSM or Reset, the one that caused a Reset included.
class TTwainSource : public TTwainIdentity
{
public:
    // Application identity defaults (the listing overwrites them), TransferMode
    // from the manager's DefaultTransferMode, ShowUI and ModalUI true, closed.
    explicit TTwainSource(TCustomTwainManager* Manager);
    // Runs CloseDS (nothing is sent for a closed source). The manager closes each
    // source before freeing it, so that handler exceptions reach its caller.
    ~TTwainSource();

    TTwainSource(const TTwainSource&) = delete;
    TTwainSource& operator=(const TTwainSource&) = delete;

    // Position in the manager's list; the Index of every event this source raises.
    int Index = 0;
    // kTransferFile, kTransferNative or kTransferMemory.
    std::uint8_t TransferMode = kTransferNative;
    bool ShowUI = true;
    bool ModalUI = true;

    bool IsEnabled() const { return m_isEnabled; }
    bool IsOpen() const { return m_isOpen; }
    TCustomTwainManager* Manager() const { return m_manager; }

    // --- open, enable, events (data_source.cpp) ---

    // OpenDS for true, CloseDS for false, only when Value differs from IsOpen.
    void SetOpenDS(bool Value);
    // Only on an open source whose IsEnabled differs: EnableDS(ShowUI, ModalUI) or
    // DisableDS.
    void SetEnableDS(bool Value);
    // MSG_OPENDS; raises the manager's OpenSourceCount on success.
    bool OpenDS();
    // DisableDS, then MSG_CLOSEDS (lowers OpenSourceCount on success); closed
    // whatever the answer, and also when a handler throws (the error goes on
    // after MSG_CLOSEDS). True when MSG_CLOSEDS succeeded or nothing was open.
    bool CloseDS();
    // StartEventTimer, then MSG_ENABLEDS with ShowUI/ModalUI as 0xFFFF or 0 and the
    // manager's SourceUIParent; TWRC_CHECKSTATUS counts as success.
    bool EnableDS(bool ShowUI, bool ModalUI);
    // MSG_DISABLEDS when open and enabled; always clears IsEnabled and calls
    // StopEventTimer, then raises OnSourceDisabled when MSG_DISABLEDS succeeded.
    bool DisableDS();
    // Offers one window message; true when it was the source's (TWRC_DSEVENT).
    // Its notification then goes to HandleNotification.
    bool ProcessEvent(platform::WinMsg* Message);
    // A notification of the source, from MSG_PROCESSEVENT or from a TWAIN 2
    // DSM's callback. MSG_XFERREADY runs the transfer loop and MSG_CLOSEDSREQ
    // ends the acquisition as cancelled; both end in the manager's Reset, which
    // frees this object. While the transfer loop runs (the window host keeps
    // the window answering between pages), a second MSG_XFERREADY is ignored
    // and MSG_CLOSEDSREQ drops the pages still pending.
    void HandleNotification(TW_UINT16 Notification);
    // The transfer loop is running.
    bool IsTransferring() const { return m_transferring; }
    // DAT_STATUS; 0 on a closed source (nothing sent), TWCC_BUMMER when the
    // request itself fails.
    TW_UINT16 GetConditionCode();

    // --- capabilities (data_source.cpp) ---

    // On crSuccess Container is the source's container (the caller frees it with
    // the manager's MemFree) and ConType its kind.
    TCapabilityResult QueryCapability(TW_UINT16 Cap, int Mode, TW_HANDLE& Container,
                                      TW_UINT16& ConType);
    // Reads a TWON_ENUMERATION and frees it. A container whose items do not fit
    // in its memory block answers crInvalidContainer.
    TCapabilityResult ReadEnumeration(TW_UINT16 Cap, int Mode, TW_UINT16& ItemType,
                                      TW_UINT32& CurrentIndex, TW_UINT32& DefaultIndex,
                                      TGetCapabilityList& List);
    // ICAP_UNITS. Adds every listed unit (mapped, 0 to 6) to Supported; Value is the
    // item at DefaultIndex for rcGetDefault, else at CurrentIndex. Items other than
    // TWTY_UINT16 answer crUnsupported; an index outside the list crInvalidContainer.
    TCapabilityResult ReadUnits(int Mode, TValueSet& Supported, int& Value);
    // ICAP_PIXELFLAVOR, as ReadUnits (values 0 to 2).
    TCapabilityResult ReadPixelFlavor(int Mode, TValueSet& Supported, int& Value);

    // MSG_SET with a TW_ONEVALUE of ItemType whose item is the low bytes of
    // Item (a TW_FIX32 as its 32 bits). The source may take a value near it:
    // read the current one to learn which.
    TCapabilityResult SetCapability(TW_UINT16 Cap, TW_UINT16 ItemType, TW_UINT32 Item);
    // The values of a capability as numbers (TW_FIX32 as their value, TW_BOOL
    // 0 or 1): every item of an enumeration, the one value, the steps of a
    // range (at most kMaxRangeValues of them, evenly spread), or an array's
    // items; Current is the current item where the container says one. Items
    // of text or frame types answer crUnsupported.
    static constexpr std::size_t kMaxRangeValues = 512;
    TCapabilityResult ReadValues(TW_UINT16 Cap, int Mode, std::vector<double>& Values,
                                 double& Current);

    // Decimal text of one item of ItemType; Item holds TwainItemSize(ItemType) bytes.
    static std::string ItemText(TW_UINT16 ItemType, const std::uint8_t* Item);
    static int UnitsOf(int Value);
    static int PixelFlavorOf(int Value);

    // --- transfers (transfer.cpp, memory_transfer.cpp, file_transfer.cpp) ---

    // Runs on MSG_XFERREADY: fetches every page in TransferMode, acknowledges each
    // with MSG_ENDXFER, disables the source, raises OnAcquireFinished and calls the
    // manager's Reset, after which this object is gone.
    void RunTransferLoop();
    // Turns a native transfer's DIB (a platform global memory block) into a
    // display bitmap, hands it to the manager's DoImageAcquired and frees the
    // DIB; with OnDibAcquired set, hands it there undrawn instead.
    void DeliverNativeImage(TW_HANDLE Dib, bool& Cancel);
    // Colour-table entries of a DIB from its first bytes (core or full header).
    static std::uint32_t DibColorCount(std::span<const std::uint8_t> Header);

    // Memory mode. The bitmap being filled is a DIB in one platform global memory
    // block (BITMAPINFOHEADER, colour table, bottom-up rows), the same form as a
    // native transfer's DIB.
    // DAT_IMAGEINFO, DAT_SETUPMEMXFER, header and colour table; on TWRC_SUCCESS
    // Bitmap is the new DIB and PixelType the image's.
    TW_UINT16 PrepareMemoryBitmap(TW_HANDLE& Bitmap, TW_INT16& PixelType);
    // Fills Bitmap from DAT_IMAGEMEMXFER strips; frees it unless the answer is
    // TWRC_XFERDONE.
    TW_UINT16 ReceiveMemoryStrips(TW_HANDLE Bitmap, TW_INT16 PixelType);
    // Hands a completed memory bitmap to DoImageAcquired.
    void DeliverMemoryImage(TW_HANDLE Bitmap, bool& Cancel);

    // File mode: OnFileTransferDone with this object as Sender.
    void DeliverFileImage(const TW_STR255& FileName, TW_UINT16 Format, bool& Cancel);
    // TWFF_TIFF 0 ... TWFF_EXIF 9 as they are, anything else 10.
    static std::uint8_t FileFormatOf(TW_UINT16 Format);

private:
    // The DSM call with this source as destination.
    TW_UINT16 Send(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
    // What the source's condition code says a failed capability request met.
    TCapabilityResult CapabilityFailure();
    TCapabilityResult ReadMappedEnumeration(TW_UINT16 Cap, int Mode, int (*Map)(int),
                                            TValueSet& Supported, int& Value);

    friend class TCustomTwainManager;

    bool m_isEnabled = false;
    bool m_isOpen = false;
    // The manager's count of MSG_ENABLEDS requests at this source's enable.
    std::uint32_t m_enabledAt = 0;
    bool m_transferring = false;
    // MSG_CLOSEDSREQ came while the transfer loop ran.
    bool m_closeRequested = false;
    TCustomTwainManager* m_manager;
};

// The application's handle on TWAIN. The window-dependent slots (timer, chooser,
// parent window, image events) are supplied by a subclass; on a plain
// TCustomTwainManager they throw EAbstractError.
class TCustomTwainManager
{
public:
    // ChosenIndex -1, then Initialize.
    TCustomTwainManager();
    // Finalize: closes and frees the sources, closes the DSM, frees the library.
    virtual ~TCustomTwainManager();

    TCustomTwainManager(const TCustomTwainManager&) = delete;
    TCustomTwainManager& operator=(const TCustomTwainManager&) = delete;

    // --- events, raised by the source objects ---
    TSourceNotify OnSourceDisabled;
    TSourceNotify OnAcquireCancelled;
    TSourceNotify OnFileTransferSetup;
    TFileTransferDone OnFileTransferDone;
    TAcquireFailed OnAcquireFailed;
    TAcquireFinished OnAcquireFinished;
    // Each page as a display bitmap, for applications without a window
    // toolkit. When set, DoImageAcquired delivers the page here, in every
    // manager, instead of its window host's own image event.
    TBitmapAcquired OnBitmapAcquired;
    // Each native or memory page still as its DIB, for an application that
    // draws its pages itself, off its window's thread. When set, those pages
    // go here instead and are never drawn into a display bitmap.
    TDibAcquired OnDibAcquired;

    // Hands back, from any thread, the pixel storage of a page the application
    // is done with: the next native page of the acquisition is drawn into it
    // instead of into fresh memory. One is kept, and let go by Reset, which
    // ends every acquisition.
    void ReturnPagePixels(std::vector<std::uint32_t>&& Pixels);

    // --- the DSM library and its state ---

    // Every place the DSM is looked for, as full paths in the order of
    // DSMSearchOrder() (a folder the platform does not report is left out).
    struct TDSMPlace
    {
        std::string path;
        bool twain2 = false;
    };
    std::vector<TDSMPlace> DSMPlaces() const;
    // The folder (with a trailing separator) of the first place that holds a
    // library this process can load; empty when none does.
    std::string FindDSMFolder() const;
    // Loads the first place that holds a library this process can load and
    // that has the DSM's entry (ordinal 1, else DSM_Entry); a TWAIN 2 DSM
    // makes the application identity declare DF_APP2.
    bool LoadDSM();
    // SetOpenDSM(false), frees the library; always clears IsDSMLoaded and calls
    // StopEventTimer. True when freed or nothing was loaded.
    bool UnloadDSM();
    void SetLoadDSM(bool Value);
    // MSG_OPENDSM with a pointer to WindowHandle. A DSM that answers DF_DSM2
    // in the application identity is asked for its entry points
    // (DAT_ENTRYPOINT), and its memory functions free what sources hand over.
    bool OpenDSM();
    // ClearSources, then MSG_CLOSEDSM unless SkipCall.
    bool CloseDSM(bool SkipCall);
    void SetOpenDSM(bool Value);
    // The open DSM answered as a TWAIN 2 DSM (DF_DSM2).
    bool IsTWAIN2DSM() const { return m_isTwain2Dsm; }
    // Its entry points took (all four memory functions given).
    bool HasDSMMemoryFunctions() const;

    // Memory a source handed over (capability containers, native DIBs): with
    // the DSM's memory functions when it gave them, the system's otherwise.
    TW_MEMREF MemLock(TW_HANDLE Handle);
    void MemUnlock(TW_HANDLE Handle);
    void MemFree(TW_HANDLE Handle);

    // --- sources ---

    // Lists the sources in the DSM's order, at most TPointerList::kReachable.
    bool ListSources();
    // Closes and frees every source object, in list order.
    void ClearSources();
    // 0 unless loaded and open; lists first when not listed.
    std::int32_t SourceCount();
    // The source at Index; -1 the DSM's default source; nullptr otherwise.
    TTwainSource* SourceAt(std::int32_t Index);
    // The list index of the DSM's default source; 0 when it cannot be asked.
    std::int32_t DefaultSourceIndex();
    // First index whose identity equals Identity over all 156 bytes, else -1.
    std::int32_t IndexOfIdentity(const TW_IDENTITY& Identity);
    // RunSourceChooser into ChosenIndex; -1 without asking unless loaded and open.
    std::int32_t ChooseSource();
    std::int32_t ChosenIndex() const { return m_chosenIndex; }
    void SetChosenIndex(std::int32_t Value) { m_chosenIndex = Value; }
    // The source at ChosenIndex, or nullptr (-1 is not the default source here).
    TTwainSource* ChosenSource();
    // Finalize, Initialize, LoadDSM and then SetOpenDSM(true). Keeps ChosenIndex,
    // the events and the folder provider; frees every source object. When a
    // handler throws during the teardown, the manager is still rebuilt and
    // reopened before the error goes on (likewise ClearSources, CloseDSM and
    // UnloadDSM finish their work first).
    void Reset();

    // --- state ---
    std::int32_t OpenSourceCount() const { return m_openSourceCount; }
    bool IsDSMLoaded() const { return m_isDSMLoaded; }
    bool IsDSMOpen() const { return m_isDSMOpen; }
    bool IsListed() const { return m_isListed; }
    std::uint8_t DefaultTransferMode() const { return m_defaultTransferMode; }
    platform::LibraryHandle LibraryHandle() const { return m_libraryHandle; }
    void* WindowHandle() const { return m_windowHandle; }
    const TPointerList* Sources() const { return m_sources.get(); }
    TTwainIdentity* AppIdentity() const { return m_appIdentity.get(); }
    // The application identity record: pOrigin of every request.
    TW_IDENTITY* AppIdentityRecord() const { return m_appIdentityRecord; }

    // The one call into the DSM, with the application identity as origin;
    // TWRC_FAILURE while no library is loaded.
    TW_UINT16 DSMEntry(TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                       TW_MEMREF Data);

    // Where the DSM is looked for; the machine's folders unless replaced.
    void SetFolderProvider(std::shared_ptr<const platform::SystemFolders> Folders);

    // --- virtual slots, in slot order ---

    // Makes the empty list and the application identity, sets the defaults.
    virtual void Initialize();
    // Unloads the DSM, frees the application identity and the list.
    virtual void Finalize();
    virtual void StartEventTimer();
    virtual void StopEventTimer();
    // The chosen list index or -1.
    virtual std::int32_t RunSourceChooser();
    // The parent window for a source's own user interface.
    virtual void* SourceUIParent();
    // Takes ownership of Image. Here: OnBitmapAcquired, when set.
    virtual void DoImageAcquired(TCustomTwainManager* Sender, int Index, HBITMAP Image,
                                 bool& Cancel);
    // After each complete row of a memory transfer; Bitmap is the DIB being filled,
    // LastRow the image height minus 1.
    virtual void DoTransferProgress(TTwainSource* Source, int Index, TW_HANDLE Bitmap, int RowsDone,
                                    int LastRow);

    // --- what a window host adds; nothing here ---

    // Between two pages of the transfer loop: a window host lets its window
    // answer (paint, keep its place, queue a close) instead of leaving it
    // frozen for a whole feeder batch.
    virtual void KeepResponsive() {}
    // Around MSG_ENABLEDS, which may make the source's own windows: a window
    // host sets what those windows inherit from the thread, and answers what
    // to restore.
    virtual std::uintptr_t EnterSourceWindows() { return 0; }
    virtual void LeaveSourceWindows(std::uintptr_t /*Previous*/) {}
    // A TWAIN 2 DSM's callback brought Notification for the source with
    // SourceId, on any thread. Here it is queued for
    // DeliverSourceNotifications; a window host also wakes its window, which
    // delivers it on the application's thread.
    virtual void QueueSourceNotification(TW_UINT32 SourceId, std::uint32_t Enabling,
                                         TW_UINT16 Notification);

    // Hands each queued notification to its source (on the application's
    // thread): only to the source with that Id that is still open and enabled
    // since the same MSG_ENABLEDS, so a late one never reaches a later scan.
    void DeliverSourceNotifications();
    // The same for one notification.
    void DeliverSourceNotification(TW_UINT32 SourceId, std::uint32_t Enabling,
                                   TW_UINT16 Notification);

protected:
    // C++ does not reach an override from a base constructor or destructor. So a
    // subclass that overrides Initialize makes the base with this constructor and
    // calls Initialize() at the end of its own constructor; and every subclass
    // calls FinalizeOnce() at the start of its destructor, so that Finalize, and
    // the StopEventTimer that unloading calls, are its own.
    struct DeferInitialize
    {
    };
    explicit TCustomTwainManager(DeferInitialize);
    // Runs Finalize unless it already ran since the last Initialize. An exception
    // from a handler cannot leave a destructor, so it is dropped here.
    void FinalizeOnce() noexcept;

    void SetWindowHandle(void* Handle) { m_windowHandle = Handle; }

private:
    friend class TTwainSource;

    // The storage handed back, or none.
    std::vector<std::uint32_t> TakePagePixels();

    // The open DSM is a TWAIN 2 one: its entry points, and callbacks find
    // this manager. StopTwain2 undoes it.
    void StartTwain2();
    void StopTwain2() noexcept;
    // The callback registered for every source a TWAIN 2 DSM opens.
    static TW_UINT16 TW_CALLINGSTYLE SourceCallback(pTW_IDENTITY Origin, pTW_IDENTITY Dest,
                                                    TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                    TW_MEMREF Data);

    std::int32_t m_openSourceCount = 0;
    std::int32_t m_chosenIndex = -1;
    std::unique_ptr<TPointerList> m_sources;
    TW_IDENTITY* m_appIdentityRecord = nullptr;
    std::unique_ptr<TTwainIdentity> m_appIdentity;
    platform::LibraryHandle m_libraryHandle = nullptr;
    bool m_isListed = false;
    DSMENTRYPROC m_dsmEntry = nullptr;
    std::uint8_t m_defaultTransferMode = kTransferNative;
    bool m_isDSMLoaded = false;
    bool m_isDSMOpen = false;
    void* m_windowHandle = nullptr;
    // The loaded library is a TWAIN 2 DSM (by its place), and the open one said so.
    bool m_twain2Library = false;
    bool m_isTwain2Dsm = false;
    TW_ENTRYPOINT m_entryPoint{};
    // Counts the MSG_ENABLEDS requests; callbacks carry the count they came under.
    std::atomic<std::uint32_t> m_enabling{0};
    std::mutex m_notificationsMutex;
    struct QueuedNotification
    {
        TW_UINT32 sourceId;
        std::uint32_t enabling;
        TW_UINT16 notification;
    };
    std::vector<QueuedNotification> m_notifications;

    bool m_initialized = false;
    std::shared_ptr<const platform::SystemFolders> m_folders;
    std::mutex m_pagePixelsMutex;
    std::vector<std::uint32_t> m_pagePixels;
};

} // namespace twain
