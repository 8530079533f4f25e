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
class RecordedFolderLists {
public:
    explicit RecordedFolderLists(DWORD result = ERROR_SUCCESS);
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
