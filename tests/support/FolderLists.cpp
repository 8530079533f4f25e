/*
 * Provides test seams for FolderSecurity, plus an access check. RecordedFolderLists installs an
 * applier that records each descriptor as SDDL instead of applying it and returns the configured
 * codes. FakeFolderOwners installs an owner reader that answers from a table, defaulting to
 * kAdministratorsSid. TokenMayAccess builds an impersonation token for this process's user and
 * runs AccessCheck against a descriptor. Each seam keeps its state in file-level globals: the
 * constructor clears them and installs the seam, and the destructor restores the earlier hook.
 */
#include "FolderLists.h"

#include <sddl.h>

#include <utility>

#include <gtest/gtest.h>

#include "FolderSecurity.h"
#include "Owners.h"

namespace {

std::vector<RecordedFolderLists::Entry> g_entries;
DWORD g_result = ERROR_SUCCESS;
DWORD g_ownerResult = ERROR_SUCCESS;
FolderSecurityApplier g_pfnPrevious = nullptr;

// Decides which result code RecordingApplier returns. It is true only when the owner can be read
// and is not null.
bool NamesOwner(PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr;
}

// The path is recorded even if the SDDL conversion fails, and in that case the entry's sddl stays
// empty.
DWORD RecordingApplier(HANDLE /*hFolder*/, const std::wstring& path, PSECURITY_DESCRIPTOR sd) {
    RecordedFolderLists::Entry entry;
    entry.path = path;
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr)) {
        entry.sddl = text;
        LocalFree(text);
    }
    g_entries.push_back(entry);
    // For example, RecordedFolderLists(ERROR_SUCCESS, ERROR_INVALID_OWNER) makes an owner-bearing
    // descriptor fail with ERROR_INVALID_OWNER, while a descriptor without an owner succeeds.
    return NamesOwner(sd) ? g_ownerResult : g_result;
}

std::wstring Upper(std::wstring text) {
    // The empty check avoids writing through &text[0] on an empty string.
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

const DWORD kChangeRights[] = {FILE_ADD_FILE,     FILE_ADD_SUBDIRECTORY,
                               FILE_DELETE_CHILD, FILE_WRITE_DATA,
                               FILE_APPEND_DATA,  FILE_WRITE_ATTRIBUTES,
                               FILE_WRITE_EA,     DELETE,
                               WRITE_DAC,         WRITE_OWNER};
const size_t kChangeRightsCount = sizeof(kChangeRights) / sizeof(kChangeRights[0]);

// With one argument, descriptors with and without an owner get the same answer.
RecordedFolderLists::RecordedFolderLists(DWORD result) : RecordedFolderLists(result, result) {}

RecordedFolderLists::RecordedFolderLists(DWORD result, DWORD ownerResult) {
    g_entries.clear();
    g_result = result;
    g_ownerResult = ownerResult;
    g_pfnPrevious = SetFolderSecurityApplier(&RecordingApplier);
}

RecordedFolderLists::~RecordedFolderLists() {
    SetFolderSecurityApplier(g_pfnPrevious);
    g_entries.clear();
}

std::vector<RecordedFolderLists::Entry> RecordedFolderLists::Entries() const { return g_entries; }

// The comparison ignores case only, so "C:\A" and "C:\A\" count as different folders.
std::vector<std::wstring> RecordedFolderLists::For(const std::wstring& folder) const {
    std::vector<std::wstring> lists;
    for (const Entry& entry : g_entries) {
        if (Upper(entry.path) == Upper(folder)) lists.push_back(entry.sddl);
    }
    return lists;
}

namespace {

std::vector<std::pair<std::wstring, std::wstring>> g_owners;  // upper-cased folder, SID
std::vector<std::wstring> g_ownersRead;
FolderOwnerReader g_pfnPreviousReader = nullptr;

// Every read is logged. Because the loop runs over all entries, the last Set for a folder wins
// when the same folder is set twice.
DWORD FakeOwnerReader(HANDLE /*hEntry*/, const std::wstring& path, std::wstring* ownerSid) {
    g_ownersRead.push_back(path);
    *ownerSid = kAdministratorsSid;
    for (const auto& owner : g_owners) {
        if (owner.first == Upper(path)) *ownerSid = owner.second;
    }
    return ERROR_SUCCESS;
}

}  // namespace

FakeFolderOwners::FakeFolderOwners() {
    g_owners.clear();
    g_ownersRead.clear();
    g_pfnPreviousReader = SetFolderOwnerReader(&FakeOwnerReader);
}

FakeFolderOwners::~FakeFolderOwners() {
    SetFolderOwnerReader(g_pfnPreviousReader);
    g_owners.clear();
    g_ownersRead.clear();
}

void FakeFolderOwners::Set(const std::wstring& folder, const std::wstring& ownerSid) {
    // The folder is stored upper-cased so FakeOwnerReader can compare it against Upper(path).
    g_owners.emplace_back(Upper(folder), ownerSid);
}

std::vector<std::wstring> FakeFolderOwners::Read() const { return g_ownersRead; }

namespace {

// The Administrators group's SID, freed with FreeSid.
struct AdminsSid {
    AdminsSid() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        // The builtin domain RID combined with the admins alias RID gives the builtin
        // Administrators group. If allocation fails, sid stays null.
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid);
    }
    ~AdminsSid() { FreeSid(sid); }
    AdminsSid(const AdminsSid&) = delete;
    AdminsSid& operator=(const AdminsSid&) = delete;
    PSID sid = nullptr;
};

// An impersonation token of this process's user, elevated or as an
// ordinary user's program.
AutoCloseHandle ImpersonationToken(bool elevated) {
    AutoCloseHandle process;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.Receive()));
    AutoCloseHandle token;
    // When elevated, the token is a plain copy of the process token. It is duplicated at
    // impersonation level because AccessCheck takes an impersonation token.
    if (elevated) {
        EXPECT_TRUE(DuplicateToken(process.Get(), SecurityImpersonation, token.Receive()));
        return token;
    }
    AdminsSid admins;
    SID_AND_ATTRIBUTES disable = {admins.sid, 0};
    AutoCloseHandle restricted;
    // DISABLE_MAX_PRIVILEGE drops the privileges, and listing Administrators makes that group
    // deny-only. An allow entry for Administrators then grants nothing, while a deny entry still
    // applies.
    EXPECT_TRUE(CreateRestrictedToken(process.Get(), DISABLE_MAX_PRIVILEGE, 1, &disable, 0, nullptr, 0, nullptr,
                                      restricted.Receive()));
    // CreateRestrictedToken yields a primary token, so it also needs duplicating before
    // AccessCheck.
    EXPECT_TRUE(DuplicateToken(restricted.Get(), SecurityImpersonation, token.Receive()));
    return token;
}

}  // namespace

bool TokenMayAccess(PSECURITY_DESCRIPTOR sd, DWORD desired, bool elevated) {
    const AutoCloseHandle token = ImpersonationToken(elevated);
    // The mapping turns generic rights into file rights, so a desired GENERIC_WRITE is checked as
    // FILE_GENERIC_WRITE.
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof(privileges);
    DWORD granted = 0;
    BOOL allowed = FALSE;
    // If AccessCheck itself fails, the test records a failure, allowed stays FALSE, and the result
    // is a denial.
    EXPECT_TRUE(AccessCheck(sd, token.Get(), desired, &mapping, &privileges, &privilegesSize, &granted, &allowed));
    return allowed != FALSE;
}

// An SDDL string that does not parse fails the test and counts as denied. A parsed descriptor is
// freed with LocalFree after the check.
bool TokenMayAccess(const std::wstring& sddl, DWORD desired, bool elevated) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        ADD_FAILURE() << "not a descriptor";
        return false;
    }
    const bool allowed = TokenMayAccess(sd, desired, elevated);
    LocalFree(sd);
    return allowed;
}
