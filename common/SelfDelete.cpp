#include "SelfDelete.h"

#include <windows.h>
#include <objbase.h>
#include <sddl.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cwchar>
#include <vector>

#include "Log.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Product.h"

namespace {

constexpr wchar_t kInterpreter[] = L"cmd.exe";
constexpr wchar_t kInterpreterSwitches[] = L"/d /v:off /c";

constexpr wchar_t kPause[] = L"ping.exe";

// The program's file, tried until it is gone or the tries are spent, with
// a pause before each try but the first; then the folder (or the companions
// and the empty folder) and last the script itself. Nothing may follow the
// script's own deletion: Windows' interpreter then finds no further line,
// but Wine's reads on from the file it still holds open.
constexpr wchar_t kScriptHead[] =
    L"set tries=0\r\ngoto Repeat\r\n:Wait\r\nset /a tries+=1\r\n\"%ls\" -n 2 127.0.0.1 >nul\r\n:Repeat\r\n"
    L"del \"%ls\"\r\nif exist \"%ls\" if %%tries%% lss %d goto Wait\r\n";
constexpr wchar_t kScriptWholeFolder[] = L"rd /q /s \"%ls\" \r\n";
constexpr wchar_t kScriptCompanion[] = L"del \"%ls\"\r\n";
constexpr wchar_t kScriptEmptyFolder[] = L"rd \"%ls\" \r\n";
constexpr wchar_t kScriptTail[] = L"del \"%ls\"";

// Tries before giving up when every generated name already exists.
constexpr int kFolderAttempts = 8;

// Fallbacks: the same list without owner, for a token that may not make
// Administrators the owner; and each without the OWNER RIGHTS entry, for
// systems that lack that alias (XP).
constexpr wchar_t kSddlNoOwnerRights[] = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr wchar_t kSddlUnowned[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;OW)";
constexpr wchar_t kSddlUnownedNoOwnerRights[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

SelfDeleteFolderMaker g_pfnMakeFolder = CreateDirectoryW;
int g_tries = kSelfDeleteTries;
unsigned int g_codePage = 0;

UINT ScriptCodePage() { return g_codePage != 0 ? g_codePage : GetOEMCP(); }

std::wstring SystemDir() {
    wchar_t szSystem[kPathChars] = {};
    const UINT n = GetSystemDirectoryW(szSystem, kPathChars);
    if (n == 0 || n >= kPathChars) return std::wstring();
    return szSystem;
}

// The first of two access lists that this system understands.
class LocalSecurityDescriptor {
public:
    LocalSecurityDescriptor(const wchar_t* sddl, const wchar_t* fallback) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &m_pSd, nullptr))
            ConvertStringSecurityDescriptorToSecurityDescriptorW(fallback, SDDL_REVISION_1, &m_pSd, nullptr);
        m_sa.nLength = sizeof(m_sa);
        m_sa.lpSecurityDescriptor = m_pSd;
        m_sa.bInheritHandle = FALSE;
    }
    ~LocalSecurityDescriptor() {
        if (m_pSd) LocalFree(m_pSd);
    }
    LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
    LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;
    SECURITY_ATTRIBUTES* Attributes() { return m_pSd ? &m_sa : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_pSd = nullptr;
    SECURITY_ATTRIBUTES m_sa = {};
};

// An elevated program's folder is locked down; for anyone else the other
// processes of the same user have the same rights anyway.
bool IsAdministrator() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

std::wstring RandomFolderName() {
    GUID guid = {};
    if (FAILED(CoCreateGuid(&guid))) return std::wstring();
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    std::wstring name(text);
    if (name.size() > 2 && name.front() == L'{' && name.back() == L'}') name = name.substr(1, name.size() - 2);
    return Product::kSelfDeleteFolderPrefix + name;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    return path;
}

// The interpreter turns "%%" back into "%" inside the script.
std::wstring EscapedForScript(std::wstring path) {
    ReplaceAll(path, L"%", L"%%");
    return path;
}

bool StartHidden(const std::wstring& application, const std::wstring& commandLine, const std::wstring& workingDir) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(L'\0');
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, workingDir.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

SelfDeleteStarter g_pfnStart = StartHidden;

void LogRefusal(const wchar_t* reason, const std::wstring& path) {
    KELO_LOG_AS(LOG_INFO, L"ScheduleSelfDelete", L"%s, nothing scheduled path=[%s]", reason, path.c_str());
}

// The files other than the program's own that this process has loaded from
// the program's folder (the UI library of an updater that imports it).
std::vector<std::wstring> ModulesBeside(const std::wstring& program, const std::wstring& programDir) {
    std::vector<std::wstring> files;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return files;
    const std::wstring own = ComparablePath(program);
    const std::wstring folder = ComparablePath(programDir);
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        const std::wstring path = entry.szExePath;
        const std::wstring::size_type slash = path.rfind(L'\\');
        if (slash == std::wstring::npos) continue;
        const std::wstring comparable = ComparablePath(path);
        if (comparable == own || ComparablePath(path.substr(0, slash)) != folder) continue;
        files.push_back(PathJoin(programDir, path.substr(slash + 1)));
    }
    CloseHandle(snapshot);
    return files;
}

// Another process holds the file open without delete sharing: the script
// could not delete it within its tries. A DELETE open is what a deletion
// needs; the program's own running image does not refuse it.
bool IsHeldAgainstDeletion(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The script removes programDir with everything in it, so that must be the
// very folder that holds the program, and never a drive's root.
bool IsProgramsOwnFolder(const std::wstring& programPath, const std::wstring& programDir) {
    const std::wstring::size_type slash = programPath.rfind(L'\\');
    if (slash == std::wstring::npos || programDir.empty()) return false;
    const std::wstring holder = FullPath(programPath.substr(0, slash + 1));
    const std::wstring folder = FullPath(programDir + L"\\");
    if (holder.empty() || folder.empty()) return false;
    if (holder.size() < kPathChars && PathIsRootW(holder.c_str())) return false;
    return _wcsicmp(holder.c_str(), folder.c_str()) == 0;
}

}  // namespace

std::string FormatSelfDeleteScript(const std::wstring& programPath, const std::wstring& programDir,
                                   const std::wstring& scriptPath, SelfDeleteFolder removal,
                                   const std::vector<std::wstring>& companions) {
    const std::wstring system = SystemDir();
    if (system.empty()) return std::string();
    const std::wstring program = EscapedForScript(programPath);
    const std::wstring folder = EscapedForScript(programDir);
    const std::wstring pause = EscapedForScript(PathJoin(WithoutTrailingBackslash(system), kPause));
    std::wstring text =
        FormatW(kScriptHead, pause.c_str(), program.c_str(), program.c_str(), g_tries > 1 ? g_tries - 1 : 0);
    if (removal == SelfDeleteFolder::WithEverything) {
        text += FormatW(kScriptWholeFolder, folder.c_str());
    } else {
        for (const std::wstring& companion : companions)
            text += FormatW(kScriptCompanion, EscapedForScript(companion).c_str());
        text += FormatW(kScriptEmptyFolder, folder.c_str());
    }
    text += FormatW(kScriptTail, EscapedForScript(scriptPath).c_str());
    std::string bytes;
    if (!ToNarrowExact(ScriptCodePage(), text, bytes)) return std::string();
    return bytes;
}

int SetSelfDeleteTries(int tries) {
    const int previous = g_tries;
    g_tries = tries > 0 ? tries : kSelfDeleteTries;
    return previous;
}

unsigned int SetSelfDeleteCodePage(unsigned int codePage) {
    const unsigned int previous = g_codePage;
    g_codePage = codePage;
    return previous;
}

std::wstring SelfDeleteCommandLine(const std::wstring& systemDir, const std::wstring& scriptPath) {
    if (systemDir.empty() || scriptPath.empty() || scriptPath.find(L'%') != std::wstring::npos) return std::wstring();
    return L"\"" + PathJoin(WithoutTrailingBackslash(systemDir), kInterpreter) + L"\" " + kInterpreterSwitches +
           L" \"\"" + scriptPath + L"\"\"";
}

SelfDeleteStarter SetSelfDeleteStarter(SelfDeleteStarter starter) {
    const SelfDeleteStarter previous = g_pfnStart;
    g_pfnStart = starter != nullptr ? starter : StartHidden;
    return previous;
}

SelfDeleteFolderMaker SetSelfDeleteFolderMaker(SelfDeleteFolderMaker maker) {
    SelfDeleteFolderMaker previous = g_pfnMakeFolder;
    g_pfnMakeFolder = maker ? maker : CreateDirectoryW;
    return previous;
}

std::wstring WriteSelfDeleteScript(const std::wstring& tempDir, const std::wstring& programPath,
                                   const std::wstring& programDir, const std::function<std::wstring()>& nameSource,
                                   SelfDeleteFolder removal, const std::vector<std::wstring>& companions) {
    if (!IsProgramsOwnFolder(programPath, programDir)) return std::wstring();
    // A companion is a file of the program's own folder, never the folder itself.
    for (const std::wstring& companion : companions)
        if (!IsProgramsOwnFolder(companion, programDir)) return std::wstring();
    const std::wstring base = WithoutTrailingBackslash(tempDir);
    // The script's own path differs from the folder only by plain letters.
    if (FormatSelfDeleteScript(programPath, programDir, base, removal, companions).empty()) return std::wstring();
    const bool bLockDown = IsAdministrator();
    LocalSecurityDescriptor owned(kSelfDeleteFolderSddl, kSddlNoOwnerRights);
    LocalSecurityDescriptor unowned(kSddlUnowned, kSddlUnownedNoOwnerRights);
    if (bLockDown && !owned.Attributes() && !unowned.Attributes()) return std::wstring();

    std::wstring folder;
    for (int attempt = 0; attempt < kFolderAttempts && folder.empty(); ++attempt) {
        const std::wstring name = nameSource ? nameSource() : RandomFolderName();
        if (name.empty()) return std::wstring();
        const std::wstring candidate = PathJoin(base, name);
        BOOL made = FALSE;
        if (!bLockDown) {
            made = g_pfnMakeFolder(candidate.c_str(), nullptr);
        } else {
            made = owned.Attributes() && g_pfnMakeFolder(candidate.c_str(), owned.Attributes());
            if (!made && (!owned.Attributes() || GetLastError() == ERROR_INVALID_OWNER) && unowned.Attributes())
                made = g_pfnMakeFolder(candidate.c_str(), unowned.Attributes());
        }
        if (made)
            folder = candidate;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::wstring();
    }
    if (folder.empty()) return std::wstring();

    const std::wstring scriptPath = PathJoin(folder, Product::kSelfDeleteScript);
    const std::string text = FormatSelfDeleteScript(programPath, programDir, scriptPath, removal, companions);
    bool written = false;
    if (!text.empty()) {
        AutoCloseHandle file(
            CreateFileW(scriptPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.IsValid()) {
            DWORD done = 0;
            written = WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
                      done == text.size();
        }
    }
    if (!written) {
        DeleteFileW(scriptPath.c_str());
        RemoveDirectoryW(folder.c_str());
        return std::wstring();
    }
    // The script deletes itself but not its folder; the empty folder goes at
    // the next restart.
    MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return scriptPath;
}

SelfDeleteOutcome ScheduleSelfDelete(const std::wstring& keepFolder, SelfDeleteFolder removal) {
    wchar_t szTemp[kPathChars] = {};
    DWORD n = GetTempPathW(kPathChars, szTemp);
    wchar_t szSystem[kPathChars] = {};
    const UINT nSystem = GetSystemDirectoryW(szSystem, kPathChars);
    if (n == 0 || n >= kPathChars || nSystem == 0 || nSystem >= kPathChars) return SelfDeleteOutcome::NotScheduled;

    // A program path cut short would leave a parent folder to remove.
    const std::wstring program = GetModulePath();
    const std::wstring programDir = GetModuleDir();
    if (program.empty() || programDir.empty()) return SelfDeleteOutcome::NotScheduled;
    if (!keepFolder.empty() && IsSameOrBelow(keepFolder, programDir)) {
        LogRefusal(L"the folder holds the installation", programDir);
        return SelfDeleteOutcome::NotScheduled;
    }
    const std::vector<std::wstring> companions =
        removal == SelfDeleteFolder::OnlyIfEmpty ? ModulesBeside(program, programDir) : std::vector<std::wstring>();
    if (FormatSelfDeleteScript(program, programDir, szTemp, removal, companions).empty()) {
        LogRefusal(L"a path the code page cannot carry", programDir);
        return SelfDeleteOutcome::NotScheduled;
    }
    const std::wstring interpreter = PathJoin(WithoutTrailingBackslash(szSystem), kInterpreter);
    if (SelfDeleteCommandLine(szSystem, szTemp).empty()) {
        LogRefusal(L"a temporary folder the command line cannot carry", szTemp);
        return SelfDeleteOutcome::NotScheduled;
    }
    const std::wstring scriptPath = WriteSelfDeleteScript(szTemp, program, programDir, nullptr, removal, companions);
    if (scriptPath.empty()) {
        LogRefusal(L"the script could not be written", programDir);
        return SelfDeleteOutcome::NotScheduled;
    }
    // Held open now, the file would outlast the script's tries: what the
    // script leaves goes at the next restart (the folder only when empty by
    // then). Not scheduled otherwise: a file that a later installation puts
    // under the same name must not go at the restart.
    SelfDeleteOutcome outcome = SelfDeleteOutcome::Scheduled;
    if (IsHeldAgainstDeletion(program)) {
        outcome = SelfDeleteOutcome::LeftForRestart;
        KELO_LOG_AS(LOG_INFO, L"ScheduleSelfDelete", L"the program file is held open, removed at restart path=[%s]",
                    program.c_str());
        MoveFileExW(program.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        for (const std::wstring& companion : companions)
            MoveFileExW(companion.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        MoveFileExW(programDir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }

    // The interpreter's working folder, and this process's, must not be the
    // folder that the script removes.
    SetCurrentDirectoryW(szTemp);
    if (!g_pfnStart(interpreter, SelfDeleteCommandLine(szSystem, scriptPath), szTemp)) {
        LogRefusal(L"the script could not be started", programDir);
        return SelfDeleteOutcome::NotScheduled;
    }
    return outcome;
}
