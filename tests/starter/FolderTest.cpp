// The folder the starter unpacks into. Wine keeps no lists on files: the
// list is caught where the folder is created (the creator seam) and read
// back through the folder-security seam, which judges it the way it judges
// a folder on Windows. The random part of the name comes through a seam too,
// so that a test can make it collide with a folder that is already there.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "FolderSecurity.h"
#include "PathUtils.h"
#include "Starter.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

std::wstring g_createdPath;
std::wstring g_createdSddl;

BOOL RecordingCreator(const std::wstring& path, SECURITY_ATTRIBUTES* sa) {
    g_createdPath = path;
    g_createdSddl.clear();
    LPWSTR text = nullptr;
    if (sa != nullptr && sa->lpSecurityDescriptor != nullptr &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(sa->lpSecurityDescriptor, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        g_createdSddl = text;
        LocalFree(text);
    }
    return CreateDirectoryW(path.c_str(), sa);
}

DWORD ReadRecorded(HANDLE, const std::wstring& path, PSECURITY_DESCRIPTOR* sd) {
    if (_wcsicmp(path.c_str(), g_createdPath.c_str()) != 0 || g_createdSddl.empty()) return ERROR_NOT_FOUND;
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(g_createdSddl.c_str(), SDDL_REVISION_1, sd, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

// Random bytes that are all `fill`, `fill + 0x11`, ... one value per call.
BYTE g_nextFill = 0;
bool CountingRandom(BYTE* buffer, DWORD size) {
    memset(buffer, g_nextFill, size);
    g_nextFill = static_cast<BYTE>(g_nextFill + 0x11);
    return true;
}
bool StuckRandom(BYTE* buffer, DWORD size) {
    memset(buffer, 0x11, size);
    return true;
}

class Seams {
public:
    explicit Seams(starter::RandomSource random)
        : m_creator(starter::SetFolderCreator(RecordingCreator)), m_reader(SetEntrySecurityReader(ReadRecorded)),
          m_random(starter::SetRandomSource(random)) {
        g_createdPath.clear();
        g_nextFill = 0x11;
    }
    ~Seams() {
        starter::SetFolderCreator(m_creator);
        SetEntrySecurityReader(m_reader);
        starter::SetRandomSource(m_random);
    }

private:
    starter::FolderCreator m_creator;
    EntrySecurityReader m_reader;
    starter::RandomSource m_random;
};

bool IsDir(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(UnpackFolder, IsCreatedWithAListThatOnlyAdministratorsAndSystemMayChange) {
    TempFolder temp(L"unpack");
    Seams seams(nullptr);  // the system's random generator
    DWORD error = 0;
    const std::wstring made = starter::CreateUnpackFolder(temp.Path(), &error);
    ASSERT_FALSE(made.empty()) << "error " << error;
    EXPECT_TRUE(IsDir(made));
    const std::wstring name = made.substr(temp.Path().size() + 1);
    EXPECT_EQ(name.size(), 10u + 16u);
    EXPECT_EQ(name.compare(0, 10, L"KeloSetup-"), 0);
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 10), std::wstring::npos);
    ASSERT_EQ(g_createdPath, made) << "the folder was not created with a list of its own";

    // An ordinary user may neither write nor delete: no entry but those of
    // SYSTEM and Administrators grants any right to change, and the owner
    // (who could give itself any right) is Administrators.
    EntryControl control;
    DWORD readError = 0;
    ASSERT_TRUE(ReadEntryControl(made, &control, &readError)) << "error " << readError;
    EXPECT_TRUE(control.ownedByAdministrators) << ToUtf8(g_createdSddl);
    EXPECT_TRUE(control.listAdministratorsOnly) << ToUtf8(g_createdSddl);

    // Nothing comes from the temporary folder's list (where users may create
    // and, as creators, own), and every file and folder inside gets the list.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(ReadRecorded(nullptr, made, &sd), static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL sdControl = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &sdControl, &revision));
    EXPECT_TRUE(sdControl & SE_DACL_PROTECTED) << "the list takes entries from the folder above";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr) << "no list: everybody may do everything";
    ASSERT_GT(dacl->AceCount, 0);
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << "entry " << i << " is not passed on to what the folder holds";
    }
    LocalFree(sd);
}

TEST(UnpackFolder, AFolderOfTheChosenNameIsNeverReused) {
    TempFolder temp(L"unpack");
    // Somebody made the first name beforehand and left a file in it.
    const std::wstring taken = temp.Path() + L"\\KeloSetup-1111111111111111";
    ASSERT_TRUE(CreateDirectoryW(taken.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(taken + L"\\KeloPdfReaderSetup.exe", "planted"));
    {
        Seams seams(CountingRandom);
        const std::wstring made = starter::CreateUnpackFolder(temp.Path());
        EXPECT_EQ(made, temp.Path() + L"\\KeloSetup-2222222222222222");
        EXPECT_TRUE(IsDir(made));
    }
    {
        // The same name every time: no folder rather than the taken one.
        Seams seams(StuckRandom);
        DWORD error = 0;
        EXPECT_EQ(starter::CreateUnpackFolder(temp.Path(), &error), L"");
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    EXPECT_EQ(ReadFileBytes(taken + L"\\KeloPdfReaderSetup.exe"), "planted");
}

TEST(UnpackFolder, OnlyPlainRelativeNamesFromThePayloadAreWritten) {
    const struct Case {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"KeloPdfReaderSetup.exe", true},
        {L"KeloInstaller\\Uninst.exe", true},
        {L"KeloInstaller\\skin\\a b.png", true},
        {L"", false},
        {L"..\\evil.exe", false},
        {L"KeloInstaller\\..\\..\\evil.exe", false},
        {L".\\a.exe", false},
        {L"\\Windows\\evil.exe", false},
        {L"\\\\server\\share\\evil.exe", false},
        {L"C:\\evil.exe", false},
        {L"C:evil.exe", false},
        {L"a/b.exe", false},
        {L"install.ini:stream", false},
        {L"a\\\\b.exe", false},
        {L"a\\", false},
        {L"CON", false},
        {L"KeloInstaller\\nul.txt", false},
        {L"com1", false},
        {L"LPT9.log", false},
        {L"console.txt", true},
        {L"trailing.", false},
        {L"trailing ", false},
        {L"wild*.exe", false},
        {L"tab\there", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(starter::IsSafeRelativeName(c.name), c.safe) << ToUtf8(c.name);
    }
}

}  // namespace
