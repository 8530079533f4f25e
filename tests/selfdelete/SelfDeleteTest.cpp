// Deferred self-deletion: the script's bytes, where it is written, who may
// touch it there, and real runs by the command interpreter: the
// uninstaller's removal of the whole folder, the updater's of its own files
// only, and a program file held open past the script's tries.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "FolderLists.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Product.h"
#include "SelfDelete.h"
#include "Waiting.h"

namespace {

std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring TempDir() {
    wchar_t sz[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, sz);
    std::wstring dir(sz);
    if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    return dir;
}

std::string SystemDirInScript() {
    wchar_t sz[MAX_PATH] = {};
    GetSystemDirectoryW(sz, MAX_PATH);
    return ToNarrow(sz);
}

// A script around what it removes once the program's file is gone: the
// pause between tries, the tries (the last one numbered lastTry, counting
// from 0), the removal, and last the script's own deletion.
std::string Script(const std::string& program, const std::string& removal, const std::string& script,
                   int lastTry = kSelfDeleteTries - 1) {
    return "set tries=0\r\n"
           "goto Repeat\r\n"
           ":Wait\r\n"
           "set /a tries+=1\r\n"
           "\"" +
           SystemDirInScript() +
           "\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
           ":Repeat\r\n"
           "del \"" +
           program +
           "\"\r\n"
           "if exist \"" +
           program + "\" if %tries% lss " + std::to_string(lastTry) + " goto Wait\r\n" + removal + "del \"" + script +
           "\"";
}

std::set<std::wstring> PrivateFolders(const std::wstring& dir) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    const ScopedFindHandle find(FindFirstFileW((dir + L"\\" + Product::kSelfDeleteFolderPrefix + L"*").c_str(), &fd));
    if (!find) return names;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) names.insert(fd.cFileName);
    } while (FindNextFileW(find.Get(), &fd));
    return names;
}

// A folder of its own under the temporary folder for each test.
class SelfDeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = TempDir() + L"\\kelo sd " + std::to_wstring(GetCurrentProcessId()) + L" " + ToWide(name);
        RemoveDirTree(dir);
        ASSERT_TRUE(CreateDirTree(dir));
    }
    void TearDown() override { RemoveDirTree(dir); }

    std::wstring dir;
};

TEST(SelfDeleteScript, TriesForAboutAMinuteThenRemovesTheWholeFolder) {
    const std::string text =
        FormatSelfDeleteScript(L"C:\\Program Files\\Kelo PDF\\Uninst.exe", L"C:\\Program Files\\Kelo PDF",
                               L"C:\\Temp\\KeloSelfDelete-X\\_uninstall_acc.bat");
    EXPECT_EQ(text,
              "set tries=0\r\n"
              "goto Repeat\r\n"
              ":Wait\r\n"
              "set /a tries+=1\r\n"
              "\"" +
                  SystemDirInScript() +
                  "\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
                  ":Repeat\r\n"
                  "del \"C:\\Program Files\\Kelo PDF\\Uninst.exe\"\r\n"
                  "if exist \"C:\\Program Files\\Kelo PDF\\Uninst.exe\" if %tries% lss 59 goto Wait\r\n"
                  "rd /q /s \"C:\\Program Files\\Kelo PDF\" \r\n"
                  "del \"C:\\Temp\\KeloSelfDelete-X\\_uninstall_acc.bat\"");
}

TEST(SelfDeleteScript, TheUpdatersWayRemovesItsFilesThenOnlyAnEmptyFolder) {
    const std::string text =
        FormatSelfDeleteScript(L"C:\\dl\\Update.exe", L"C:\\dl", L"C:\\Temp\\KeloSelfDelete-X\\_uninstall_acc.bat",
                               SelfDeleteFolder::OnlyIfEmpty, {L"C:\\dl\\DuiLib.dll", L"C:\\dl\\libcurl.dll"});
    EXPECT_EQ(text, Script("C:\\dl\\Update.exe",
                           "del \"C:\\dl\\DuiLib.dll\"\r\n"
                           "del \"C:\\dl\\libcurl.dll\"\r\n"
                           "rd \"C:\\dl\" \r\n",
                           "C:\\Temp\\KeloSelfDelete-X\\_uninstall_acc.bat"));
    // Without companions only the empty folder follows the program.
    EXPECT_EQ(FormatSelfDeleteScript(L"C:\\dl\\Update.exe", L"C:\\dl", L"C:\\t\\s.bat", SelfDeleteFolder::OnlyIfEmpty),
              Script("C:\\dl\\Update.exe", "rd \"C:\\dl\" \r\n", "C:\\t\\s.bat"));
}

TEST(SelfDeleteScript, TheNumberOfTriesComesFromTheSeam) {
    struct Case {
        int tries;
        int lastTry;
    } cases[] = {{3, 2}, {1, 0}, {0, kSelfDeleteTries - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tries);
        const int previous = SetSelfDeleteTries(c.tries);
        const std::string text = FormatSelfDeleteScript(L"C:\\x\\a.exe", L"C:\\x", L"C:\\t\\s.bat");
        SetSelfDeleteTries(previous);
        EXPECT_EQ(text, Script("C:\\x\\a.exe", "rd /q /s \"C:\\x\" \r\n", "C:\\t\\s.bat", c.lastTry));
    }
}

TEST(SelfDeleteScript, PathsAreWrittenInTheOemCodePage) {
    ASSERT_EQ(GetOEMCP(), 936u) << "the tests run with the Chinese code page";
    // 阅读器 is D4 C4 B6 C1 C6 F7 in code page 936.
    const std::string text = FormatSelfDeleteScript(L"D:\\阅读器\\Update.exe", L"D:\\阅读器", L"D:\\t\\s.bat");
    EXPECT_EQ(text, Script("D:\\\xD4\xC4\xB6\xC1\xC6\xF7\\Update.exe", "rd /q /s \"D:\\\xD4\xC4\xB6\xC1\xC6\xF7\" \r\n",
                           "D:\\t\\s.bat"));
}

TEST(SelfDeleteScript, OtherSystemsGetTheirOemCodePageOrNoScript) {
    // The interpreter reads a batch file in the OEM code page, which differs
    // from the ANSI one outside East Asia: "é" is E9 in 1252 and 82 in 850,
    // "П" CF in 1251 and 8F in 866. Wine's interpreter here reads 936 only,
    // so the other systems' scripts are seen through the code page seam.
    struct Case {
        unsigned int codePage;
        const wchar_t* folder;
        const char* inScript;  // nullptr: no script
    } cases[] = {
        {850, L"C:\\t\\Café", "C:\\t\\Caf\x82"},
        {866, L"C:\\t\\Папка", "C:\\t\\\x8F\xA0\xAF\xAA\xA0"},
        {850, L"C:\\t\\1 \u20AC", nullptr},  // the euro sign is in 1252, not in 850
        {850, L"C:\\t\\p\u011Fq", nullptr},  // no best-fit "g"
        {866, L"C:\\t\\Café", nullptr},
        // Windows 10 may use UTF-8 as its OEM code page. Windows refuses the
        // best-fit flag and the default-character report for UTF-8
        // (ERROR_INVALID_FLAGS), Wine accepts them: under Wine these rows
        // pin the bytes, not that refusal.
        {65001, L"C:\\t\\Café \u20AC", "C:\\t\\Caf\xC3\xA9 \xE2\x82\xAC"},
        {65001, L"C:\\t\\p\xD800q", nullptr},  // a lone surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codePage << " " << ToUtf8(c.folder));
        ASSERT_TRUE(IsValidCodePage(c.codePage));
        const unsigned int previous = SetSelfDeleteCodePage(c.codePage);
        const std::wstring program = std::wstring(c.folder) + L"\\Uninst.exe";
        const std::string text = FormatSelfDeleteScript(program, c.folder, L"C:\\t\\s.bat");
        const std::string asScript =
            FormatSelfDeleteScript(L"C:\\x\\a.exe", L"C:\\x", std::wstring(c.folder) + L"\\s.bat");
        SetSelfDeleteCodePage(previous);
        if (c.inScript == nullptr) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(asScript, "");
            continue;
        }
        const std::string folder = c.inScript;
        EXPECT_EQ(text, Script(folder + "\\Uninst.exe", "rd /q /s \"" + folder + "\" \r\n", "C:\\t\\s.bat"));
        EXPECT_EQ(asScript, Script("C:\\x\\a.exe", "rd /q /s \"C:\\x\" \r\n", folder + "\\s.bat"));
    }
}

TEST(SelfDeleteScript, LongPathsAreNotCutShort) {
    // Four paths near the 260-character limit: more than the 1024 characters
    // that wsprintfW would stop at.
    const std::wstring folder = L"C:\\" + std::wstring(240, L'a');
    const std::wstring program = folder + L"\\Uninst.exe";
    const std::wstring script = L"C:\\" + std::wstring(250, L'b') + L"\\_uninstall_acc.bat";
    const std::string text = FormatSelfDeleteScript(program, folder, script);
    EXPECT_EQ(text, Script(ToNarrow(program), "rd /q /s \"" + ToNarrow(folder) + "\" \r\n", ToNarrow(script)));
    EXPECT_GT(text.size(), 1024u);
}

TEST(SelfDeleteScript, EachPercentIsDoubledSoThatThePathsStayAsTheyAre) {
    // "%1", "%VAR%" and "%~dp0" are expanded even between quotation marks.
    const std::string text =
        FormatSelfDeleteScript(L"C:\\t\\p%1q\\Update.exe", L"C:\\t\\p%1q", L"C:\\T%TEMP%\\K-%~dp0\\_uninstall_acc.bat",
                               SelfDeleteFolder::OnlyIfEmpty, {L"C:\\t\\p%1q\\a%b%.dll"});
    EXPECT_EQ(text, Script("C:\\t\\p%%1q\\Update.exe",
                           "del \"C:\\t\\p%%1q\\a%%b%%.dll\"\r\n"
                           "rd \"C:\\t\\p%%1q\" \r\n",
                           "C:\\T%%TEMP%%\\K-%%~dp0\\_uninstall_acc.bat"));
}

TEST(SelfDeleteScript, APathTheCodePageCannotCarryAsItIsGivesNoScript) {
    ASSERT_EQ(GetACP(), 936u) << "the tests run with the Chinese code page";
    // No best-fit look-alike ("ğ" would become "g", naming another folder),
    // no default character.
    for (const wchar_t* folder : {L"C:\\t\\p\u011Fq", L"C:\\t\\\u0151", L"C:\\t\\\U0001F600"}) {
        SCOPED_TRACE(ToNarrow(folder));
        const std::wstring program = std::wstring(folder) + L"\\Uninst.exe";
        EXPECT_EQ(FormatSelfDeleteScript(program, folder, L"C:\\Temp\\s.bat"), "");
        EXPECT_EQ(FormatSelfDeleteScript(L"C:\\x\\Uninst.exe", L"C:\\x", std::wstring(folder) + L"\\s.bat"), "");
    }
}

// How ScheduleSelfDelete would start the script, recorded instead.
struct StartRecord {
    int calls = 0;
    std::wstring application, commandLine, workingDir;
};
StartRecord g_started;

bool RecordingStarter(const std::wstring& application, const std::wstring& commandLine,
                      const std::wstring& workingDir) {
    ++g_started.calls;
    g_started.application = application;
    g_started.commandLine = commandLine;
    g_started.workingDir = workingDir;
    return true;
}

class ScheduleSeam : public ::testing::Test {
protected:
    void SetUp() override {
        g_started = StartRecord();
        m_previous = SetSelfDeleteStarter(RecordingStarter);
        m_before = PrivateFolders(TempDir());
    }
    void TearDown() override {
        SetSelfDeleteStarter(m_previous);
        // The recorded scripts' folders.
        for (const std::wstring& name : PrivateFolders(TempDir()))
            if (!m_before.count(name)) RemoveDirTree(TempDir() + L"\\" + name);
    }
    SelfDeleteStarter m_previous = nullptr;
    std::set<std::wstring> m_before;
};

TEST_F(ScheduleSeam, TheScriptIsRunByTheSystemsInterpreterWithoutAutoRunOrDelayedExpansion) {
    ScheduleSelfDelete();
    ASSERT_EQ(g_started.calls, 1);
    wchar_t system[MAX_PATH] = L"";
    GetSystemDirectoryW(system, MAX_PATH);
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(g_started.application, std::wstring(system) + L"\\cmd.exe");
    EXPECT_EQ(g_started.workingDir, temp);
    const std::wstring prefix = L"\"" + std::wstring(system) + L"\\cmd.exe\" /d /v:off /c \"\"";
    ASSERT_EQ(g_started.commandLine.substr(0, prefix.size()), prefix);
    ASSERT_EQ(g_started.commandLine.substr(g_started.commandLine.size() - 2), L"\"\"");
    const std::wstring& cmd = g_started.commandLine;
    const std::wstring script = cmd.substr(prefix.size(), cmd.size() - prefix.size() - 2);
    EXPECT_EQ(script.substr(0, std::wstring(temp).size()), temp);
    // The lines, byte for byte, for this program's ordinary path.
    EXPECT_EQ(ReadBytes(script), Script(ToNarrow(GetModulePath()), "rd /q /s \"" + ToNarrow(GetModuleDir()) + "\" \r\n",
                                        ToNarrow(script)));
}

TEST_F(ScheduleSeam, NothingIsScheduledForAFolderThatIsOrHoldsTheOneToKeep) {
    const std::wstring own = GetModuleDir();
    for (const std::wstring& keep : {own, own + L"\\Update", own + L"\\A\\B"}) {
        SCOPED_TRACE(ToNarrow(keep));
        ScheduleSelfDelete(keep);
        EXPECT_EQ(g_started.calls, 0);
        EXPECT_EQ(PrivateFolders(TempDir()), m_before) << "a script was written";
    }
    // A folder beside or above the program's is no reason to keep it.
    ScheduleSelfDelete(own.substr(0, own.rfind(L'\\')));
    ScheduleSelfDelete(own + L"2");
    EXPECT_EQ(g_started.calls, 2);
}

TEST_F(ScheduleSeam, ATemporaryFolderWithAPercentSchedulesNothing) {
    // "%" cannot be escaped on the interpreter's command line.
    wchar_t saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    const std::wstring temp = TempDir() + L"\\kelo%PATH%tmp";
    ASSERT_TRUE(CreateDirTree(temp));
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    ScheduleSelfDelete();
    SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);
    EXPECT_EQ(g_started.calls, 0);
    EXPECT_TRUE(PrivateFolders(temp).empty());
    RemoveDirTree(temp);
}

TEST_F(SelfDeleteTest, ScriptGoesIntoANewFolderOfItsOwn) {
    const std::wstring program = dir + L"\\app\\Uninst.exe";
    const std::wstring first = WriteSelfDeleteScript(dir, program, dir + L"\\app");
    const std::wstring second = WriteSelfDeleteScript(dir + L"\\", program, dir + L"\\app");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    for (const std::wstring& script : {first, second}) {
        const std::wstring folder = script.substr(0, script.rfind(L'\\'));
        EXPECT_EQ(folder.substr(0, folder.rfind(L'\\')), dir);
        EXPECT_EQ(folder.substr(folder.rfind(L'\\') + 1, wcslen(Product::kSelfDeleteFolderPrefix)),
                  Product::kSelfDeleteFolderPrefix);
        EXPECT_EQ(script.substr(script.rfind(L'\\') + 1), Product::kSelfDeleteScript);
        EXPECT_EQ(ReadBytes(script), FormatSelfDeleteScript(program, dir + L"\\app", script));
    }
    // Unpredictable: every call makes another folder.
    EXPECT_NE(first.substr(0, first.rfind(L'\\')), second.substr(0, second.rfind(L'\\')));
    EXPECT_FALSE(Exists(dir + L"\\" + Product::kSelfDeleteScript));
}

TEST_F(SelfDeleteTest, PlantedFolderOrScriptIsNeverUsed) {
    // Someone guessed the next folder name and put a script into it, and put
    // one under the well-known name beside it.
    const std::string planted = "echo planted> \"%TEMP%\\planted.txt\"";
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\guessed").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(dir + L"\\guessed\\" + Product::kSelfDeleteScript, planted));
    ASSERT_TRUE(WriteBytes(dir + L"\\" + Product::kSelfDeleteScript, planted));

    std::vector<std::wstring> names = {L"guessed", L"fresh"};
    size_t next = 0;
    const std::wstring script = WriteSelfDeleteScript(
        dir, L"C:\\x\\a.exe", L"C:\\x", [&] { return next < names.size() ? names[next++] : std::wstring(); });

    EXPECT_EQ(script, dir + L"\\fresh\\" + Product::kSelfDeleteScript);
    EXPECT_EQ(ReadBytes(script), FormatSelfDeleteScript(L"C:\\x\\a.exe", L"C:\\x", script));
    EXPECT_EQ(ReadBytes(dir + L"\\guessed\\" + Product::kSelfDeleteScript), planted);
    EXPECT_EQ(ReadBytes(dir + L"\\" + Product::kSelfDeleteScript), planted);
}

TEST_F(SelfDeleteTest, NothingIsWrittenWhenEveryNameIsTaken) {
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\taken").c_str(), nullptr));
    int calls = 0;
    const std::wstring script = WriteSelfDeleteScript(dir, L"C:\\x\\a.exe", L"C:\\x", [&] {
        ++calls;
        return std::wstring(L"taken");
    });
    EXPECT_TRUE(script.empty());
    EXPECT_GT(calls, 1);
    EXPECT_LT(calls, 100);
    EXPECT_FALSE(Exists(dir + L"\\taken\\" + Product::kSelfDeleteScript));
}

TEST_F(SelfDeleteTest, NoScriptNamesAFolderOtherThanTheProgramsOwn) {
    struct Case {
        const wchar_t* program;
        const wchar_t* folder;
        bool written;
    } cases[] = {
        {L"C:\\x\\a.exe", L"C:\\x", true},
        {L"C:\\X\\a.exe", L"c:\\x", true},
        {L"C:\\x\\..\\y\\a.exe", L"C:\\y", true},
        {L"C:\\x\\y\\a.exe", L"C:\\x", false},  // a parent folder
        {L"C:\\x\\a.exe", L"C:\\x\\y", false},
        {L"C:\\x\\a.exe", L"D:\\x", false},
        {L"C:\\a.exe", L"C:", false},  // the drive's root
        {L"C:\\a.exe", L"C:\\", false},
        {L"C:\\x\\a.exe", L"", false},
        {L"", L"C:\\x", false},
        {L"a.exe", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(std::wstring(c.program) + L" in " + c.folder));
        const std::set<std::wstring> before = PrivateFolders(dir);
        const std::wstring script = WriteSelfDeleteScript(dir, c.program, c.folder);
        EXPECT_EQ(!script.empty(), c.written);
        if (!c.written) {
            EXPECT_EQ(PrivateFolders(dir), before) << "nothing is made for a refused script";
        }
    }
}

// The security descriptor the last private folder was made with, in its
// self-relative string form.
std::wstring g_madeWithSddl;

BOOL WINAPI RecordingFolderMaker(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
    g_madeWithSddl.clear();
    LPWSTR text = nullptr;
    if (sa && sa->lpSecurityDescriptor &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sa->lpSecurityDescriptor, SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        g_madeWithSddl = text;
        LocalFree(text);
    }
    return CreateDirectoryW(path, sa);
}

TEST_F(SelfDeleteTest, OnlyAdministratorsMayAddReplaceOrDeleteInTheFolderMade) {
    // Wine keeps no access list on files and enforces none, so the folder's
    // list is taken where the program makes the folder, and the access is
    // judged by AccessCheck against it; Windows applies it to the folder
    // and, inherited, to the script.
    const SelfDeleteFolderMaker previous = SetSelfDeleteFolderMaker(RecordingFolderMaker);
    const std::wstring script = WriteSelfDeleteScript(dir, dir + L"\\app\\Uninst.exe", dir + L"\\app");
    SetSelfDeleteFolderMaker(previous);
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(g_madeWithSddl.empty()) << "the folder was made without an access list";

    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(g_madeWithSddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder would inherit its parent's access list";

    const DWORD rights[] = {FILE_ADD_FILE, FILE_DELETE_CHILD, FILE_WRITE_DATA, FILE_APPEND_DATA,
                            DELETE,        WRITE_DAC,         WRITE_OWNER};
    for (DWORD right : rights) {
        EXPECT_FALSE(TokenMayAccess(sd, right, false)) << std::hex << right;
        EXPECT_TRUE(TokenMayAccess(sd, right, true)) << std::hex << right;
    }
    // The elevated program itself reads and runs the script.
    EXPECT_TRUE(TokenMayAccess(sd, FILE_READ_DATA | FILE_EXECUTE, true));
    LocalFree(sd);
}

void PlaceProbe(const std::wstring& folder) {
    ASSERT_TRUE(
        CopyFileW((GetModuleDir() + L"\\selfdelete_probe.exe").c_str(), (folder + L"\\probe.exe").c_str(), FALSE));
}

// Starts the probe program placed in `folder` with its arguments and waits
// for it to exit.
void StartProbe(const std::wstring& folder, const std::wstring& args = std::wstring()) {
    const std::wstring probe = folder + L"\\probe.exe";
    std::wstring cmd = L"\"" + probe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(probe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u) << "the probe refused its arguments";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// Copies the probe program into `folder`, starts it from there and waits for it to exit.
void RunProbe(const std::wstring& folder) {
    PlaceProbe(folder);
    StartProbe(folder);
}

// The script of the one private folder in the temporary folder that is not in before.
std::wstring NewScript(const std::set<std::wstring>& before) {
    std::vector<std::wstring> made;
    for (const auto& name : PrivateFolders(TempDir()))
        if (!before.count(name)) made.push_back(TempDir() + L"\\" + name);
    EXPECT_EQ(made.size(), 1u) << "the probe made one private folder";
    return made.size() == 1 ? made[0] + L"\\" + Product::kSelfDeleteScript : std::wstring();
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// The pending operations at restart, as the names are stored ("\??\C:\..."):
// pairs of source and target, an empty target for a removal.
std::vector<std::wstring> PendingOperations() {
    std::vector<std::wstring> names;
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return names;
    DWORD cb = 0;
    if (RegQueryValueExW(key.Get(), kPendingValue, nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS) return names;
    std::vector<wchar_t> data(cb / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key.Get(), kPendingValue, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &cb) !=
        ERROR_SUCCESS)
        return names;
    const size_t count = cb / sizeof(wchar_t);
    for (size_t i = 0; i < count;) {
        const std::wstring name(data.data() + i);
        names.push_back(name);
        i += name.size() + 1;
    }
    // The list ends with an empty string of its own.
    if (names.size() % 2 == 1 && names.back().empty()) names.pop_back();
    return names;
}

// The paths that are to be removed at restart (upper-cased).
std::set<std::wstring> RemovedAtRestart() {
    std::set<std::wstring> paths;
    const std::vector<std::wstring> names = PendingOperations();
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        std::wstring source = names[i];
        if (source.compare(0, 4, L"\\??\\") == 0) source = source.substr(4);
        if (names[i + 1].empty()) paths.insert(Upper(source));
    }
    return paths;
}

// Takes the operations on paths below folder out of the list again.
void ForgetRemovalsBelow(const std::wstring& folder) {
    const std::vector<std::wstring> names = PendingOperations();
    std::wstring kept;
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        if (Upper(names[i]).find(Upper(folder)) != std::wstring::npos) continue;
        kept += names[i] + L'\0' + names[i + 1] + L'\0';
    }
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, key.Receive()) != ERROR_SUCCESS) return;
    if (kept.empty()) {
        RegDeleteValueW(key.Get(), kPendingValue);
        return;
    }
    kept += L'\0';
    RegSetValueExW(key.Get(), kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                   static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
}

bool AnyRemovalBelow(const std::wstring& folder) {
    for (const std::wstring& path : RemovedAtRestart())
        if (path.find(Upper(folder)) == 0) return true;
    return false;
}

bool WaitGone(const std::vector<std::wstring>& paths, DWORD timeoutMs) {
    return WaitFor([&] { return std::none_of(paths.begin(), paths.end(), Exists); }, timeoutMs);
}

class SelfDeleteRunTest : public SelfDeleteTest, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(SelfDeleteRunTest, ProgramItsFolderAndTheScriptAreGoneAfterItExits) {
    const std::wstring temp = TempDir();
    const std::wstring app = dir + L"\\" + GetParam();
    ASSERT_TRUE(CreateDirTree(app + L"\\sub folder"));
    ASSERT_TRUE(WriteBytes(app + L"\\sub folder\\data.bin", "data"));
    ASSERT_TRUE(WriteBytes(app + L"\\config.ini", "[MACHINE]\r\n"));
    // A script planted under the old well-known name must not be what runs.
    const std::wstring planted = temp + L"\\" + Product::kSelfDeleteScript;
    const std::wstring marker = dir + L"\\planted ran.txt";
    const std::string plantedText = "echo planted> \"" + ToNarrow(marker) + "\"\r\n";
    ASSERT_TRUE(WriteBytes(planted, plantedText));

    const std::set<std::wstring> before = PrivateFolders(temp);
    RunProbe(app);
    const std::set<std::wstring> after = PrivateFolders(temp);
    std::vector<std::wstring> made;
    for (const auto& name : after)
        if (!before.count(name)) made.push_back(temp + L"\\" + name);
    ASSERT_EQ(made.size(), 1u) << "the probe made one private folder";
    const std::wstring script = made[0] + L"\\" + Product::kSelfDeleteScript;

    EXPECT_TRUE(WaitGone({app + L"\\probe.exe", app, script}, 30000))
        << "still there: " << Exists(app + L"\\probe.exe") << Exists(app) << Exists(script);
    EXPECT_FALSE(Exists(dir + L"\\" + GetParam()));
    EXPECT_TRUE(Exists(dir));  // only the program's own folder goes
    EXPECT_FALSE(Exists(marker));
    EXPECT_EQ(ReadBytes(planted), plantedText);
    DeleteFileW(planted.c_str());
    RemoveDirectoryW(made[0].c_str());
}

// The updater's way from a folder that holds other files (a downloads
// folder) and from a folder of its own: the program and the library it
// loaded from its folder go in both; the other files and the shared folder
// stay; the folder of its own goes. Nothing waits for a restart.
TEST_F(SelfDeleteTest, TheUpdatersWayRemovesOnlyWhatItBrought) {
    struct Case {
        const wchar_t* name;
        bool shared;
    } cases[] = {{L"dl", true}, {L"KeloUpdate_1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.name));
        const std::wstring app = dir + L"\\" + c.name;
        ASSERT_TRUE(CreateDirTree(app));
        PlaceProbe(app);
        ASSERT_TRUE(CopyFileW((GetModuleDir() + L"\\selfdelete_companion.dll").c_str(),
                              (app + L"\\Companion.dll").c_str(), FALSE));
        if (c.shared) {
            ASSERT_TRUE(CreateDirTree(app + L"\\photos"));
            ASSERT_TRUE(WriteBytes(app + L"\\letter.txt", "Dear reader"));
            ASSERT_TRUE(WriteBytes(app + L"\\photos\\a.jpg", "jpeg"));
        }
        const std::set<std::wstring> before = PrivateFolders(TempDir());
        StartProbe(app, L"own load=Companion.dll");
        const std::wstring script = NewScript(before);
        ASSERT_FALSE(script.empty());
        // The script removes the folder (or leaves it) before it deletes itself.
        EXPECT_TRUE(WaitGone({app + L"\\probe.exe", app + L"\\Companion.dll", script}, 30000))
            << "still there: " << Exists(app + L"\\probe.exe") << Exists(app + L"\\Companion.dll") << Exists(script);
        EXPECT_EQ(Exists(app), c.shared);
        if (c.shared) {
            EXPECT_EQ(ReadBytes(app + L"\\letter.txt"), "Dear reader");
            EXPECT_EQ(ReadBytes(app + L"\\photos\\a.jpg"), "jpeg");
        }
        EXPECT_FALSE(AnyRemovalBelow(app)) << "removals at restart for a script that could do its work";
        RemoveDirectoryW(script.substr(0, script.rfind(L'\\')).c_str());
    }
}

// A program file that another process holds open without delete sharing
// cannot be deleted while that lasts: the script gives up after its tries
// (three here, through the probe's seam, in place of a minute) and ends,
// and the program, its library and its folder are to go at the restart.
TEST_F(SelfDeleteTest, AHeldProgramFileEndsTheScriptAndGoesAtRestart) {
    const std::wstring app = dir + L"\\held";
    ASSERT_TRUE(CreateDirTree(app));
    PlaceProbe(app);
    ASSERT_TRUE(
        CopyFileW((GetModuleDir() + L"\\selfdelete_companion.dll").c_str(), (app + L"\\Companion.dll").c_str(), FALSE));
    ASSERT_TRUE(WriteBytes(app + L"\\letter.txt", "Dear reader"));
    const std::wstring probe = app + L"\\probe.exe";
    HANDLE held = CreateFileW(probe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const std::set<std::wstring> before = PrivateFolders(TempDir());
    StartProbe(app, L"own load=Companion.dll tries=3");
    const std::wstring script = NewScript(before);
    const bool ended = !script.empty() && WaitGone({script}, 30000);
    const bool stillThere = Exists(probe);
    const std::set<std::wstring> atRestart = RemovedAtRestart();
    CloseHandle(held);
    ForgetRemovalsBelow(app);
    ASSERT_FALSE(script.empty());
    EXPECT_TRUE(ended) << "the script still tries";
    EXPECT_TRUE(stillThere);
    // What the script could remove it removed; the rest waits for the restart.
    EXPECT_FALSE(Exists(app + L"\\Companion.dll"));
    EXPECT_EQ(ReadBytes(app + L"\\letter.txt"), "Dear reader");
    for (const std::wstring& path : {probe, app + L"\\Companion.dll", app})
        EXPECT_EQ(atRestart.count(Upper(path)), 1u) << ToNarrow(path) << " is not removed at restart";
    RemoveDirectoryW(script.substr(0, script.rfind(L'\\')).c_str());
}

// The script deletes itself but not the folder it lies in: that folder is
// named to the system for removal at the next restart when the script is
// written.
TEST_F(SelfDeleteTest, TheScriptsFolderGoesAtTheNextRestart) {
    const std::wstring script = WriteSelfDeleteScript(dir, dir + L"\\app\\Uninst.exe", dir + L"\\app");
    const std::set<std::wstring> atRestart = RemovedAtRestart();
    ForgetRemovalsBelow(dir);
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(atRestart.count(Upper(script.substr(0, script.rfind(L'\\')))), 1u);
}

// What the folder maker answers to a list that names an owner; any other
// list it takes (RecordingFolderMaker).
DWORD g_ownedListRefusal = ERROR_SUCCESS;

BOOL WINAPI OwnerRefusingFolderMaker(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (sa != nullptr && sa->lpSecurityDescriptor != nullptr &&
        GetSecurityDescriptorOwner(sa->lpSecurityDescriptor, &owner, &defaulted) && owner != nullptr) {
        SetLastError(g_ownedListRefusal);
        return FALSE;
    }
    return RecordingFolderMaker(path, sa);
}

// A token that may not make Administrators the owner of what it creates
// gets the folder with the list alone; a folder refused for any other
// reason is not made at all. The list is taken where the folder is made
// (Wine keeps none and refuses no owner).
TEST_F(SelfDeleteTest, TheFolderGoesWithoutItsOwnerOnlyWhereTheOwnerIsRefused) {
    const struct {
        const char* what;
        DWORD refusal;
        bool written;
    } cases[] = {
        {"the owner refused", ERROR_INVALID_OWNER, true},
        {"the folder refused", ERROR_ACCESS_DENIED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_ownedListRefusal = c.refusal;
        g_madeWithSddl.clear();
        const std::set<std::wstring> before = PrivateFolders(dir);
        const SelfDeleteFolderMaker previous = SetSelfDeleteFolderMaker(OwnerRefusingFolderMaker);
        const std::wstring script = WriteSelfDeleteScript(dir, dir + L"\\app\\Uninst.exe", dir + L"\\app");
        SetSelfDeleteFolderMaker(previous);
        ForgetRemovalsBelow(dir);
        EXPECT_EQ(!script.empty(), c.written);
        if (c.written) {
            EXPECT_EQ(g_madeWithSddl.substr(0, 4), L"D:P(") << "the protected list alone: " << ToNarrow(g_madeWithSddl);
        } else {
            EXPECT_EQ(PrivateFolders(dir), before) << "nothing is made for a refused folder";
        }
    }
}

// Folders of C:\t: a program in "C:\t\p%1q" (where "%1" expands to
// nothing) beside "C:\t\pq", and in "C:\t\pğq" (whose best-fit form is
// "C:\t\pgq") beside "C:\t\pgq".
class SelfDeleteTurnTest : public ::testing::Test {
protected:
    void SetUp() override { RemoveDirTree(kRoot); }
    void TearDown() override { RemoveDirTree(kRoot); }
    static constexpr const wchar_t* kRoot = L"C:\\t";
};

TEST_F(SelfDeleteTurnTest, APercentInTheFolderRemovesThatFolderAndNoOther) {
    const std::wstring app = L"C:\\t\\p%1q";
    const std::wstring canary = L"C:\\t\\pq\\canary";
    ASSERT_TRUE(CreateDirTree(app));
    ASSERT_TRUE(CreateDirTree(L"C:\\t\\pq"));
    ASSERT_TRUE(WriteBytes(canary, "still here"));
    RunProbe(app);
    EXPECT_TRUE(WaitGone({app + L"\\probe.exe", app}, 30000)) << "the program's own folder stays";
    // The script ends right after it removed the folder; the canary must outlive it.
    EXPECT_TRUE(HoldsFor([&] { return ReadBytes(canary) == "still here"; }, 500)) << "the neighbour folder was touched";
}

TEST_F(SelfDeleteTurnTest, AFolderTheCodePageCannotCarrySchedulesNothing) {
    const std::wstring app = L"C:\\t\\p\u011Fq";
    const std::wstring canary = L"C:\\t\\pgq\\canary";
    ASSERT_TRUE(CreateDirTree(app));
    ASSERT_TRUE(CreateDirTree(L"C:\\t\\pgq"));
    ASSERT_TRUE(WriteBytes(canary, "still here"));
    const std::set<std::wstring> before = PrivateFolders(TempDir());
    RunProbe(app);
    EXPECT_EQ(PrivateFolders(TempDir()), before) << "a script was written";
    // Nothing runs after the program: no removal comes within the time a script would take.
    EXPECT_TRUE(HoldsFor([&] { return Exists(app + L"\\probe.exe") && ReadBytes(canary) == "still here"; }, 2000))
        << "the program or the neighbour folder was removed";
}

TEST_F(SelfDeleteTurnTest, ATemporaryFolderWithCommandCharactersStillRunsTheScript) {
    // The user chooses the temporary folder; "&" must not end the script's
    // path on the interpreter's command line (and start what follows).
    const std::wstring temp = L"C:\\t\\tmp & (x)";
    const std::wstring app = L"C:\\t\\app";
    ASSERT_TRUE(CreateDirTree(temp));
    ASSERT_TRUE(CreateDirTree(app));
    wchar_t saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    RunProbe(app);
    SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);
    EXPECT_TRUE(WaitGone({app}, 30000)) << "the script did not run";
}

INSTANTIATE_TEST_SUITE_P(Folders, SelfDeleteRunTest, ::testing::Values(L"Program Files\\Kelo PDF", L"阅读器 安装"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return info.index == 0 ? std::string("WithBlanks") : std::string("WithChinese");
                         });

}  // namespace
