#include "tests/fakes/scripted_dsm.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fakes {

namespace fs = std::filesystem;

namespace {

constexpr platform::FolderKind kAllKinds[] = {
    platform::FolderKind::Install, platform::FolderKind::System, platform::FolderKind::Current,
    platform::FolderKind::Executable, platform::FolderKind::Temp};

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltor-dsm-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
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
                                 : dir.string() + "/");
    }
    for (platform::FolderKind kind : kinds)
        install(kind);
}

ScriptedDsm::~ScriptedDsm()
{
    for (auto& [path, copy] : m_copies)
        dlclose(copy.first);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::string ScriptedDsm::folder(platform::FolderKind kind) const
{
    return m_root + "/kind" + std::to_string(static_cast<int>(kind)) + "/";
}

DsmScript& ScriptedDsm::install(platform::FolderKind kind)
{
    return installInto(folder(kind));
}

DsmScript& ScriptedDsm::installInto(const std::string& folder)
{
    if (auto found = m_copies.find(folder); found != m_copies.end())
        return *found->second.second;
    fs::create_directories(folder);
    const std::string path = (fs::path(folder) / "libtwain_32.so").string();
    fs::copy_file(VELTOR_SCRIPTED_DSM_PATH, path, fs::copy_options::overwrite_existing);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error(std::string("cannot open the scripted DSM: ") + dlerror());
    auto* control = reinterpret_cast<void* (*)()>(dlsym(handle, "veltor_scripted_dsm_script"));
    if (!control) {
        dlclose(handle);
        throw std::runtime_error("the scripted DSM has no script");
    }
    auto* script = static_cast<DsmScript*>(control());
    m_copies[folder] = {handle, script};
    return *script;
}

void ScriptedDsm::writeFile(platform::FolderKind kind, const std::string& name,
                            const std::string& bytes)
{
    std::ofstream(folder(kind) + name, std::ios::binary) << bytes;
}

void ScriptedDsm::installWithoutEntry(platform::FolderKind kind)
{
    fs::copy_file(VELTOR_NO_ENTRY_PATH, folder(kind) + "libtwain_32.so",
                  fs::copy_options::overwrite_existing);
}

DsmScript& ScriptedDsm::script(platform::FolderKind kind)
{
    auto found = m_copies.find(folder(kind));
    if (found == m_copies.end())
        throw std::logic_error("no scripted DSM installed in that folder");
    return *found->second.second;
}

} // namespace fakes
