#include "twain/core/source_manager.h"

#include "platform/system/global_memory.h"

#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace twain {

namespace {

constexpr std::size_t kFolderRoom = 260;

// One folder kind's text, asked again with more room when the first answer
// reports a longer one.
std::string queryFolder(const platform::SystemFolders& folders, platform::FolderKind kind)
{
    std::vector<char> buffer(kFolderRoom + 1, '\0');
    std::size_t length = folders.Query(kind, buffer.data(), kFolderRoom);
    if (length > kFolderRoom) {
        buffer.assign(length + 1, '\0');
        const std::size_t room = length;
        length = folders.Query(kind, buffer.data(), room);
        if (length >= room)
            return {};
    }
    if (length == 0)
        return {};
    return std::string(buffer.data(), length);
}

// Runs one step of a teardown; an exception from an application's handler is
// kept (the first one) so that the remaining steps still run.
template <class Step> void keepFirst(std::exception_ptr& failure, Step&& step)
{
    try {
        step();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

// The managers whose open DSM is a TWAIN 2 one, by the Id the DSM gave the
// application: a DSM's callback carries no context a 64-bit pointer fits in
// (TW_CALLBACK's RefCon is 32 bits), so it finds its manager here. Shared by
// every thread a source may call back from.
struct CallbackTarget
{
    TW_UINT32 appId;
    TCustomTwainManager* manager;
};
std::mutex g_callbackTargetsMutex;
std::vector<CallbackTarget> g_callbackTargets;

[[noreturn]] void abstractCall(const char* slot)
{
    throw EAbstractError(std::string("Abstract call: TCustomTwainManager::") + slot +
                         " has no implementation in the plain manager");
}

} // namespace

TCustomTwainManager::TCustomTwainManager() : m_folders(platform::systemFolders())
{
    m_chosenIndex = -1;
    Initialize();
}

TCustomTwainManager::TCustomTwainManager(DeferInitialize) : m_folders(platform::systemFolders())
{
    m_chosenIndex = -1;
}

TCustomTwainManager::~TCustomTwainManager()
{
    FinalizeOnce();
    StopTwain2();
    // Only reached when a handler threw half-way: nothing may stay behind.
    if (m_sources) {
        for (std::int32_t i = 0; i < m_sources->Count(); ++i)
            delete m_sources->GetItem(i);
    }
    if (m_libraryHandle && m_isDSMLoaded)
        platform::freeLibrary(m_libraryHandle);
}

void TCustomTwainManager::FinalizeOnce() noexcept
{
    if (!m_initialized)
        return;
    try {
        Finalize();
    } catch (...) {
        m_initialized = false;
    }
}

void TCustomTwainManager::SetFolderProvider(std::shared_ptr<const platform::SystemFolders> Folders)
{
    m_folders = Folders ? std::move(Folders) : platform::systemFolders();
}

// --- virtual slots ---

void TCustomTwainManager::Initialize()
{
    m_sources = std::make_unique<TPointerList>();
    m_openSourceCount = 0;
    m_libraryHandle = nullptr;
    m_dsmEntry = nullptr;
    m_isDSMOpen = false;
    m_isListed = false;
    m_defaultTransferMode = kTransferNative;
    m_appIdentity = std::make_unique<TTwainIdentity>();
    m_appIdentityRecord = &m_appIdentity->Identity();
    m_initialized = true;
}

void TCustomTwainManager::Finalize()
{
    m_initialized = false;
    std::exception_ptr failure;
    keepFirst(failure, [this] { SetLoadDSM(false); });
    keepFirst(failure, [this] { ClearSources(); });
    m_appIdentityRecord = nullptr;
    m_appIdentity.reset();
    m_sources.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomTwainManager::StartEventTimer()
{
    abstractCall("StartEventTimer");
}

void TCustomTwainManager::StopEventTimer()
{
    abstractCall("StopEventTimer");
}

std::int32_t TCustomTwainManager::RunSourceChooser()
{
    abstractCall("RunSourceChooser");
}

void* TCustomTwainManager::SourceUIParent()
{
    abstractCall("SourceUIParent");
}

void TCustomTwainManager::DoImageAcquired(TCustomTwainManager* Sender, int Index, HBITMAP Image,
                                          bool& Cancel)
{
    const std::unique_ptr<DisplayBitmap> owned(Image); // also when it cannot be delivered
    if (!OnBitmapAcquired)
        abstractCall("DoImageAcquired");
    if (owned)
        OnBitmapAcquired(Sender, Index, *owned, Cancel);
}

void TCustomTwainManager::DoTransferProgress(TTwainSource*, int, TW_HANDLE, int, int)
{
    abstractCall("DoTransferProgress");
}

// --- the DSM library ---

TW_UINT16 TCustomTwainManager::DSMEntry(TW_IDENTITY* Dest, TW_UINT32 DG, TW_UINT16 DAT,
                                        TW_UINT16 MSG, TW_MEMREF Data)
{
    if (!m_dsmEntry || !m_appIdentityRecord)
        return TWRC_FAILURE;
    return TwainReturnCode(m_dsmEntry(m_appIdentityRecord, Dest, DG, DAT, MSG, Data));
}

std::vector<TCustomTwainManager::TDSMPlace> TCustomTwainManager::DSMPlaces() const
{
    std::vector<TDSMPlace> places;
    for (const DSMCandidate& candidate : DSMSearchOrder()) {
        std::string folder = queryFolder(*m_folders, candidate.kind);
        if (candidate.kind == platform::FolderKind::Executable) {
            const std::size_t cut = folder.find_last_of(platform::kFolderEnds);
            folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
        }
        if (folder.empty())
            continue;
        if (folder.back() != platform::kFolderSeparator)
            folder += platform::kFolderSeparator;
        places.push_back({folder + candidate.fileName, candidate.twain2});
    }
    return places;
}

std::string TCustomTwainManager::FindDSMFolder() const
{
    for (const TDSMPlace& place : DSMPlaces()) {
        if (platform::isLibraryForThisProcess(place.path))
            return place.path.substr(0, place.path.find_last_of(platform::kFolderSeparator) + 1);
    }
    return {};
}

bool TCustomTwainManager::LoadDSM()
{
    if (m_isDSMLoaded)
        return true;
    // A place whose library cannot be loaded, or is no DSM, gives way to the
    // next: a broken TWAINDSM.DLL must not hide a working TWAIN_32.DLL.
    for (const TDSMPlace& place : DSMPlaces()) {
        if (!platform::isLibraryForThisProcess(place.path))
            continue;
        platform::LibraryHandle library = platform::loadLibrary(place.path);
        if (!library)
            continue;
        // Windows DSMs export the entry as ordinal 1; the name is what our own DSM has.
        void* address = platform::libraryOrdinal(library, DSM_ENTRY_ORDINAL);
        if (!address)
            address = platform::libraryExport(library, DSM_ENTRY_NAME);
        auto entry = reinterpret_cast<DSMENTRYPROC>(address);
        if (!entry) {
            platform::freeLibrary(library);
            continue;
        }
        m_libraryHandle = library;
        m_dsmEntry = entry;
        m_twain2Library = place.twain2;
        if (m_appIdentityRecord && place.twain2)
            m_appIdentityRecord->SupportedGroups |= DF_APP2;
        m_isDSMLoaded = true;
        return true;
    }
    return false;
}

bool TCustomTwainManager::UnloadDSM()
{
    bool result = true;
    std::exception_ptr failure;
    if (m_isDSMLoaded) {
        keepFirst(failure, [this] { SetOpenDSM(false); });
        result = platform::freeLibrary(m_libraryHandle);
        if (result)
            m_libraryHandle = nullptr;
        m_dsmEntry = nullptr;
    }
    m_isDSMLoaded = false;
    m_twain2Library = false;
    keepFirst(failure, [this] { StopEventTimer(); });
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void TCustomTwainManager::SetLoadDSM(bool Value)
{
    if (Value == m_isDSMLoaded)
        return;
    if (Value)
        LoadDSM();
    else
        UnloadDSM();
}

bool TCustomTwainManager::OpenDSM()
{
    bool result = m_isDSMOpen;
    if (m_isDSMLoaded && !m_isDSMOpen) {
        // Only this open's answer says what the DSM is.
        m_appIdentityRecord->SupportedGroups &= ~DF_DSM2;
        result =
            DSMEntry(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &m_windowHandle) == TWRC_SUCCESS;
        if (result && m_twain2Library && (m_appIdentityRecord->SupportedGroups & DF_DSM2))
            StartTwain2();
    }
    if (result)
        m_isDSMOpen = true;
    return result;
}

void TCustomTwainManager::StartTwain2()
{
    m_isTwain2Dsm = true;
    TW_ENTRYPOINT entryPoint{};
    entryPoint.Size = sizeof entryPoint;
    if (DSMEntry(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entryPoint) == TWRC_SUCCESS)
        m_entryPoint = entryPoint;
    const std::lock_guard lock(g_callbackTargetsMutex);
    g_callbackTargets.push_back({m_appIdentityRecord->Id, this});
}

void TCustomTwainManager::StopTwain2() noexcept
{
    {
        // A callback under way finishes before the manager may go.
        const std::lock_guard lock(g_callbackTargetsMutex);
        std::erase_if(g_callbackTargets,
                      [this](const CallbackTarget& target) { return target.manager == this; });
    }
    m_isTwain2Dsm = false;
    m_entryPoint = TW_ENTRYPOINT{};
    const std::lock_guard lock(m_notificationsMutex);
    m_notifications.clear();
}

bool TCustomTwainManager::HasDSMMemoryFunctions() const
{
    return m_entryPoint.DSM_MemAllocate && m_entryPoint.DSM_MemFree && m_entryPoint.DSM_MemLock &&
           m_entryPoint.DSM_MemUnlock;
}

TW_MEMREF TCustomTwainManager::MemLock(TW_HANDLE Handle)
{
    if (!Handle)
        return nullptr;
    return HasDSMMemoryFunctions() ? m_entryPoint.DSM_MemLock(Handle)
                                   : platform::globalLock(Handle);
}

void TCustomTwainManager::MemUnlock(TW_HANDLE Handle)
{
    if (!Handle)
        return;
    if (HasDSMMemoryFunctions())
        m_entryPoint.DSM_MemUnlock(Handle);
    else
        platform::globalUnlock(Handle);
}

void TCustomTwainManager::MemFree(TW_HANDLE Handle)
{
    if (!Handle)
        return;
    if (HasDSMMemoryFunctions())
        m_entryPoint.DSM_MemFree(Handle);
    else
        platform::globalFree(Handle);
}

TW_UINT16 TW_CALLINGSTYLE TCustomTwainManager::SourceCallback(pTW_IDENTITY Origin,
                                                              pTW_IDENTITY Dest, TW_UINT32 /*DG*/,
                                                              TW_UINT16 /*DAT*/, TW_UINT16 MSG,
                                                              TW_MEMREF /*Data*/)
{
    if (!Origin || !Dest)
        return TWRC_FAILURE;
    // Nothing may cross back into the source: a handler error stays here.
    try {
        const std::lock_guard lock(g_callbackTargetsMutex);
        for (const CallbackTarget& target : g_callbackTargets) {
            if (target.appId != Dest->Id)
                continue;
            TCustomTwainManager* manager = target.manager;
            manager->QueueSourceNotification(Origin->Id, manager->m_enabling.load(), MSG);
            return TWRC_SUCCESS;
        }
    } catch (...) {
    }
    return TWRC_FAILURE;
}

void TCustomTwainManager::QueueSourceNotification(TW_UINT32 SourceId, std::uint32_t Enabling,
                                                  TW_UINT16 Notification)
{
    const std::lock_guard lock(m_notificationsMutex);
    m_notifications.push_back({SourceId, Enabling, Notification});
}

void TCustomTwainManager::DeliverSourceNotifications()
{
    for (;;) {
        QueuedNotification next{};
        {
            const std::lock_guard lock(m_notificationsMutex);
            if (m_notifications.empty())
                return;
            next = m_notifications.front();
            m_notifications.erase(m_notifications.begin());
        }
        DeliverSourceNotification(next.sourceId, next.enabling, next.notification);
    }
}

void TCustomTwainManager::DeliverSourceNotification(TW_UINT32 SourceId, std::uint32_t Enabling,
                                                    TW_UINT16 Notification)
{
    if (!m_sources || m_openSourceCount <= 0)
        return;
    for (std::int32_t i = 0; i < m_sources->Count(); ++i) {
        TTwainSource* source = m_sources->GetItem(i);
        if (source && source->Identity().Id == SourceId && source->IsOpen() &&
            source->IsEnabled() && source->m_enabledAt == Enabling) {
            source->HandleNotification(Notification); // may reset the manager
            return;
        }
    }
}

bool TCustomTwainManager::CloseDSM(bool SkipCall)
{
    bool result = true;
    std::exception_ptr failure;
    if (m_isDSMLoaded && m_isDSMOpen) {
        // The DSM is closed even when a handler fails while the sources close.
        keepFirst(failure, [this] { ClearSources(); });
        // No callback may find this manager once the DSM is being closed.
        StopTwain2();
        if (!SkipCall)
            result = DSMEntry(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &m_windowHandle) ==
                     TWRC_SUCCESS;
    }
    if (result)
        m_isDSMOpen = false;
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void TCustomTwainManager::SetOpenDSM(bool Value)
{
    if (!m_isDSMLoaded || Value == m_isDSMOpen)
        return;
    if (Value)
        OpenDSM();
    else
        CloseDSM(false);
}

// --- sources ---

bool TCustomTwainManager::ListSources()
{
    if (!m_isDSMLoaded || !m_isDSMOpen)
        return false;
    ClearSources();

    auto source = std::make_unique<TTwainSource>(this);
    TW_UINT16 rc = DSMEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source->Identity());
    while (rc == TWRC_SUCCESS) {
        m_sources->Add(source.release());
        // Only the first 256 positions of the list can be reached; asking for more
        // would make objects that nothing could free.
        if (m_sources->Count() >= TPointerList::kReachable)
            break;
        source = std::make_unique<TTwainSource>(this);
        source->TransferMode = m_defaultTransferMode;
        source->Index = m_sources->Count();
        rc = DSMEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source->Identity());
    }
    m_isListed = true;
    return true;
}

void TCustomTwainManager::ClearSources()
{
    if (!m_sources)
        return;
    std::vector<std::unique_ptr<TTwainSource>> owned;
    owned.reserve(static_cast<std::size_t>(m_sources->Count()));
    for (std::int32_t i = 0; i < m_sources->Count(); ++i)
        owned.emplace_back(m_sources->GetItem(i));
    m_sources->Clear();
    m_isListed = false;

    // Each source is closed outside its destructor, so that an exception from an
    // event handler reaches our caller; the remaining sources are still closed
    // and every object is freed.
    std::exception_ptr failure;
    for (auto& source : owned) {
        if (!source)
            continue;
        keepFirst(failure, [&source] { source->CloseDS(); });
        source.reset();
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::int32_t TCustomTwainManager::SourceCount()
{
    if (!m_isDSMLoaded || !m_isDSMOpen)
        return 0;
    if (!m_isListed)
        ListSources();
    return m_sources ? m_sources->Count() : 0;
}

TTwainSource* TCustomTwainManager::SourceAt(std::int32_t Index)
{
    if (!m_isDSMLoaded || !m_isDSMOpen)
        return nullptr;
    if (Index >= 0 && Index < SourceCount())
        return m_sources->GetItem(Index);
    if (Index == -1 && SourceCount() > 0) {
        const std::int32_t fallback = DefaultSourceIndex();
        return fallback == -1 ? nullptr : m_sources->GetItem(fallback);
    }
    return nullptr;
}

std::int32_t TCustomTwainManager::DefaultSourceIndex()
{
    if (!m_isDSMOpen)
        return 0;
    TW_IDENTITY identity{};
    if (DSMEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity) != TWRC_SUCCESS)
        return 0;
    return IndexOfIdentity(identity);
}

std::int32_t TCustomTwainManager::IndexOfIdentity(const TW_IDENTITY& Identity)
{
    const std::int32_t count = SourceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const TTwainSource* source = m_sources->GetItem(i);
        if (source && std::memcmp(&source->Identity(), &Identity, sizeof(TW_IDENTITY)) == 0)
            return i;
    }
    return -1;
}

std::int32_t TCustomTwainManager::ChooseSource()
{
    if (!m_isDSMLoaded || !m_isDSMOpen)
        return -1;
    m_chosenIndex = RunSourceChooser();
    return m_chosenIndex;
}

TTwainSource* TCustomTwainManager::ChosenSource()
{
    const std::int32_t count = SourceCount();
    if (count == 0)
        return nullptr;
    if (m_chosenIndex >= 0 && m_chosenIndex < count)
        return m_sources->GetItem(m_chosenIndex);
    return nullptr;
}

void TCustomTwainManager::ReturnPagePixels(std::vector<std::uint32_t>&& Pixels)
{
    std::vector<std::uint32_t> dropped; // freed outside the lock
    const std::lock_guard<std::mutex> lock(m_pagePixelsMutex);
    if (Pixels.capacity() > m_pagePixels.capacity())
        m_pagePixels.swap(Pixels);
    dropped.swap(Pixels);
}

std::vector<std::uint32_t> TCustomTwainManager::TakePagePixels()
{
    const std::lock_guard<std::mutex> lock(m_pagePixelsMutex);
    return std::exchange(m_pagePixels, {});
}

void TCustomTwainManager::Reset()
{
    TakePagePixels(); // a page-sized block is not kept between acquisitions
    // A handler failing during the teardown does not leave the manager half
    // made: it is rebuilt first, then the error goes on.
    std::exception_ptr failure;
    keepFirst(failure, [this] { Finalize(); });
    Initialize();
    if (LoadDSM())
        SetOpenDSM(true);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace twain
