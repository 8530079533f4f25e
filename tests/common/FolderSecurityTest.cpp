// The administrators' own list on a folder outside the program files. Wine
// keeps no permission list on files, so the descriptor is taken where the
// program hands it to the system (RecordedFolderLists) and judged by
// AccessCheck for an ordinary user's token and an administrator's.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "CommonTestUtil.h"
#include "FakeLinks.h"
#include "FolderLists.h"
#include "FolderSecurity.h"
#include "PathUtils.h"

namespace {

bool IsWow64Process() {
    BOOL wow64 = FALSE;
    return ::IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool HasFolder(const std::vector<std::wstring>& folders, const std::wstring& folder) {
    for (const std::wstring& f : folders) {
        if (_wcsicmp(f.c_str(), folder.c_str()) == 0) return true;
    }
    return false;
}

void ExpectAdministratorsOwnList(const std::wstring& sddl) {
    SCOPED_TRACE(ToNarrow(sddl));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    LocalFree(sd);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder would inherit its parent's list";
    for (size_t i = 0; i < kChangeRightsCount; ++i) {
        EXPECT_FALSE(TokenMayAccess(sddl, kChangeRights[i], false)) << std::hex << kChangeRights[i];
        EXPECT_TRUE(TokenMayAccess(sddl, kChangeRights[i], true)) << std::hex << kChangeRights[i];
    }
    EXPECT_TRUE(TokenMayAccess(sddl, kReadAndRun, false)) << "users read and run the programs";
}

TEST(ProtectFolder, ANewOrExistingFolderOutsideTheProgramFilesGetsTheAdministratorsList) {
    ct::TempDir dir(L"kelo_protect");
    const std::wstring fresh = dir / L"KeloPdfReader";
    const std::wstring existing = dir / L"Apps\\KeloPdfReader";
    ASSERT_TRUE(CreateDirTree(fresh));
    ASSERT_TRUE(CreateDirTree(existing + L"\\plugins"));
    ASSERT_TRUE(ct::WriteFileBytes(existing + L"\\KeloPdfReader.exe", "planted"));
    for (const std::wstring& folder : {fresh, existing}) {
        SCOPED_TRACE(ToNarrow(folder));
        RecordedFolderLists lists;
        EXPECT_EQ(ProtectFolder(folder), FolderAccess::Protected);
        const std::vector<std::wstring> applied = lists.For(folder);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].substr(0, 4), L"O:BA") << "owned by Administrators";
        ExpectAdministratorsOwnList(applied[0]);
    }
}

TEST(ProtectFolder, WhatAFolderFoundThereHoldsBecomesTheAdministratorsToo) {
    // Files and folders that someone put there keep neither their owner nor
    // entries of their own; links and files with a second name elsewhere are
    // left as they are (Wine makes hard links; links are marked).
    ct::TempDir dir(L"kelo_protect_below");
    const std::wstring folder = dir / L"KeloPdfReader";
    ASSERT_TRUE(CreateDirTree(folder + L"\\plugins\\deep"));
    ASSERT_TRUE(CreateDirTree(folder + L"\\linked"));
    for (const wchar_t* file : {L"KeloPdfReader.exe", L"plugins\\x.dll", L"plugins\\deep\\y.dat", L"linked\\in.txt"})
        ASSERT_TRUE(ct::WriteFileBytes(folder + L"\\" + file, "planted"));
    ASSERT_TRUE(ct::WriteFileBytes(dir / L"elsewhere.dll", "elsewhere"));
    ASSERT_TRUE(CreateHardLinkW((folder + L"\\second.dll").c_str(), (dir / L"elsewhere.dll").c_str(), nullptr));
    FakeLinks links;
    links.Mark(folder + L"\\linked");
    RecordedFolderLists lists;
    ASSERT_EQ(ProtectFolder(folder), FolderAccess::Protected);

    for (const wchar_t* below :
         {L"KeloPdfReader.exe", L"plugins", L"plugins\\x.dll", L"plugins\\deep", L"plugins\\deep\\y.dat"}) {
        SCOPED_TRACE(ToNarrow(below));
        const std::vector<std::wstring> applied = lists.For(folder + L"\\" + below);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].substr(0, 4), L"O:BA") << "owned by Administrators";
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(applied[0].c_str(), SDDL_REVISION_1, &sd, nullptr));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        EXPECT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        LocalFree(sd);
        EXPECT_FALSE(control & SE_DACL_PROTECTED) << "it takes what the folder passes on";
        for (DWORD right :
             {DWORD(FILE_WRITE_DATA), DWORD(FILE_APPEND_DATA), DWORD(DELETE), DWORD(WRITE_DAC), DWORD(WRITE_OWNER)})
            EXPECT_FALSE(TokenMayAccess(applied[0], right, false)) << std::hex << right;
        EXPECT_TRUE(TokenMayAccess(applied[0], FILE_READ_DATA | FILE_EXECUTE, false));
    }
    for (const wchar_t* untouched : {L"second.dll", L"linked", L"linked\\in.txt"})
        EXPECT_TRUE(lists.For(folder + L"\\" + untouched).empty()) << ToNarrow(untouched);
}

// A folder that a user made beforehand is taken over: Administrators become
// its owner, or it is refused, since its owner may always rewrite its list.
// Only where an administrator's program made it (Administrators, SYSTEM,
// TrustedInstaller own it) may the list go on without the owner, for a
// token that cannot set one, and only for that refusal: a list refused for
// any other reason is not tried again without its owner. Wine keeps no
// owners on files and takes any owner it is given: the owner is told
// through the owner seam (FakeFolderOwners) and the refusal played where the
// list is handed to the system (RecordedFolderLists), which takes the list
// without an owner in each case; so does what the folder holds.
TEST(ProtectFolder, AFolderNotOwnedByAdministratorsIsTakenOverOrRefused) {
    struct Case {
        const char* what;
        const wchar_t* owner;
        DWORD ownerResult;  // the system's answer to a list that sets the owner
        FolderAccess expected;
        size_t listsApplied;
    } cases[] = {
        {"a user's, taken over", kUserSid, ERROR_SUCCESS, FolderAccess::Protected, 1},
        {"a user's, its owner cannot be set", kUserSid, ERROR_INVALID_OWNER, FolderAccess::Failed, 1},
        {"Administrators', the owner cannot be set", kAdministratorsSid, ERROR_INVALID_OWNER, FolderAccess::Protected,
         2},
        {"SYSTEM's, the owner cannot be set", kSystemSid, ERROR_INVALID_OWNER, FolderAccess::Protected, 2},
        {"TrustedInstaller's, the owner cannot be set", kTrustedInstallerSid, ERROR_INVALID_OWNER,
         FolderAccess::Protected, 2},
        {"Administrators', the list refused", kAdministratorsSid, ERROR_ACCESS_DENIED, FolderAccess::Failed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ct::TempDir dir(L"kelo_protect_owner");
        const std::wstring folder = dir / L"KP\\KeloPdfReader";
        ASSERT_TRUE(CreateDirTree(folder));
        ASSERT_TRUE(ct::WriteFileBytes(folder + L"\\Uninst.exe", "planted"));
        FakeFolderOwners owners;
        owners.Set(folder, c.owner);
        RecordedFolderLists lists(ERROR_SUCCESS, c.ownerResult);
        DWORD error = 0;
        EXPECT_EQ(ProtectFolder(folder, &error), c.expected);
        const std::vector<std::wstring> applied = lists.For(folder);
        ASSERT_EQ(applied.size(), c.listsApplied);
        EXPECT_EQ(applied[0].substr(0, 4), L"O:BA") << "Administrators' ownership is asked for first";
        if (c.expected == FolderAccess::Failed) {
            EXPECT_EQ(error, c.ownerResult);
            EXPECT_TRUE(lists.For(folder + L"\\Uninst.exe").empty()) << "nothing below is touched";
        } else if (c.listsApplied == 1) {
            ExpectAdministratorsOwnList(applied[0]);
        } else {
            EXPECT_EQ(applied[1].substr(0, 5), L"D:PAI") << "the list alone, the trusted owner kept";
            const std::vector<std::wstring> file = lists.For(folder + L"\\Uninst.exe");
            EXPECT_EQ(file.size(), 2u) << "what the folder holds goes on without its owner too";
            if (file.size() == 2) {
                EXPECT_EQ(file[1].substr(0, 4), L"D:AI");
            }
        }
    }
}

TEST(ProtectFolder, NothingIsAppliedUnderEitherProgramFilesFolder) {
    const std::vector<std::wstring> programFiles = ProgramFilesFolders();
    EXPECT_TRUE(HasFolder(programFiles, L"C:\\Program Files"));
    if (IsWow64Process()) EXPECT_TRUE(HasFolder(programFiles, L"C:\\Program Files (x86)")) << "both views under WOW64";

    for (const std::wstring& base : programFiles) {
        const std::wstring folder = base + L"\\" + ct::UniqueName(L"KeloPdfReader");
        SCOPED_TRACE(ToNarrow(folder));
        ASSERT_TRUE(CreateDirTree(folder));
        RecordedFolderLists lists;
        EXPECT_EQ(ProtectFolder(folder), FolderAccess::InProgramFiles);
        EXPECT_EQ(ProtectFolder(folder + L"\\..\\" + folder.substr(folder.rfind(L'\\') + 1)),
                  FolderAccess::InProgramFiles);
        EXPECT_TRUE(lists.Entries().empty());
        ct::RemoveTree(folder);
    }
    // A folder whose name only begins like the program files is outside them.
    const std::wstring lookalike = L"C:\\Program Files Kelo " + ct::UniqueName(L"x");
    ASSERT_TRUE(CreateDirTree(lookalike));
    {
        RecordedFolderLists lists;
        EXPECT_EQ(ProtectFolder(lookalike), FolderAccess::Protected);
        EXPECT_EQ(lists.For(lookalike).size(), 1u);
    }
    ct::RemoveTree(lookalike);
}

TEST(ProtectFolder, ALinkOnThePathIsLeftAlone) {
    // Wine makes no links: the entries read as links where the program looks.
    ct::TempDir dir(L"kelo_protect_link");
    const std::wstring folder = dir / L"Apps\\KeloPdfReader";
    ASSERT_TRUE(CreateDirTree(folder));
    for (const std::wstring& link : {folder, dir / L"Apps", dir.Path()}) {
        SCOPED_TRACE(ToNarrow(link));
        FakeLinks links;
        links.Mark(link);
        RecordedFolderLists lists;
        EXPECT_EQ(ProtectFolder(folder), FolderAccess::LinkOnPath);
        EXPECT_TRUE(lists.Entries().empty()) << "a list set through a link lands where it points";
    }
}

TEST(ProtectFolder, AVolumeWithoutPermissionsGoesOnAndAFailureIsReported) {
    ct::TempDir dir(L"kelo_protect_fail");
    const std::wstring folder = dir / L"KeloPdfReader";
    ASSERT_TRUE(CreateDirTree(folder));
    {
        // What the system answers on a FAT volume.
        RecordedFolderLists lists(ERROR_NOT_SUPPORTED);
        EXPECT_EQ(ProtectFolder(folder), FolderAccess::NoPermissions);
    }
    {
        RecordedFolderLists lists(ERROR_ACCESS_DENIED);
        DWORD error = 0;
        EXPECT_EQ(ProtectFolder(folder, &error), FolderAccess::Failed);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(FolderAccessText(FolderAccess::Failed, error), L"not protected, error=5");
    }
    RecordedFolderLists lists;
    EXPECT_EQ(ProtectFolder(dir / L"missing"), FolderAccess::Failed);
    EXPECT_TRUE(lists.Entries().empty());
}

// Who may change an entry, read from its owner and list. Wine keeps no
// owners or lists on files (it makes both up from the Unix mode), so the
// entry is given the descriptor of each case through the reader's seam.
const wchar_t* g_pszPlanted = L"";

DWORD ReadPlanted(HANDLE, const std::wstring&, PSECURITY_DESCRIPTOR* sd) {
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(g_pszPlanted, SDDL_REVISION_1, sd, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

class PlantedReader {
public:
    PlantedReader() : m_previous(SetEntrySecurityReader(&ReadPlanted)) {}
    ~PlantedReader() { SetEntrySecurityReader(m_previous); }
    PlantedReader(const PlantedReader&) = delete;
    PlantedReader& operator=(const PlantedReader&) = delete;

private:
    EntrySecurityReader m_previous;
};

TEST(EntryControl, OnlyTheAdministratorsOwnersAndRightsToChangeCount) {
    const struct Case {
        const wchar_t* sddl;
        bool owned;
        bool listOnly;
    } cases[] = {
        {kAdminFolderSddl, true, true},
        {kInheritedFileSddl, true, true},
        {L"O:SYD:(A;;FA;;;SY)", true, true},
        {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;S-1-5-80-956008885-3418522649-"
         L"1831038044-1853292631-2271478464)(A;;0x1200a9;;;BU)",
         true, true},
        {L"O:S-1-5-21-1-2-3-1001D:(A;;0x1200a9;;;BU)", false, true},  // a user's, read-only
        {L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;OW)", true, true},        // the owner may only read
        {L"O:BAD:(A;;FA;;;BA)(A;;FA;;;OW)", true, false},
        {L"O:BAD:(A;;FA;;;BA)(A;;GW;;;BU)", true, false},       // generic write
        {L"O:BAD:(A;;FA;;;BA)(A;;GA;;;WD)", true, false},       // generic all, everyone
        {L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;AU)", true, false},     // delete child
        {L"O:BAD:(A;;FA;;;BA)(A;;0x100;;;BU)", true, false},    // write attributes
        {L"O:BAD:(D;;FA;;;BU)(A;;FA;;;BA)", true, true},        // denied, nothing given
        {L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)", true, true},  // only passed on
        {L"O:BA", true, false},                                 // no list: everybody may
    };
    ct::TempDir dir(L"kelo_entry_control");
    const std::wstring file = dir / L"update.journal";
    ASSERT_TRUE(WriteFileBytes(file, "journal"));
    PlantedReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.sddl));
        g_pszPlanted = c.sddl;
        EntryControl control;
        control.ownedByAdministrators = !c.owned;
        ASSERT_TRUE(ReadEntryControl(file, &control));
        EXPECT_EQ(control.ownedByAdministrators, c.owned);
        EXPECT_EQ(control.listAdministratorsOnly, c.listOnly);
        EXPECT_EQ(control.AdministratorsOnly(), c.owned && c.listOnly);
    }
    // A link is not looked through, and a missing entry is no one's.
    g_pszPlanted = kAdminFolderSddl;
    FakeLinks links;
    links.Mark(file);
    EntryControl control;
    DWORD error = 0;
    EXPECT_FALSE(ReadEntryControl(file, &control, &error));
    EXPECT_FALSE(control.AdministratorsOnly());
    EXPECT_FALSE(ReadEntryControl(dir / L"missing", &control, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
