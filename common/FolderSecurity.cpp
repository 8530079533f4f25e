#include "FolderSecurity.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "FileWalk.h"
#include "Owners.h"
#include "PathUtils.h"

namespace {

// Fallbacks: without the owner, for a token that may not make Administrators
// the owner; each without the OWNER RIGHTS entry, for systems that lack that
// alias (XP).
constexpr wchar_t kSddlNoOwnerRights[] = L"O:BAG:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kSddlUnowned[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;OW)";
constexpr wchar_t kSddlUnownedNoOwnerRights[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The same entries as the list passes them on, for what lies below: to a
// file, and to a folder (which passes them on again), with their fallbacks.
constexpr wchar_t kFileSddlNoOwnerRights[] = L"O:BAG:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
constexpr wchar_t kFileSddlUnowned[] = L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;ID;0x1200a9;;;OW)";
constexpr wchar_t kFileSddlUnownedNoOwnerRights[] = L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
constexpr wchar_t kFolderSddlNoOwnerRights[] =
    L"O:BAG:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
constexpr wchar_t kFolderSddlUnowned[] =
    L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIID;0x1200a9;;;OW)";
constexpr wchar_t kFolderSddlUnownedNoOwnerRights[] =
    L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

DWORD ApplyWithSetSecurityInfo(HANDLE hEntry, const std::wstring& /*path*/, PSECURITY_DESCRIPTOR sd) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(sd, &control, &revision)) return GetLastError();
    SECURITY_INFORMATION info =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    BOOL defaulted = FALSE;
    PSID owner = nullptr;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr) info |= OWNER_SECURITY_INFORMATION;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return ERROR_INVALID_SECURITY_DESCR;
    // An owner alone leaves the list as it is.
    if (!present) {
        if (owner == nullptr) return ERROR_INVALID_SECURITY_DESCR;
        return SetSecurityInfo(hEntry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
    }
    return SetSecurityInfo(hEntry, SE_FILE_OBJECT, info, owner, nullptr, dacl, nullptr);
}

FolderSecurityApplier g_pfnApply = ApplyWithSetSecurityInfo;

// Administrators, SYSTEM and TrustedInstaller: the only owners and writers
// that a standard user of the machine cannot be.
const wchar_t* const kTrustedOwnerSids[] = {L"S-1-5-32-544", L"S-1-5-18",
                                            L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};

DWORD ReadOwnerWithGetSecurityInfo(HANDLE hEntry, const std::wstring& /*path*/, std::wstring* ownerSid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc =
        GetSecurityInfo(hEntry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return rc;
    LPWSTR text = nullptr;
    DWORD result = ERROR_INVALID_SID;
    if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
        *ownerSid = text;
        LocalFree(text);
        result = ERROR_SUCCESS;
    }
    LocalFree(sd);
    return result;
}

FolderOwnerReader g_pfnReadOwner = ReadOwnerWithGetSecurityInfo;

// Owners that only an administrator's program can have given a folder:
// Administrators, SYSTEM and TrustedInstaller.
bool IsTrustedOwner(const std::wstring& sid) {
    for (const wchar_t* trusted : kTrustedOwnerSids) {
        if (_wcsicmp(sid.c_str(), trusted) == 0) return true;
    }
    return false;
}

// Whether the folder open at h has a trusted owner; one that cannot be read is not.
bool HasTrustedOwner(HANDLE h, const std::wstring& path) {
    std::wstring owner;
    return g_pfnReadOwner(h, path, &owner) == ERROR_SUCCESS && IsTrustedOwner(owner);
}
DWORD ReadWithGetSecurityInfo(HANDLE hEntry, const std::wstring& /*path*/, PSECURITY_DESCRIPTOR* sd) {
    return GetSecurityInfo(hEntry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, nullptr, nullptr, sd);
}

EntrySecurityReader g_pfnRead = ReadWithGetSecurityInfo;

// The first of two descriptors that this system understands.
class LocalDescriptor {
public:
    LocalDescriptor(const wchar_t* sddl, const wchar_t* fallback) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &m_pSd, nullptr))
            ConvertStringSecurityDescriptorToSecurityDescriptorW(fallback, SDDL_REVISION_1, &m_pSd, nullptr);
    }
    ~LocalDescriptor() {
        if (m_pSd != nullptr) LocalFree(m_pSd);
    }
    LocalDescriptor(const LocalDescriptor&) = delete;
    LocalDescriptor& operator=(const LocalDescriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() const { return m_pSd; }

private:
    PSECURITY_DESCRIPTOR m_pSd = nullptr;
};

void AddFolder(std::vector<std::wstring>& folders, const std::wstring& folder) {
    if (!folder.empty()) folders.push_back(folder);
}

std::wstring ReadRegFolder(HKEY hKey, const wchar_t* name) {
    wchar_t buffer[kPathChars] = L"";
    DWORD type = 0;
    DWORD cb = sizeof(buffer) - sizeof(wchar_t);
    if (RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    return buffer;
}

bool IsInProgramFiles(const std::wstring& folder) {
    for (const std::wstring& programFiles : ProgramFilesFolders()) {
        if (IsSameOrBelow(folder, programFiles)) return true;
    }
    return false;
}

// A volume that keeps no permission lists at all (FAT), as far as the
// system tells.
bool VolumeKeepsNoPermissions(const std::wstring& folder) {
    wchar_t root[kPathChars] = L"";
    DWORD flags = 0;
    if (!GetVolumePathNameW(folder.c_str(), root, kPathChars) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return false;
    return (flags & FILE_PERSISTENT_ACLS) == 0;
}

// The owned list, or, where the token may not make Administrators the owner
// and ownerless is allowed, the list alone.
DWORD ApplyOwnedOrNot(HANDLE h, const std::wstring& path, const LocalDescriptor& owned, const LocalDescriptor& unowned,
                      bool ownerless = true) {
    DWORD rc = owned.Get() != nullptr ? g_pfnApply(h, path, owned.Get()) : ERROR_INVALID_SECURITY_DESCR;
    if (rc == ERROR_INVALID_OWNER && ownerless && unowned.Get() != nullptr) rc = g_pfnApply(h, path, unowned.Get());
    return rc;
}

struct BelowDescriptors {
    LocalDescriptor file{kInheritedFileSddl, kFileSddlNoOwnerRights};
    LocalDescriptor fileUnowned{kFileSddlUnowned, kFileSddlUnownedNoOwnerRights};
    LocalDescriptor folder{kInheritedFolderSddl, kFolderSddlNoOwnerRights};
    LocalDescriptor folderUnowned{kFolderSddlUnowned, kFolderSddlUnownedNoOwnerRights};
};

// What somebody put into a folder found already there becomes the
// administrators' as well: each file and folder below is owned by
// Administrators and keeps only what it inherits, so that an earlier owner
// cannot give itself the right to change it again. Links are left as they
// are and never followed, and so is a file with several names (its other
// name lies elsewhere). Best effort: what cannot be changed stays.
void ResetBelow(const std::wstring& folder, const BelowDescriptors& lists) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries)) return;
    for (const FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::File && entry.kind != EntryKind::Folder) continue;
        const std::wstring path = folder + L"\\" + entry.name;
        {
            const AutoCloseHandle h(CreateFileW(LongPathForm(path).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            BY_HANDLE_FILE_INFORMATION info = {};
            if (!h || !GetFileInformationByHandle(h.Get(), &info)) continue;
            if (EntryKindOf(GetHandleEntryAttributes(h.Get(), path.c_str())) != entry.kind ||
                (entry.kind == EntryKind::File && info.nNumberOfLinks != 1))
                continue;
            if (entry.kind == EntryKind::File)
                ApplyOwnedOrNot(h.Get(), path, lists.file, lists.fileUnowned);
            else
                ApplyOwnedOrNot(h.Get(), path, lists.folder, lists.folderUnowned);
        }
        if (entry.kind == EntryKind::Folder) ResetBelow(path, lists);
    }
}

// A SID made from its string form, freed with LocalFree.
class LocalSid {
public:
    explicit LocalSid(const wchar_t* text) { ConvertStringSidToSidW(text, &m_pSid); }
    ~LocalSid() {
        if (m_pSid != nullptr) LocalFree(m_pSid);
    }
    LocalSid(const LocalSid&) = delete;
    LocalSid& operator=(const LocalSid&) = delete;
    PSID Get() const { return m_pSid; }

private:
    PSID m_pSid = nullptr;
};

// SYSTEM, Administrators and TrustedInstaller: whoever acts as one of them
// can change anything on the machine already.
bool IsAdministratorsSid(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) return false;
    for (const wchar_t* text : kTrustedOwnerSids) {
        const LocalSid trusted(text);
        if (trusted.Get() != nullptr && EqualSid(sid, trusted.Get())) return true;
    }
    return false;
}

// An entry that reads as a link: ERROR_REPARSE_POINT_ENCOUNTERED.
constexpr DWORD kErrorLinkOnPath = 4395;

// Rights that change an entry or what it holds, generic ones included.
constexpr DWORD kChangeMask = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                              FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                              MAXIMUM_ALLOWED;

// No entry of the list gives a change right to anyone but the
// administrators. Denying entries take nothing away from this; entries that
// only pass rights on (inherit-only) do not apply to the entry itself; an
// allowing entry of a kind not read here counts against the list. No list
// at all lets everybody do everything.
bool ListAdministratorsOnly(PSECURITY_DESCRIPTOR sd) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            continue;
        case ACCESS_ALLOWED_ACE_TYPE: {
            ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if ((allowed->Mask & kChangeMask) != 0 && !IsAdministratorsSid(&allowed->SidStart)) return false;
            continue;
        }
        default:
            return false;
        }
    }
    return true;
}

bool NotRead(DWORD code, DWORD* error) {
    if (error != nullptr) *error = code;
    return false;
}

FolderAccess Fail(DWORD code, DWORD* error) {
    if (error != nullptr) *error = code;
    return FolderAccess::Failed;
}

}  // namespace

std::vector<std::wstring> ProgramFilesFolders() {
    std::vector<std::wstring> folders;
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        wchar_t folder[MAX_PATH] = L"";
        if (SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE)) AddFolder(folders, folder);
    }
    // Under WOW64 both of those name the 32-bit folder; the native one is
    // known to the 64-bit view of the registry.
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive()) ==
        ERROR_SUCCESS) {
        for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir"})
            AddFolder(folders, ReadRegFolder(key.Get(), name));
    }
    return folders;
}

FolderAccess ProtectFolder(const std::wstring& folder, DWORD* error) {
    const std::wstring full = FullPath(folder);
    if (full.empty()) return Fail(ERROR_INVALID_NAME, error);
    if (IsInProgramFiles(full)) return FolderAccess::InProgramFiles;
    // A list set through a link would land on whatever it names.
    if (PathCrossesLink(full)) return FolderAccess::LinkOnPath;

    const AutoCloseHandle hFolder(CreateFileW(LongPathForm(full).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
    if (!hFolder) return Fail(GetLastError(), error);
    const EntryKind kind = EntryKindOf(GetHandleEntryAttributes(hFolder.Get(), full.c_str()));
    if (kind == EntryKind::Link) return FolderAccess::LinkOnPath;
    if (kind != EntryKind::Folder) return Fail(ERROR_DIRECTORY, error);
    if (VolumeKeepsNoPermissions(full)) return FolderAccess::NoPermissions;

    const LocalDescriptor owned(kAdminFolderSddl, kSddlNoOwnerRights);
    const LocalDescriptor unowned(kSddlUnowned, kSddlUnownedNoOwnerRights);
    // A folder that somebody else owns keeps nothing of theirs: without the
    // owner the list alone would be the owner's to rewrite.
    const DWORD rc = ApplyOwnedOrNot(hFolder.Get(), full, owned, unowned, HasTrustedOwner(hFolder.Get(), full));
    if (rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_FUNCTION) return FolderAccess::NoPermissions;
    if (rc != ERROR_SUCCESS) return Fail(rc, error);
    const BelowDescriptors below;
    ResetBelow(full, below);
    return FolderAccess::Protected;
}

std::wstring FolderAccessText(FolderAccess access, DWORD error) {
    switch (access) {
    case FolderAccess::Protected:
        return L"protected: administrators and SYSTEM full control, users read";
    case FolderAccess::InProgramFiles:
        return L"under the program files, left as it is";
    case FolderAccess::NoPermissions:
        return L"the volume keeps no permissions, left as it is";
    case FolderAccess::LinkOnPath:
        return L"a link on its path, left alone";
    default:
        return FormatW(L"not protected, error=%d", static_cast<int>(error));
    }
}

FolderSecurityApplier SetFolderSecurityApplier(FolderSecurityApplier applier) {
    const FolderSecurityApplier previous = g_pfnApply;
    g_pfnApply = applier != nullptr ? applier : ApplyWithSetSecurityInfo;
    return previous;
}

FolderOwnerReader SetFolderOwnerReader(FolderOwnerReader reader) {
    const FolderOwnerReader previous = g_pfnReadOwner;
    g_pfnReadOwner = reader != nullptr ? reader : ReadOwnerWithGetSecurityInfo;
    return previous;
}

bool ReadEntryControl(const std::wstring& path, EntryControl* control, DWORD* error) {
    *control = EntryControl();
    const std::wstring full = FullPath(path);
    if (full.empty()) return NotRead(ERROR_INVALID_NAME, error);
    const AutoCloseHandle hEntry(
        CreateFileW(LongPathForm(full).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!hEntry) return NotRead(GetLastError(), error);
    const EntryKind kind = EntryKindOf(GetHandleEntryAttributes(hEntry.Get(), full.c_str()));
    if (kind != EntryKind::File && kind != EntryKind::Folder) return NotRead(kErrorLinkOnPath, error);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = g_pfnRead(hEntry.Get(), full, &sd);
    if (rc != ERROR_SUCCESS || sd == nullptr) {
        if (sd != nullptr) LocalFree(sd);
        return NotRead(rc != ERROR_SUCCESS ? rc : ERROR_INVALID_SECURITY_DESCR, error);
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    control->ownedByAdministrators = GetSecurityDescriptorOwner(sd, &owner, &defaulted) && IsAdministratorsSid(owner);
    control->listAdministratorsOnly = ListAdministratorsOnly(sd);
    LocalFree(sd);
    return true;
}

EntrySecurityReader SetEntrySecurityReader(EntrySecurityReader reader) {
    const EntrySecurityReader previous = g_pfnRead;
    g_pfnRead = reader != nullptr ? reader : ReadWithGetSecurityInfo;
    return previous;
}

DWORD GiveToAdministrators(HANDLE hEntry, const std::wstring& path) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA", SDDL_REVISION_1, &sd, nullptr))
        return GetLastError();
    const DWORD rc = g_pfnApply(hEntry, FullPath(path), sd);
    LocalFree(sd);
    return rc;
}
