// Scriptable data source manager for the TWAIN tests.
//
// libscripted_dsm.so is a real DSM library: it exports DSM_Entry by name (and as
// ordinal 1 in its Windows build, libscripted_dsm.dll), and the
// manager loads it through its real FindDSMFolder / LoadDSM path. Inside, every
// request is recorded (triplet, copies of pOrigin, pDest and the record, the
// window message of DAT_EVENT, the return code) and answered from a DsmScript
// (tests/fakes/dsm_script.h):
//   1. `intercept`, when set, answers whatever it likes (nullopt falls through);
//   2. `queued` answers for that triplet, one per request, in order (Step: return
//      code plus a function that fills the record);
//   3. the defaults of a well-behaved DSM and source: MSG_OPENDSM, MSG_CLOSEDSM,
//      MSG_OPENDS, MSG_CLOSEDS, MSG_ENABLEDS, MSG_DISABLEDS succeed; MSG_GETFIRST /
//      MSG_GETNEXT list `sources` then answer TWRC_ENDOFLIST; MSG_GETDEFAULT answers
//      sources[defaultSource]; MSG_PROCESSEVENT hands out `notifications` one by
//      one (TWRC_DSEVENT), then TWRC_NOTDSEVENT; DAT_STATUS writes `conditionCode`;
//      MSG_ENDXFER counts `pending` down and answers it; MSG_RESET empties it;
//      anything else answers TWRC_FAILURE.
//
// A ScriptedDsm makes a temporary folder per folder kind, copies the library
// into the kinds asked for, under the name this platform looks for first there
// (twain::DSMSearchOrder; each copy is its own DSM with its own script), and
// opens each copy itself, so a script and its record survive the manager's
// unload and reload in Reset. Declare it before the manager so that it
// outlives the manager.
//
//   fakes::ScriptedDsm dsm;                       // one copy, executable's folder
//   dsm.script().sources = {fakes::sourceIdentity(1, "Flatbed")};
//   TestManager manager;                          // a TCustomTwainManager subclass
//   manager.SetFolderProvider(dsm.folders());
//   ASSERT_TRUE(manager.LoadDSM());
//   manager.SetOpenDSM(true);
//   EXPECT_EQ(manager.SourceCount(), 1);
//   EXPECT_EQ(dsm.script().triplets(),
//             (std::vector<fakes::Triplet>{fakes::trip::OpenDSM, fakes::trip::GetFirst,
//                                          fakes::trip::GetNext}));
//
// Link the target `veltor_scripted_dsm` (it builds and locates the library).
#pragma once

#include "platform/system/system_folders.h"
#include "tests/fakes/dsm_script.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// A source identity as a DSM lists it.
TW_IDENTITY sourceIdentity(TW_UINT32 id, const std::string& productName);

// Folder texts per kind; a kind without text has no folder. Records every query.
class LaidOutFolders : public platform::SystemFolders
{
public:
    std::size_t Query(platform::FolderKind Kind, char* Buffer, std::size_t Capacity) const override;

    void set(platform::FolderKind kind, std::string text) { texts[kind] = std::move(text); }
    void remove(platform::FolderKind kind) { texts.erase(kind); }

    std::map<platform::FolderKind, std::string> texts;
    // (kind, capacity) of every query, in order.
    mutable std::vector<std::pair<platform::FolderKind, std::size_t>> queries;
};

class ScriptedDsm
{
public:
    // Lays out the folders and installs one copy into the executable's folder.
    ScriptedDsm();
    // `kinds`: where to install copies (may be empty).
    explicit ScriptedDsm(const std::vector<platform::FolderKind>& kinds);
    ~ScriptedDsm();

    ScriptedDsm(const ScriptedDsm&) = delete;
    ScriptedDsm& operator=(const ScriptedDsm&) = delete;

    // The name this platform looks for first in that kind's folder; throws
    // std::logic_error for a kind it never searches.
    static std::string libraryName(platform::FolderKind kind);
    // Copies the scripted DSM into that kind's folder under libraryName(kind);
    // answers its script.
    DsmScript& install(platform::FolderKind kind);
    // The same under another name (TWAIN_32.DLL beside TWAINDSM.DLL).
    DsmScript& installAs(platform::FolderKind kind, const std::string& name);
    // Copies it into any folder (made when missing); answers its script.
    DsmScript& installInto(const std::string& folder, const std::string& name);
    // Writes a file of that name into the kind's folder (e.g. a broken library).
    void writeFile(platform::FolderKind kind, const std::string& name, const std::string& bytes);
    // Copies the library that has no DSM_Entry in as libraryName(kind).
    void installWithoutEntry(platform::FolderKind kind);

    // The script of the copy in `kind` (the executable's folder by default):
    // the one named libraryName(kind) when there, else any copy there.
    DsmScript& script(platform::FolderKind kind = platform::FolderKind::Executable);
    std::shared_ptr<LaidOutFolders> folders() const { return m_folders; }
    // The folder of a kind, with a trailing separator.
    std::string folder(platform::FolderKind kind) const;
    const std::string& root() const { return m_root; }

private:
    std::string m_root;
    std::shared_ptr<LaidOutFolders> m_folders;
    std::map<std::string, std::pair<void*, DsmScript*>> m_copies; // by path
};

} // namespace fakes
