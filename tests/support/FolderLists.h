// The permission lists the programs give folders, seen where they are
// applied. Wine keeps no permission list on files and enforces none, so the
// tests record the descriptor handed to the system instead of applying it,
// and judge it with AccessCheck as Windows would judge the folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Records every list applied while it lives (FolderSecurity's seam) and
// answers with `result` instead of applying it (ERROR_SUCCESS by default).
// ownerResult answers instead for a descriptor that names an owner: with
// ERROR_INVALID_OWNER it plays a token that may not make Administrators the
// owner, where the list alone would still be applied.
class RecordedFolderLists {
public:
    explicit RecordedFolderLists(DWORD result = ERROR_SUCCESS);
    RecordedFolderLists(DWORD result, DWORD ownerResult);
    ~RecordedFolderLists();
    RecordedFolderLists(const RecordedFolderLists&) = delete;
    RecordedFolderLists& operator=(const RecordedFolderLists&) = delete;

    struct Entry {
        std::wstring path;  // the folder, in full form
        std::wstring sddl;  // owner, group and list, in SDDL
    };
    std::vector<Entry> Entries() const;
    // The lists applied to this folder (any letter case), in order.
    std::vector<std::wstring> For(const std::wstring& folder) const;
};

// Owners of folders as FolderSecurity reads them (its owner seam): Wine
// keeps no owners on files, so a test says who made a folder. Every folder
// not named is owned by Administrators. Installs the seam for its life.
class FakeFolderOwners {
public:
    FakeFolderOwners();
    ~FakeFolderOwners();
    FakeFolderOwners(const FakeFolderOwners&) = delete;
    FakeFolderOwners& operator=(const FakeFolderOwners&) = delete;
    // The folder (any letter case) is owned by the SID ("S-1-5-...").
    void Set(const std::wstring& folder, const std::wstring& ownerSid);
    // Folders whose owner was read, in order.
    std::vector<std::wstring> Read() const;
};

// Owners as SID strings: a standard user of this machine, and those that
// only an administrator's program gives a folder.
constexpr wchar_t kUserSid[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
constexpr wchar_t kSystemSid[] = L"S-1-5-18";
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Whether a token of this user gets `desired` under the descriptor given in
// SDDL. elevated false: as a program of an ordinary user, where the
// Administrators membership only denies and the administrator's privileges
// are gone.
bool TokenMayAccess(const std::wstring& sddl, DWORD desired, bool elevated);
// The same for a security descriptor in memory.
bool TokenMayAccess(PSECURITY_DESCRIPTOR sd, DWORD desired, bool elevated);

// What an ordinary user must not do in an administrators' folder, and what
// it may.
extern const DWORD kChangeRights[];
extern const size_t kChangeRightsCount;
constexpr DWORD kReadAndRun = FILE_READ_DATA | FILE_LIST_DIRECTORY | FILE_EXECUTE | FILE_TRAVERSE |
                              FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
