// The installation folder belongs to administrators. Under the system's
// program-files folders it inherits a list that lets users only read and
// run; anywhere else ("C:\KeloPdfReader", "D:\Apps\KeloPdfReader") it would
// inherit the drive's list, which lets every signed-in user change files
// there, and the programs run what lies there with administrator rights.
// Such a folder, and the updater's "Update" folder, get a protected list of
// their own: Administrators and SYSTEM full control, Users read and run,
// nothing inherited from the parent; owned by Administrators, so that the
// user who made the folder first cannot rewrite the list.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The list. OWNER RIGHTS (OW) leaves an owner that could not be changed
// only reading and running, instead of the owner's right to rewrite it.
constexpr wchar_t kAdminFolderSddl[] =
    L"O:BAG:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;OW)";

// What each file and folder found below keeps: owned by Administrators,
// no entries of its own, only those the list passes on (marked inherited).
constexpr wchar_t kInheritedFileSddl[] =
    L"O:BAG:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;0x1200a9;;;OW)";
constexpr wchar_t kInheritedFolderSddl[] =
    L"O:BAG:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIID;0x1200a9;;;OW)";

enum class FolderAccess {
    Protected,       // the list was applied
    InProgramFiles,  // under a program-files folder: left as it is
    NoPermissions,   // the volume keeps no permission lists (FAT): left as it is
    LinkOnPath,      // the folder or one above it is a link: left alone
    Failed,          // missing, or the list could not be applied
};

// Gives folder the list above unless it lies under one of the system's
// program-files folders. The folder must exist. One owned by anybody but
// Administrators, SYSTEM or TrustedInstaller (a folder a user made
// beforehand) is taken over: Administrators become its owner with the list,
// or it is Failed, since its owner could give itself any right again. The
// list is applied through a handle to the folder itself, never through a
// link. What the folder already holds becomes Administrators' and keeps
// only what it inherits (kInheritedFileSddl, kInheritedFolderSddl); links
// in it are left as they are. error receives the system's error code for
// Failed.
FolderAccess ProtectFolder(const std::wstring& folder, DWORD* error = nullptr);

// What the result means, for the one log line the callers write.
std::wstring FolderAccessText(FolderAccess access, DWORD error);

// The system's program-files folders: both of them under WOW64.
std::vector<std::wstring> ProgramFilesFolders();

// Applies a security descriptor's owner and list to an open file or folder
// (SetSecurityInfo, protected or not as the descriptor says); returns a
// Windows error code. Tests put a function of their own here to see the
// lists: Wine keeps none on files. Returns the previous one.
typedef DWORD (*FolderSecurityApplier)(HANDLE hEntry, const std::wstring& path, PSECURITY_DESCRIPTOR sd);
FolderSecurityApplier SetFolderSecurityApplier(FolderSecurityApplier applier);

// Reads the owner of an open file or folder as a SID string ("S-1-5-32-544");
// returns a Windows error code. Tests put a function of their own here:
// Wine keeps no owners on files. Returns the previous one.
typedef DWORD (*FolderOwnerReader)(HANDLE hEntry, const std::wstring& path, std::wstring* ownerSid);
FolderOwnerReader SetFolderOwnerReader(FolderOwnerReader reader);

// Who may change a file or folder, as its owner and list say. The updater
// believes what lies in its folder only where nobody but the administrators
// could have written it.
struct EntryControl {
    // Owned by Administrators, SYSTEM or TrustedInstaller.
    bool ownedByAdministrators = false;
    // No entry of the list lets anyone else write, append, delete, or change
    // the attributes, the list or the owner (OWNER RIGHTS may only read).
    bool listAdministratorsOnly = false;
    bool AdministratorsOnly() const { return ownedByAdministrators && listAdministratorsOnly; }
};

// Reads the owner and the list through a handle to the entry itself, never
// through a link. False, with the system's error code in error, when the
// entry is missing or a link, or its security cannot be read.
bool ReadEntryControl(const std::wstring& path, EntryControl* control, DWORD* error = nullptr);

// Makes Administrators the owner of a file or folder open with WRITE_OWNER,
// whatever the token's default owner (the signed-in administrator himself
// where the policy says "object creator", as on XP); returns a Windows error
// code. What the updater will later believe only from the administrators
// must be theirs from the start. Goes through the applier above; the list is
// left as it is.
DWORD GiveToAdministrators(HANDLE hEntry, const std::wstring& path);

// Reads an open file's or folder's owner and list (GetSecurityInfo) into a
// descriptor freed with LocalFree; returns a Windows error code. Wine keeps
// no owners and no lists (it makes both up from the Unix mode, the owner
// always the signed-in user): tests put a function of their own here to
// give an entry the owner and list they need. Returns the previous one.
typedef DWORD (*EntrySecurityReader)(HANDLE hEntry, const std::wstring& path, PSECURITY_DESCRIPTOR* sd);
EntrySecurityReader SetEntrySecurityReader(EntrySecurityReader reader);
