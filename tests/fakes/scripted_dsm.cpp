#include "tests/fakes/scripted_dsm.h"

#include "platform/system/library_loader.h"
#include "twain/core/dsm_search.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fakes {

namespace fs = std::filesystem;

namespace {

constexpr platform::FolderKind kAllKinds[] = {
    platform::FolderKind::Install, platform::FolderKind::System, platform::FolderKind::Executable};

constexpr char kSeparator = platform::kFolderSeparator;

std::string makeRoot()
{
    // $TMPDIR or /tmp on POSIX, the user's temporary folder on Windows.
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path root = base / ("veltor-dsm-" + std::to_string(seed()));
        if (fs::create_directory(root))
            return root.string();
    }
    throw std::runtime_error("cannot make a temporary folder");
}

} // namespace

TW_IDENTITY sourceIdentity(TW_UINT32 id, const std::string& productName)
{
    TW_IDENTITY identity{};
    identity.Id = id;
    identity.Version.MajorNum = 2;
    identity.Version.MinorNum = 1;
    identity.Version.Language = 13;
    identity.Version.Country = 34;
    std::strncpy(identity.Version.Info, "scripted source", sizeof identity.Version.Info);
    identity.ProtocolMajor = 1;
    identity.ProtocolMinor = 9;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strncpy(identity.Manufacturer, "Test bench", sizeof identity.Manufacturer);
    std::strncpy(identity.ProductFamily, "Scripted", sizeof identity.ProductFamily);
    std::strncpy(identity.ProductName, productName.c_str(), sizeof identity.ProductName);
    return identity;
}

std::size_t LaidOutFolders::Query(platform::FolderKind Kind, char* Buffer,
                                  std::size_t Capacity) const
{
    queries.emplace_back(Kind, Capacity);
    const auto found = texts.find(Kind);
    if (found == texts.end() || found->second.empty())
        return 0;
    const std::string& text = found->second;
    if (text.size() + 1 > Capacity)
        return text.size() + 1;
    std::memcpy(Buffer, text.c_str(), text.size() + 1);
    return text.size();
}

ScriptedDsm::ScriptedDsm() : ScriptedDsm({platform::FolderKind::Executable}) {}

ScriptedDsm::ScriptedDsm(const std::vector<platform::FolderKind>& kinds)
    : m_root(makeRoot()), m_folders(std::make_shared<LaidOutFolders>())
{
    for (platform::FolderKind kind : kAllKinds) {
        const fs::path dir = fs::path(m_root) / ("kind" + std::to_string(static_cast<int>(kind)));
        fs::create_directories(dir);
        // The executable kind answers a program's file name, not a folder.
        m_folders->set(kind, kind == platform::FolderKind::Executable
                                 ? (dir / "VeltorScanner").string()
                                 : dir.string() + kSeparator);
    }
    for (platform::FolderKind kind : kinds)
        install(kind);
}

ScriptedDsm::~ScriptedDsm()
{
    for (auto& [path, copy] : m_copies)
        platform::freeLibrary(copy.first);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::string ScriptedDsm::folder(platform::FolderKind kind) const
{
    return m_root + kSeparator + "kind" + std::to_string(static_cast<int>(kind)) + kSeparator;
}

std::string ScriptedDsm::libraryName(platform::FolderKind kind)
{
    for (const twain::DSMCandidate& candidate : twain::DSMSearchOrder())
        if (candidate.kind == kind)
            return candidate.fileName;
    throw std::logic_error("this platform never looks for the DSM in that folder");
}

DsmScript& ScriptedDsm::install(platform::FolderKind kind)
{
    return installInto(folder(kind), libraryName(kind));
}

DsmScript& ScriptedDsm::installAs(platform::FolderKind kind, const std::string& name)
{
    return installInto(folder(kind), name);
}

DsmScript& ScriptedDsm::installInto(const std::string& folder, const std::string& name)
{
    const std::string path = (fs::path(folder) / name).string();
    if (auto found = m_copies.find(path); found != m_copies.end())
        return *found->second.second;
    fs::create_directories(folder);
    fs::copy_file(VELTOR_SCRIPTED_DSM_PATH, path, fs::copy_options::overwrite_existing);
    platform::LibraryHandle handle = platform::loadLibrary(path);
    if (!handle)
        throw std::runtime_error("cannot open the scripted DSM " + path);
    auto* control = reinterpret_cast<void* (*)()>(
        platform::libraryExport(handle, "veltor_scripted_dsm_script"));
    if (!control) {
        platform::freeLibrary(handle);
        throw std::runtime_error("the scripted DSM has no script");
    }
    auto* script = static_cast<DsmScript*>(control());
    m_copies[path] = {handle, script};
    return *script;
}

void ScriptedDsm::writeFile(platform::FolderKind kind, const std::string& name,
                            const std::string& bytes)
{
    std::ofstream(folder(kind) + name, std::ios::binary) << bytes;
}

void ScriptedDsm::installWithoutEntry(platform::FolderKind kind)
{
    fs::copy_file(VELTOR_NO_ENTRY_PATH, folder(kind) + libraryName(kind),
                  fs::copy_options::overwrite_existing);
}

DsmScript& ScriptedDsm::script(platform::FolderKind kind)
{
    // The copy under the name this platform looks for first in that folder.
    const auto found = m_copies.find(folder(kind) + libraryName(kind));
    if (found != m_copies.end())
        return *found->second.second;
    for (auto& [path, copy] : m_copies)
        if (path.rfind(folder(kind), 0) == 0)
            return *copy.second;
    throw std::logic_error("no scripted DSM installed in that folder");
}

} // namespace fakes
