// Updates on a user's machine, where the product's files are in use.
//
// Windows refuses here what Wine allows, so the engine's part runs in this
// program with the file layer's hook (SetFileFaultHook) failing calls as
// Windows fails them:
//  - Windows will not delete a program file that still runs or a DLL that
//    another process (a shell extension in Explorer) has loaded, though it
//    lets both be renamed; Wine deletes them;
//  - a virus scanner opens each new file for a moment just after it is
//    written, and a rename or an opening then fails with a sharing
//    violation; Wine has no scanner.
// A file held for good by another program is Wine's own sharing rule and
// needs no hook. The programs and the service run for real: the real
// updater (started from a folder of its own, as the application starts it)
// meets running copies of the stand-in reader and the stand-in service
// registered with the service manager.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "FakeLinks.h"
#include "FileRetry.h"
#include "Log.h"
#include "PathUtils.h"
#include "Product.h"
#include "UpdateMgr.h"
#include "ZipTestUtil.h"

using namespace e2e;

namespace {

// ---------------------------------------------------------------- shared

std::wstring BinDir() { return ModuleDir(); }

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && Lower(text.substr(text.size() - end.size())) == Lower(end);
}

// Index of the first line at or after from that holds part; -1 when none.
int LineWith(const std::vector<std::wstring>& lines, const std::wstring& part, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(part) != std::wstring::npos) return static_cast<int>(i);
    return -1;
}

std::string Dump(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += ToGbk(line) + "\n";
    return text;
}

// The folders in update whose names begin with beginning (full paths, sorted).
std::vector<std::wstring> FoldersBeginning(const std::wstring& update, const std::wstring& beginning) {
    std::vector<std::wstring> folders;
    for (const std::wstring& name : ziptest::ListNames(update))
        if (name.compare(0, beginning.size(), beginning) == 0 && DirExists(update + L"\\" + name))
            folders.push_back(update + L"\\" + name);
    return folders;
}

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// What Windows deletes at the next restart: the sources of the pending
// operations whose target is empty, in their order, without "\??\".
std::vector<std::wstring> PendingDeletions() {
    std::vector<std::wstring> deletions;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return deletions;
    DWORD type = 0, size = 0;
    std::vector<wchar_t> data;
    if (RegQueryValueExW(h, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        data.assign(size / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(h, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    }
    RegCloseKey(h);
    const size_t count = size / sizeof(wchar_t);
    for (size_t at = 0; at < count && data[at] != L'\0';) {
        const std::wstring source = data.data() + at;
        at += source.size() + 1;
        const std::wstring target = at < count ? data.data() + at : L"";
        at += target.size() + 1;
        if (target.empty()) deletions.push_back(source.compare(0, 4, L"\\??\\") == 0 ? source.substr(4) : source);
    }
    return deletions;
}

void ClearPendingDeletions() {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, kPendingValue);
    RegCloseKey(h);
}

int IndexOfNoCase(const std::vector<std::wstring>& list, const std::wstring& item) {
    for (size_t i = 0; i < list.size(); ++i)
        if (Lower(list[i]) == Lower(item)) return static_cast<int>(i);
    return -1;
}

// Every file (with its bytes) and folder below root, "Update" left out.
std::map<std::wstring, std::string> Snapshot(const std::wstring& root) {
    std::map<std::wstring, std::string> files;
    for (const std::wstring& rel : ziptest::ListTree(root)) {
        if (rel.compare(0, 7, L"Update\\") == 0) continue;
        files[rel] = rel.back() == L'\\' ? std::string("<folder>") : ReadFileBytes(root + L"\\" + rel);
    }
    return files;
}

// ---------------------------------------------------------------- the engine, with Windows' rules played

// A file call that fails as Windows fails it: calls of this kind whose path
// ends with `ending` and holds `within` (any case) fail with error the first
// `failures` times (-1: every time).
struct Fault {
    FileCall call;
    std::wstring within;
    std::wstring ending;
    int failures;
    DWORD error;
    int calls;   // calls that met the path, failed or not
    HANDLE hAt;  // set (an event) at the second such call, when given
    // When given, the call's path reads as a link from its first call on:
    // a link made while the call is refused, before its retry.
    FakeLinks* linkAfterFirst = nullptr;
};
std::vector<Fault> g_faults;

DWORD InjectFault(FileCall call, const std::wstring& path, const std::wstring&) {
    for (Fault& fault : g_faults) {
        if (fault.call != call || !EndsWithNoCase(path, fault.ending)) continue;
        if (Lower(path).find(Lower(fault.within)) == std::wstring::npos) continue;
        if (++fault.calls == 2 && fault.hAt != nullptr) SetEvent(fault.hAt);
        if (fault.calls == 1 && fault.linkAfterFirst != nullptr) fault.linkAfterFirst->Mark(path);
        if (fault.failures < 0 || fault.calls <= fault.failures) return fault.error;
    }
    return 0;
}

// The hook installed for the object's life, with the faults given to it.
class InjectedFaults {
public:
    explicit InjectedFaults(const std::vector<Fault>& faults) {
        g_faults = faults;
        m_previous = SetFileFaultHook(&InjectFault);
    }
    ~InjectedFaults() {
        SetFileFaultHook(m_previous);
        g_faults.clear();
    }
    InjectedFaults(const InjectedFaults&) = delete;
    InjectedFaults& operator=(const InjectedFaults&) = delete;
    int Calls(size_t i) const { return g_faults[i].calls; }

private:
    FileFaultHook m_previous;
};

Fault Refuse(FileCall call, const std::wstring& within, const std::wstring& ending, int failures, DWORD error) {
    return Fault{call, within, ending, failures, error, 0, nullptr};
}

const wchar_t kEngineRoot[] = L"C:\\KeloInUseEngine";

// The engine's log in this program (the real updater writes its own
// update.log in %TEMP%\KeloPdfReader, which the end-to-end cases read).
std::wstring EngineLog() {
    static std::wstring path;
    if (path.empty()) {
        const std::wstring folder = NewTempDir(L"kelo_inuse_log");
        CLog::GetInstance().Init(ToNarrow(folder).c_str(), ToNarrow(Product::kUpdateLog).c_str());
        path = folder + L"\\" + Product::kUpdateLog;
    }
    return path;
}

std::wstring EngineLogText() { return FromGbk(ReadFileBytes(EngineLog())); }

// The engine's runs leave out the sequence's pacing, which is the same
// whatever is in use (the engine's tests have it).
class InUseEngine : public ::testing::Test {
protected:
    void SetUp() override {
        m_wasPaced = CUpdateMgr::SetPaced(false);
        EngineLog();
        m_inst = std::wstring(kEngineRoot) + L"\\KeloPdfReader";
        m_update = m_inst + L"\\" + Product::kUpdateFolder;
        StartOver();
        ClearPendingDeletions();
    }
    void TearDown() override {
        RemoveTree(kEngineRoot);
        ClearPendingDeletions();
        DeleteHklmTree(Product::kRegProductKey);
        CUpdateMgr::SetPaced(m_wasPaced);
    }

    // The installation that the zip tests' package "fits.zip" updates
    // (tests/zip/make_fixtures.py), and the package in its "Update" folder.
    void StartOver() {
        RemoveTree(kEngineRoot);
        ASSERT_TRUE(MakeDirs(m_inst + L"\\plugins") && MakeDirs(m_inst + L"\\lib"));
        for (const auto& file : std::map<std::wstring, std::string>{{L"KeloPdfReader.exe", "old reader binary"},
                                                                    {L"readme.txt", "old readme"},
                                                                    {L"plugins\\render.dll", "old render"},
                                                                    {L"plugins\\old.dll", "old plugin"},
                                                                    {L"lib\\keep.dll", "kept"}})
            ASSERT_TRUE(WriteFileBytes(m_inst + L"\\" + file.first, file.second));
        PlacePackage();
    }
    void PlacePackage() {
        ASSERT_TRUE(MakeDirs(m_update));
        ASSERT_TRUE(CopyFileW(ziptest::Fixture(L"update\\fail\\fits.zip").c_str(),
                              (m_update + L"\\" + Product::kUpdateZip).c_str(), FALSE));
    }

    // One run of the worker without a status window (its reports go, and
    // without pacing no pause is left); 1 when it switched, 0 when not (its extraction line),
    // -1 when it wrote none. onSecondCall, when given, is set by the hook at
    // the second call of a fault; the manager is then destroyed, as the
    // closing window destroys it, while the run goes on.
    int Run(HANDLE onSecondCall = nullptr) {
        const size_t mark = EngineLogText().size();
        CUpdateMgr::m_strMainExePath = m_inst;
        g_hUpdateWnd = nullptr;
        std::unique_ptr<CUpdateMgr> mgr(new CUpdateMgr);
        mgr->StartUpdateThread();
        HANDLE worker = nullptr;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), CUpdateMgr::GetThreadHandle(), GetCurrentProcess(), &worker,
                                    SYNCHRONIZE, FALSE, 0));
        if (onSecondCall != nullptr) {
            HANDLE waits[2] = {onSecondCall, worker};
            EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "the call never came";
            // A worker that did not end within the close's bound would end this program.
            mgr.reset();
        }
        EXPECT_EQ(WaitForSingleObject(worker, 120000), WAIT_OBJECT_0) << "the run did not end";
        CloseHandle(worker);
        mgr.reset();
        const std::wstring line = L"CUpdateMgr::DownFileThreadProc 解压文件 strZipFile=[" + m_update + L"\\" +
                                  Product::kUpdateZip + L"] m_strMainExePath=[" + m_inst + L"] ret=[";
        int ret = -1;
        WaitFor(
            [&] {
                const std::wstring log = EngineLogText();
                const size_t at = log.find(line, std::min(mark, log.size()));
                if (at != std::wstring::npos && at + line.size() < log.size()) ret = log[at + line.size()] - L'0';
                return ret != -1;
            },
            5000);
        return ret;
    }

    bool LogHasSince(size_t mark, const std::wstring& part) {
        return WaitFor(
            [&] {
                const std::wstring log = EngineLogText();
                return log.find(part, std::min(mark, log.size())) != std::wstring::npos;
            },
            5000);
    }

    void ExpectNewInstallation() {
        EXPECT_EQ(ReadFileBytes(m_inst + L"\\KeloPdfReader.exe"), "new reader binary");
        EXPECT_EQ(ReadFileBytes(m_inst + L"\\readme.txt"), "new readme");
        EXPECT_EQ(ReadFileBytes(m_inst + L"\\plugins\\new.dll"), "new plugin");
        EXPECT_EQ(ReadFileBytes(m_inst + L"\\newdir\\deeper\\added.txt"), "added");
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"2.3.4.5");
    }

    std::wstring m_inst, m_update;
    bool m_wasPaced = true;
};

// A backed-up file that Windows will not delete (the reader still runs from
// it, or Explorer has it loaded): the update succeeds all the same, the file
// and its folders are left for deletion at the next restart, and the next
// update, which backs up the same file again, goes through too.
TEST_F(InUseEngine, ABackupThatCannotBeDeletedIsLeftForTheRestartAndTheNextUpdateGoesThrough) {
    InjectedFaults faults(
        {Refuse(FileCall::kDelete, L"\\Update\\~backup", L"\\KeloPdfReader.exe", -1, ERROR_ACCESS_DENIED)});
    ASSERT_EQ(Run(), 1);
    ExpectNewInstallation();
    const std::vector<std::wstring> firstBackups = FoldersBeginning(m_update, L"~backup");
    ASSERT_EQ(firstBackups.size(), 1u) << "the leftover stays until the restart";
    EXPECT_EQ(ReadFileBytes(firstBackups[0] + L"\\KeloPdfReader.exe"), "old reader binary");
    EXPECT_TRUE(FoldersBeginning(m_update, L"~staging").empty());
    EXPECT_FALSE(FileExists(m_update + L"\\" + Product::kUpdateZip));

    // Scheduled in the registry: the file first, then its folders.
    std::vector<std::wstring> pending = PendingDeletions();
    const int file = IndexOfNoCase(pending, firstBackups[0] + L"\\KeloPdfReader.exe");
    const int folder = IndexOfNoCase(pending, firstBackups[0]);
    const int updateFolder = IndexOfNoCase(pending, m_update);
    EXPECT_GE(file, 0) << Dump(pending);
    EXPECT_GT(folder, file) << Dump(pending);
    EXPECT_GT(updateFolder, folder) << Dump(pending);

    // The next update replaces the same file: its backup goes into a folder of its own.
    ASSERT_TRUE(WriteFileBytes(m_inst + L"\\KeloPdfReader.exe", "reader of the first update"));
    PlacePackage();
    ASSERT_EQ(Run(), 1);
    ExpectNewInstallation();
    const std::vector<std::wstring> backups = FoldersBeginning(m_update, L"~backup");
    ASSERT_EQ(backups.size(), 2u);
    const std::wstring second = backups[0] == firstBackups[0] ? backups[1] : backups[0];
    EXPECT_EQ(ReadFileBytes(firstBackups[0] + L"\\KeloPdfReader.exe"), "old reader binary");
    EXPECT_EQ(ReadFileBytes(second + L"\\KeloPdfReader.exe"), "reader of the first update");
    pending = PendingDeletions();
    EXPECT_GE(IndexOfNoCase(pending, second + L"\\KeloPdfReader.exe"), 0) << Dump(pending);
}

// Renames and openings refused for a moment (a scanner that opened a file
// just written, a program not quite gone, a range locked, access denied
// while a file is being deleted) are tried again and the update goes
// through; refused every time, the step fails after kFileTries tries
// (about 2 s) and the installation is put back as it was. Any other error
// is no moment's: it is tried once.
TEST_F(InUseEngine, RenamesAndOpeningsRefusedForAMomentAreTriedAgain) {
    const struct Case {
        const char* what;
        FileCall call;
        const wchar_t* within;
        const wchar_t* ending;
        int failures;
        DWORD error;
        bool switched;
        int calls;
    } cases[] = {
        {"a staged file going into place, refused 3 times", FileCall::kRename, L"\\~staging", L"\\readme.txt", 3,
         ERROR_SHARING_VIOLATION, true, 4},
        {"an installed file going into the backup, refused 3 times", FileCall::kRename, L"",
         L"\\KeloPdfReader\\readme.txt", 3, ERROR_SHARING_VIOLATION, true, 4},
        {"the checks' opening of an installed file, refused 3 times", FileCall::kOpen, L"",
         L"\\KeloPdfReader\\plugins\\render.dll", 3, ERROR_SHARING_VIOLATION, true, 4},
        {"the package's opening, refused 3 times", FileCall::kOpen, L"", L"\\Update\\Update.zip", 3,
         ERROR_SHARING_VIOLATION, true, 4},
        {"a staged file going into place, locked 3 times", FileCall::kRename, L"\\~staging", L"\\readme.txt", 3,
         ERROR_LOCK_VIOLATION, true, 4},
        {"the checks' opening of an installed file, denied 3 times", FileCall::kOpen, L"",
         L"\\KeloPdfReader\\plugins\\render.dll", 3, ERROR_ACCESS_DENIED, true, 4},
        {"a staged file going into place, refused every time", FileCall::kRename, L"\\~staging", L"\\readme.txt", -1,
         ERROR_SHARING_VIOLATION, false, kFileTries},
        {"the checks' opening of an installed file, refused every time", FileCall::kOpen, L"",
         L"\\KeloPdfReader\\plugins\\render.dll", -1, ERROR_SHARING_VIOLATION, false, kFileTries},
        {"the checks' opening of an installed file, its drive not ready", FileCall::kOpen, L"",
         L"\\KeloPdfReader\\plugins\\render.dll", -1, ERROR_NOT_READY, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartOver();
        DeleteHklmTree(Product::kRegProductKey);
        const auto before = Snapshot(m_inst);
        const size_t mark = EngineLogText().size();
        InjectedFaults faults({Refuse(c.call, c.within, c.ending, c.failures, c.error)});
        EXPECT_EQ(Run(), c.switched ? 1 : 0);
        EXPECT_EQ(faults.Calls(0), c.calls);
        if (c.switched) {
            ExpectNewInstallation();
            EXPECT_FALSE(DirExists(m_update));
            EXPECT_TRUE(LogHasSince(mark, L"文件暂时被占用，重试后成功 path=["));
            EXPECT_TRUE(LogHasSince(mark, L"] tries=[4]"));
        } else {
            EXPECT_TRUE(Snapshot(m_inst) == before) << "the installation changed";
            EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"");
            if (c.calls > 1) {
                EXPECT_TRUE(LogHasSince(mark, FormatW(L"文件被占用，重试后仍失败 path=[")));
                EXPECT_TRUE(LogHasSince(mark, FormatW(L"error=[%u] tries=[%d] holder=[", (unsigned)c.error, c.calls)));
            }
        }
    }
}

// Whoever can open a file of the update can make its rename or opening
// fail for a moment, and so win the time to put a link on its way: each
// retry looks at the way again immediately before it tries. Here the call
// is refused once (the file layer's hook) and in the same call the file
// comes to read as a link: Wine cannot make reparse points, so the test
// support's FakeLinks makes the entry read as one wherever the updater looks
// at attributes. No second try is made, the step fails and what the switch
// had done is put back.
TEST_F(InUseEngine, ARetryMeetingALinkMadeAfterTheFirstTryIsNotMade) {
    const struct Case {
        const char* what;
        FileCall call;
        const wchar_t* within;
        const wchar_t* ending;
    } cases[] = {
        {"an installed file going into the backup", FileCall::kRename, L"", L"\\KeloPdfReader\\readme.txt"},
        {"a staged file going into place", FileCall::kRename, L"\\~staging", L"\\readme.txt"},
        {"the package's opening", FileCall::kOpen, L"", L"\\Update\\Update.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartOver();
        DeleteHklmTree(Product::kRegProductKey);
        const auto before = Snapshot(m_inst);
        const size_t mark = EngineLogText().size();
        FakeLinks links;
        Fault fault = Refuse(c.call, c.within, c.ending, 1, ERROR_SHARING_VIOLATION);
        fault.linkAfterFirst = &links;
        InjectedFaults faults({fault});
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(faults.Calls(0), 1) << "tried again through the link";
        EXPECT_TRUE(Snapshot(m_inst) == before) << "the installation changed";
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"");
        EXPECT_TRUE(LogHasSince(mark, L"路径上有链接，拒绝操作 path=["));
    }
}

// The window closing while a rename is being tried again: the tries end,
// the switch is undone and the worker ends within the close's bound (were
// it to take longer, the manager's destructor would end this program).
TEST_F(InUseEngine, ClosingDuringTheTriesEndsThemAndUndoesTheSwitch) {
    const auto before = Snapshot(m_inst);
    AutoCloseHandle secondCall(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Fault fault = Refuse(FileCall::kRename, L"\\~staging", L"\\readme.txt", -1, ERROR_SHARING_VIOLATION);
    fault.hAt = secondCall.Get();
    InjectedFaults faults({fault});
    EXPECT_EQ(Run(secondCall.Get()), 0);
    EXPECT_LT(faults.Calls(0), kFileTries) << "the tries went on after the close";
    EXPECT_TRUE(Snapshot(m_inst) == before) << "the installation changed";
}

// A file that another vendor's program holds open without sharing deletion
// stays busy: the checks find it before anything changes and the log names
// it. (Wine, like Windows, keeps the sharing; which program holds it Windows
// tells through the Restart Manager, which Wine lacks, so the holder's name
// stays empty here.)
TEST_F(InUseEngine, AFileHeldForGoodByAnotherProgramIsNamedAndNothingChanges) {
    const std::wstring held = m_inst + L"\\plugins\\render.dll";
    const std::wstring holderDir = std::wstring(kEngineRoot) + L"\\OtherVendor";
    ASSERT_TRUE(MakeDirs(holderDir));
    ASSERT_TRUE(
        CopyFileW((BinDir() + L"\\update_file_holder.exe").c_str(), (holderDir + L"\\holder.exe").c_str(), FALSE));
    Process holder;
    ASSERT_TRUE(holder.Start(holderDir + L"\\holder.exe", L"\"" + held + L"\"", holderDir));
    ASSERT_TRUE(WaitFor([&] { return FileExists(held + L".held"); }, 10000));
    DeleteFileW((held + L".held").c_str());
    const auto before = Snapshot(m_inst);
    const size_t mark = EngineLogText().size();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(holder.IsRunning());
    EXPECT_TRUE(Snapshot(m_inst) == before) << "the installation changed";
    EXPECT_TRUE(LogHasSince(
        mark, FormatW(L"文件被占用，重试后仍失败 path=[%s] error=[32] tries=[%d] holder=[", held.c_str(), kFileTries)));
    EXPECT_TRUE(LogHasSince(mark, L"安装目录中的文件无法打开替换 file=[plugins\\render.dll]"));
    holder.Kill();
}

// The updater's own working names in "Update" are not for a package: an
// entry inside a backup or staging folder of any run, whatever its time or
// letter case, or the journal, is refused before anything changes.
TEST_F(InUseEngine, APackageCannotWriteIntoTheUpdatersOwnFolders) {
    for (const wchar_t* package : {L"into_backup", L"into_staging", L"into_journal"}) {
        SCOPED_TRACE(ToGbk(package));
        StartOver();
        ASSERT_TRUE(CopyFileW((BinDir() + L"\\inuse_packages\\" + package + L"\\" + Product::kUpdateZip).c_str(),
                              (m_update + L"\\" + Product::kUpdateZip).c_str(), FALSE));
        const auto before = Snapshot(m_inst);
        const size_t mark = EngineLogText().size();
        EXPECT_EQ(Run(), 0);
        EXPECT_TRUE(Snapshot(m_inst) == before) << "the installation changed";
        EXPECT_TRUE(LogHasSince(mark, L"CUpdateStage::Stage 升级包条目占用升级目录的工作文件 entry=["));
    }
}

// ---------------------------------------------------------------- the real updater among running programs

const wchar_t kRoot[] = L"C:\\KeloInUse";
const wchar_t kServiceProgram[] = L"KeloPdfReaderSvr.exe";

std::wstring UpdateLogPath() {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + Product::kLogFolderName + L"\\" + Product::kUpdateLog;
}

SERVICE_STATUS_PROCESS ServiceStatus(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service)
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                             &needed);
    return status;
}

// The stand-in service registered as "KeloPdfReaderSvr" with its program
// in the installation, as the product installs it; its process ended and
// the registration removed again with the object.
class InstalledService {
public:
    explicit InstalledService(const std::wstring& program) {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m_manager) {
            ADD_FAILURE() << "no service manager, error " << GetLastError();
            return;
        }
        SC_HANDLE old = OpenServiceW(m_manager, Product::kServiceName, SERVICE_ALL_ACCESS);
        if (old) {
            EndProcess(old);
            DeleteService(old);
            CloseServiceHandle(old);
            Sleep(200);
        }
        m_service = CreateServiceW(m_manager, Product::kServiceName, Product::kServiceName, SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                   (L"\"" + program + L"\"").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!m_service) ADD_FAILURE() << "CreateService failed, error " << GetLastError();
    }
    ~InstalledService() {
        if (m_service) {
            EndProcess(m_service);
            DeleteService(m_service);
            CloseServiceHandle(m_service);
        }
        if (m_manager) CloseServiceHandle(m_manager);
    }
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    // mode: how it answers a stop request (standins/StandinService.cpp).
    bool Start(const wchar_t* mode) {
        const wchar_t* args[] = {mode};
        if (!m_service || !StartServiceW(m_service, 1, args)) return false;
        return WaitFor([this] { return Status().dwCurrentState == SERVICE_RUNNING; }, 10000);
    }
    SERVICE_STATUS_PROCESS Status() const { return ServiceStatus(m_service); }

private:
    static void EndProcess(SC_HANDLE service) {
        const SERVICE_STATUS_PROCESS s = ServiceStatus(service);
        if (s.dwProcessId == 0 || s.dwCurrentState == SERVICE_STOPPED) return;
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, s.dwProcessId);
        if (h) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
        WaitFor([service] { return ServiceStatus(service).dwCurrentState == SERVICE_STOPPED; }, 5000);
    }

    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

class InUseE2e : public ::testing::Test {
protected:
    void SetUp() override {
        m_inst = std::wstring(kRoot) + L"\\KeloPdfReader";
        m_update = m_inst + L"\\" + Product::kUpdateFolder;
        RemoveTree(kRoot);
        ASSERT_TRUE(MakeDirs(m_inst));
        for (const wchar_t* program : {Product::kMainExe, Product::kAdvertisingExe, kServiceProgram})
            ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + program).c_str(), (m_inst + L"\\" + program).c_str(), FALSE));
        ASSERT_TRUE(WriteFileBytes(m_inst + L"\\readme.txt", "old readme\r\n"));
        DeleteHklmTree(Product::kRegProductKey);
    }
    void TearDown() override {
        for (const wchar_t* program : {Product::kUpdateExe, Product::kMainExe, Product::kAdvertisingExe})
            KillAll(program);
        RemoveTree(kRoot);
        DeleteHklmTree(Product::kRegProductKey);
    }

    void PlacePackage(const std::wstring& from) {
        ASSERT_TRUE(MakeDirs(m_update));
        for (const wchar_t* name : {Product::kUpdateZip, Product::kUpdateIni})
            ASSERT_TRUE(CopyFileW((from + L"\\" + name).c_str(), (m_update + L"\\" + name).c_str(), FALSE));
    }

    Process StartProgram(const std::wstring& exe) {
        Process p;
        EXPECT_TRUE(p.Start(exe, L"", L""));
        EXPECT_TRUE(WaitFor([&] { return FindTopWindow(kStandinClass, nullptr, p.Pid()) != nullptr; }, 20000))
            << "no window of " << ToGbk(exe);
        return p;
    }

    // The real updater from a folder of its own, as the application starts
    // it, run to its end; the lines it added to update.log. After a failed
    // update the strip stays until the user closes it: closed once the
    // extraction line is written.
    std::vector<std::wstring> RunUpdater(bool succeeds = true) {
        const size_t linesBefore = ReadAnsiLines(UpdateLogPath()).size();
        const std::wstring dir = NewTempDir(L"KeloInUse_updater");
        for (const wchar_t* file : {Product::kUpdateExe, L"DuiLib.dll"})
            EXPECT_TRUE(CopyFileW((BinDir() + L"\\" + file).c_str(), (dir + L"\\" + file).c_str(), FALSE));
        // The updater acts only on the installation that the product key records.
        EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, m_inst));
        Process p;
        EXPECT_TRUE(p.StartElevated(dir + L"\\" + Product::kUpdateExe, L"\"" + m_inst + L"\"", dir));
        if (!succeeds) {
            EXPECT_TRUE(WaitFor(
                [&] {
                    const std::vector<std::wstring> lines = ReadAnsiLines(UpdateLogPath());
                    return LineWith(lines, L"CUpdateMgr::DownFileThreadProc 解压文件", linesBefore) >= 0;
                },
                120000))
                << "no extraction line";
            PostMessageW(FindTopWindow(nullptr, UpdateTitle().c_str(), p.Pid()), WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(p.WaitExit(120000), 0u) << "the updater did not finish";
        p.Close();
        std::vector<std::wstring> lines = ReadAnsiLines(UpdateLogPath());
        lines.erase(lines.begin(), lines.begin() + std::min(linesBefore, lines.size()));
        return lines;
    }

    static std::wstring EndedLine(DWORD pid) {
        return FormatW(L"CUpdateMgr::DownFileThreadProc 结束产品程序 pid=[%u] file=[", static_cast<unsigned>(pid));
    }

    std::wstring m_inst, m_update;
};

// Every program running from the installation is ended before its files
// are replaced: two copies of the reader and its companion, whatever their
// names. The same reader running from another folder is no program of this
// installation and runs on.
TEST_F(InUseE2e, EveryProgramRunningFromTheInstallationIsEndedAndACopyElsewhereRunsOn) {
    const std::wstring elsewhere = std::wstring(kRoot) + L"\\elsewhere";
    ASSERT_TRUE(MakeDirs(elsewhere));
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + Product::kMainExe).c_str(),
                          (elsewhere + L"\\" + Product::kMainExe).c_str(), FALSE));
    Process reader1 = StartProgram(m_inst + L"\\" + Product::kMainExe);
    Process reader2 = StartProgram(m_inst + L"\\" + Product::kMainExe);
    Process companion = StartProgram(m_inst + L"\\" + Product::kAdvertisingExe);
    Process other = StartProgram(elsewhere + L"\\" + Product::kMainExe);
    PlacePackage(BinDir() + L"\\update_packages\\good");

    const std::vector<std::wstring> lines = RunUpdater();
    EXPECT_FALSE(reader1.IsRunning());
    EXPECT_FALSE(reader2.IsRunning());
    EXPECT_FALSE(companion.IsRunning());
    EXPECT_TRUE(other.IsRunning());
    const int extraction = LineWith(lines, L"CUpdateMgr::DownFileThreadProc 解压文件");
    ASSERT_GE(extraction, 0) << Dump(lines);
    EXPECT_NE(lines[extraction].find(L"ret=[1]"), std::wstring::npos) << Dump(lines);
    for (const Process* p : {&reader1, &reader2, &companion}) {
        const int ended = LineWith(lines, EndedLine(p->Pid()));
        EXPECT_GE(ended, 0) << "pid " << p->Pid() << " not ended before the switch:\n" << Dump(lines);
        EXPECT_LT(ended, extraction);
    }
    EXPECT_EQ(LineWith(lines, EndedLine(other.Pid())), -1) << Dump(lines);
    EXPECT_EQ(ReadFileBytes(m_inst + L"\\update_notes.txt"), "KeloPDF 1.0.0.2\r\n");
    other.Kill();
}

// The service "KeloPdfReaderSvr" running its program from the installation:
// stopped before a switch that replaces that program and running again
// afterwards from the new file; left running, untouched, when the package
// leaves its files alone; and when it does not stop within its 30 s, the
// update is refused with the installation as it was. The stand-in service
// notes each start and stop with the size of its program file at that moment.
TEST_F(InUseE2e, TheServiceIsStoppedOnlyForASwitchThatReplacesItsProgram) {
    enum Outcome { kStoppedAndStarted, kLeftAlone, kRefused };
    const struct Case {
        const char* what;
        const wchar_t* package;
        const wchar_t* mode;
        Outcome outcome;
    } cases[] = {
        {"a package with a new build of the service", L"service", L"stop=now", kStoppedAndStarted},
        {"a package that leaves the service's files alone", L"readme", L"stop=now", kLeftAlone},
        {"a new build of a service that never stops", L"service", L"stop=pending", kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::wstring program = m_inst + L"\\" + kServiceProgram;
        const std::wstring events = program + L".events.txt";
        ASSERT_TRUE(WriteFileBytes(events, ""));
        InstalledService service(program);
        ASSERT_TRUE(service.Start(c.mode));
        const DWORD pidBefore = service.Status().dwProcessId;
        const std::string oldSize = std::to_string(ReadFileBytes(program).size());
        ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(events) == "start " + oldSize + "\r\n"; }, 10000))
            << ReadFileBytes(events);
        PlacePackage(BinDir() + L"\\inuse_packages\\" + c.package);

        const std::vector<std::wstring> lines = RunUpdater(c.outcome != kRefused);
        const int extraction = LineWith(lines, L"CUpdateMgr::DownFileThreadProc 解压文件");
        ASSERT_GE(extraction, 0) << Dump(lines);
        if (c.outcome == kRefused) {
            EXPECT_NE(lines[extraction].find(L"ret=[0]"), std::wstring::npos) << Dump(lines);
            const int refused = LineWith(lines,
                                         L"CUpdateService::StopForSwitch 服务未能在时限内停止，取消升级 "
                                         L"service=[KeloPdfReaderSvr]");
            EXPECT_GE(refused, 0) << Dump(lines);
            EXPECT_LT(refused, extraction) << Dump(lines);
            EXPECT_EQ(std::to_string(ReadFileBytes(program).size()), oldSize);
            EXPECT_EQ(ReadFileBytes(events), "start " + oldSize + "\r\n");
            EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"");
            continue;
        }
        EXPECT_NE(lines[extraction].find(L"ret=[1]"), std::wstring::npos) << Dump(lines);
        EXPECT_TRUE(WaitFor([&] { return service.Status().dwCurrentState == SERVICE_RUNNING; }, 10000));
        if (c.outcome == kStoppedAndStarted) {
            const std::string newSize = std::to_string(ReadFileBytes(program).size());
            ASSERT_NE(newSize, oldSize) << "the package did not replace the service's program";
            // Stopped while its old program was still in place, started from the new one.
            const std::string expected = "start " + oldSize + "\r\nstop " + oldSize + "\r\nstart " + newSize + "\r\n";
            EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(events) == expected; }, 10000)) << ReadFileBytes(events);
            EXPECT_NE(service.Status().dwProcessId, pidBefore);
            const int stopping = LineWith(lines, L"CUpdateService::StopForSwitch 升级包替换服务的文件，先停止服务");
            const int stopped = LineWith(lines, L"CUpdateService::StopForSwitch 服务已停止");
            const int started =
                LineWith(lines, L"CUpdateService::StartAgain 重新启动服务 service=[KeloPdfReaderSvr] ret=[1]");
            EXPECT_GE(stopping, 0) << Dump(lines);
            EXPECT_GT(stopped, stopping) << Dump(lines);
            EXPECT_GT(started, stopped) << Dump(lines);
        } else {
            EXPECT_EQ(ReadFileBytes(m_inst + L"\\readme.txt"), "new readme\r\n");
            EXPECT_EQ(ReadFileBytes(events), "start " + oldSize + "\r\n");
            EXPECT_EQ(service.Status().dwProcessId, pidBefore);
            EXPECT_GE(LineWith(lines, L"CUpdateService::StopForSwitch 服务的文件不在升级包中，服务继续运行"), 0)
                << Dump(lines);
            EXPECT_EQ(LineWith(lines, L"CUpdateService::StartAgain"), -1) << Dump(lines);
        }
    }
}

// An update that was ended during its switch left its journal; the next
// updater finds it while the reader runs from the installation. The reader
// is ended before the recovery renames anything (the order in update.log),
// and the installation is rolled back before the new update is applied.
// Journals of both versions: this updater's, which names the run's folders,
// and an earlier updater's, whose folders had fixed names.
TEST_F(InUseE2e, AnInterruptedUpdateIsRecoveredOnlyOnceTheReaderHasEnded) {
    const struct Case {
        const char* what;
        const char* journalHead;
        const wchar_t* staging;
        const wchar_t* backup;
    } cases[] = {
        {"a journal of this updater",
         "KeloPdfReader update journal 2\nstaging ~staging-20240102-030405\nbackup ~backup-20240102-030405\n",
         L"~staging-20240102-030405", L"~backup-20240102-030405"},
        {"a journal of an earlier updater", "KeloPdfReader update journal 1\n", L"~staging", L"~backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(MakeDirs(m_update + L"\\" + c.staging) && MakeDirs(m_update + L"\\" + c.backup));
        // The switch had backed up "notes.txt" and put the new one in place.
        ASSERT_TRUE(WriteFileBytes(m_update + L"\\" + c.backup + L"\\notes.txt", "old notes"));
        ASSERT_TRUE(WriteFileBytes(m_inst + L"\\notes.txt", "new notes"));
        ASSERT_TRUE(WriteFileBytes(m_update + L"\\update.journal",
                                   std::string(c.journalHead) + "B notes.txt\nP notes.txt\nbegin\n"));
        Process reader = StartProgram(m_inst + L"\\" + Product::kMainExe);
        PlacePackage(BinDir() + L"\\update_packages\\good");

        const std::vector<std::wstring> lines = RunUpdater();
        EXPECT_FALSE(reader.IsRunning());
        const int ended = LineWith(lines, EndedLine(reader.Pid()));
        const int recovering = LineWith(lines, L"CUpdateStage::Recover 上次升级在替换文件时中断，回滚");
        const int recovered = LineWith(lines, L"CUpdateStage::Recover 回滚完成，安装恢复为升级前");
        EXPECT_GE(ended, 0) << Dump(lines);
        EXPECT_GT(recovering, ended) << Dump(lines);
        EXPECT_GT(recovered, recovering) << Dump(lines);
        EXPECT_EQ(ReadFileBytes(m_inst + L"\\notes.txt"), "old notes");
        const int extraction = LineWith(lines, L"CUpdateMgr::DownFileThreadProc 解压文件");
        ASSERT_GT(extraction, recovered) << Dump(lines);
        EXPECT_NE(lines[extraction].find(L"ret=[1]"), std::wstring::npos) << Dump(lines);
        EXPECT_FALSE(DirExists(m_update));
    }
}

}  // namespace
