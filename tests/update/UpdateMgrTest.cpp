// CUpdateMgr's worker run end to end: status records posted to a
// message-only window, the package unpacked over an installation folder, the
// version recorded, the package folder removed, programs ended, update.log.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "FakeLinks.h"
#include "FileRetry.h"
#include "FolderCount.h"
#include "FolderLists.h"
#include "FolderSecurity.h"
#include "Log.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Product.h"
#include "TestFiles.h"
#include "UpdateMgr.h"
#include "UpdateStage.h"
#include "ZipTestUtil.h"

using namespace ziptest;

namespace {

struct Arrival {
    UpdateStatus status;
    DWORD tick;
};

// Message-only window that keeps every WM_UPDATE_STATUS record with its arrival time.
class StatusSink {
public:
    StatusSink() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &StatusSink::WndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KeloUpdateTestSink";
        RegisterClassW(&wc);
        m_hWnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~StatusSink() { DestroyWindow(m_hWnd); }
    HWND Hwnd() const { return m_hWnd; }

    // Dispatches messages until the handle is signalled, then what is still queued.
    bool PumpUntil(HANDLE h, DWORD timeoutMs) {
        DWORD start = GetTickCount();
        for (;;) {
            Dispatch();
            if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) break;
            if (GetTickCount() - start > timeoutMs) return false;
            MsgWaitForMultipleObjects(1, &h, FALSE, 50, QS_ALLINPUT);
        }
        Dispatch();
        return true;
    }
    void PumpFor(DWORD ms) {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < ms) {
            Dispatch();
            Sleep(20);
        }
        Dispatch();
    }

    std::vector<Arrival> arrivals;

private:
    void Dispatch() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    static LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
        StatusSink* self = reinterpret_cast<StatusSink*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && msg == WM_UPDATE_STATUS) {
            UpdateStatus* record = reinterpret_cast<UpdateStatus*>(wParam);
            EXPECT_EQ(lParam, 0);
            self->arrivals.push_back({*record, GetTickCount()});
            delete record;
            return 0;
        }
        return DefWindowProcW(h, msg, wParam, lParam);
    }
    HWND m_hWnd = nullptr;
};

// update.log of this test program, opened once.
std::wstring LogFile() {
    static std::wstring path;
    if (path.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        std::wstring folder = std::wstring(temp) + L"kelo_update_log";
        CLog::GetInstance().Init(ToNarrow(folder).c_str(), ToNarrow(Product::kUpdateLog).c_str());
        path = folder + L"\\" + Product::kUpdateLog;
    }
    return path;
}

bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!cond()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

// The view CRegSettings writes the product key in: the 32-bit view for the
// delivered i686 programs; the x86_64 test build writes its native view.
#ifdef _WIN64
const REGSAM kProductView = KEY_WOW64_64KEY;
#else
const REGSAM kProductView = KEY_WOW64_32KEY;
#endif

bool ReadProductValue(const wchar_t* name, std::wstring* value) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Product::kRegProductKey, 0, KEY_QUERY_VALUE | kProductView, &h) !=
        ERROR_SUCCESS)
        return false;
    wchar_t buf[512] = {};
    DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
    LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    *value = buf;
    return true;
}

void DeleteProductKey() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Product::kRegProductKey, kProductView, 0); }

// INI value, or "<absent>" when the key is not there.
std::wstring IniValue(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
    wchar_t buf[256] = {};
    GetPrivateProfileStringW(section, key, L"<absent>", buf, 256, ini.c_str());
    return buf;
}

// A copy of a built program, running until ended.
class Program {
public:
    Program(const std::wstring& exe, const std::wstring& args = L"") {
        std::wstring cmd = L"\"" + exe + L"\" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot start " << Narrow(exe);
            return;
        }
        CloseHandle(pi.hThread);
        m_hProcess = pi.hProcess;
        WaitForInputIdle(m_hProcess, 5000);
    }
    ~Program() {
        if (IsRunning()) {
            TerminateProcess(m_hProcess, 1);
            WaitForSingleObject(m_hProcess, 5000);
        }
        if (m_hProcess) CloseHandle(m_hProcess);
    }
    bool IsRunning() const { return m_hProcess && WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT; }
    bool WaitExit(DWORD ms) const { return m_hProcess && WaitForSingleObject(m_hProcess, ms) == WAIT_OBJECT_0; }

private:
    HANDLE m_hProcess = nullptr;
};

// The folder in update whose name begins with beginning ("~staging",
// "~backup": each run names its own after its time); empty when none.
std::wstring RunFolder(const std::wstring& update, const std::wstring& beginning) {
    for (const std::wstring& name : ListNames(update))
        if (name.compare(0, beginning.size(), beginning) == 0) return update + L"\\" + name;
    return std::wstring();
}

std::wstring PlaceProgram(const std::wstring& builtName, const std::wstring& folder, const std::wstring& asName) {
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring dest = folder + L"\\" + asName;
    EXPECT_TRUE(CopyFileW((ExeDir() + L"\\" + builtName).c_str(), dest.c_str(), FALSE)) << Narrow(builtName);
    return dest;
}

// A worker run from start to end. The sequence's 8 s of pacing are left
// out (the pacing has tests of its own, which switch it on).
class UpdateRun : public ::testing::Test {
protected:
    UpdateRun() : m_temp(L"kelo_upd"), m_wasPaced(CUpdateMgr::SetPaced(false)) {
        m_inst = m_temp / L"KeloPdfReader";
        m_update = m_inst + L"\\" + Product::kUpdateFolder;
        CreateDirectoryW(m_inst.c_str(), nullptr);
        CreateDirectoryW(m_update.c_str(), nullptr);
        m_log = LogFile();
        DeleteProductKey();
    }
    ~UpdateRun() override {
        g_hUpdateWnd = nullptr;
        DeleteProductKey();
        CUpdateMgr::SetPaced(m_wasPaced);
    }

    void PlacePackage(const wchar_t* fixture) {
        ASSERT_TRUE(CopyFileW(Fixture(std::wstring(L"update\\") + fixture).c_str(),
                              (m_update + L"\\" + Product::kUpdateZip).c_str(), FALSE));
    }

    // One worker run to its end; the records land in m_sink.
    void Run(bool withTarget = true) {
        CUpdateMgr::m_strMainExePath = m_inst;
        g_hUpdateWnd = withTarget ? m_sink.Hwnd() : nullptr;
        CUpdateMgr mgr;
        m_start = GetTickCount();
        mgr.StartUpdateThread();
        HANDLE worker = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), CUpdateMgr::GetThreadHandle(), GetCurrentProcess(), &worker,
                                    SYNCHRONIZE, FALSE, 0));
        EXPECT_TRUE(m_sink.PumpUntil(worker, 30000));
        m_elapsed = GetTickCount() - m_start;
        CloseHandle(worker);
        m_sink.PumpFor(100);
        EXPECT_EQ(CUpdateMgr::GetThreadHandle(), INVALID_HANDLE_VALUE);
    }

    void ExpectSequence(const std::vector<UpdateStatus>& expected) {
        ASSERT_EQ(m_sink.arrivals.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(m_sink.arrivals[i].status.kind, expected[i].kind) << i;
            EXPECT_EQ(m_sink.arrivals[i].status.percent, expected[i].percent) << i;
            EXPECT_EQ(Narrow(m_sink.arrivals[i].status.text), Narrow(expected[i].text)) << i;
        }
    }

    bool LogHas(const std::wstring& line) { return LogHasSince(0, line); }
    // The log's length now, for LogHasSince: what a run adds comes after it.
    size_t LogMark() { return ReadAll(m_log).size(); }
    bool LogHasSince(size_t mark, const std::wstring& line) {
        return WaitFor(
            [&] {
                const std::string log = ReadAll(m_log);
                return ToWide(log.substr(std::min(mark, log.size()))).find(line) != std::wstring::npos;
            },
            5000);
    }

    std::wstring ZipLine(int ret) const {
        return L"CUpdateMgr::DownFileThreadProc 解压文件 strZipFile=[" + m_update +
               L"\\Update.zip] m_strMainExePath=[" + m_inst + L"] ret=[" + std::to_wstring(ret) + L"]";
    }

    // A run that found no version records empty strings all the same.
    void ExpectEmptyVersionRecorded() {
        std::wstring value = L"x";
        ASSERT_TRUE(ReadProductValue(Product::kValVersion, &value));
        EXPECT_EQ(value, L"");
        ASSERT_TRUE(ReadProductValue(Product::kValVersionStr, &value));
        EXPECT_EQ(value, L"");
        EXPECT_EQ(Narrow(IniValue(m_inst + L"\\config.ini", L"CONFIG", L"version")), "");
    }

    void ExpectNothingRecorded() {
        std::wstring value;
        EXPECT_FALSE(ReadProductValue(Product::kValVersion, &value)) << Narrow(value);
        EXPECT_FALSE(ReadProductValue(Product::kValVersionStr, &value)) << Narrow(value);
        EXPECT_EQ(Narrow(IniValue(m_inst + L"\\config.ini", L"CONFIG", L"version")), "<absent>");
    }

    TempFolder m_temp;
    std::wstring m_inst, m_update, m_log;
    StatusSink m_sink;
    DWORD m_start = 0, m_elapsed = 0;
    const bool m_wasPaced;
};

const std::vector<UpdateStatus> kSuccess = {
    {2, 10, L"开始升级..."}, {2, 100, L"解压完成..."}, {4, 100, L"升级成功..."}};
const std::vector<UpdateStatus> kFailure = {{2, 10, L"开始升级..."}, {3, 100, L"解压失败..."}};

TEST_F(UpdateRun, SuccessUnpacksRecordsTheVersionAndRemovesThePackage) {
    CUpdateMgr::SetPaced(true);
    PlacePackage(L"good.zip");
    // Two copies of the application in the installation and the suite's
    // uninstaller (the stand-in carries the product's version block) run, and
    // another vendor's programs of the same names: the product's are ended.
    Program reader1(PlaceProgram(L"KeloPdfReader.exe", m_inst + L"\\bin", Product::kMainExe));
    Program reader2(PlaceProgram(L"KeloPdfReader.exe", m_inst + L"\\copy", Product::kMainExe));
    Program uninst(PlaceProgram(L"KeloPdfReader.exe", m_temp / L"apps3", Product::kUninstExe));
    Program foreignReader(PlaceProgram(L"foreign_app.exe", m_temp / L"OtherVendor", Product::kMainExe));
    Program foreignUninst(PlaceProgram(L"foreign_app.exe", m_temp / L"OtherVendor", Product::kUninstExe));
    ASSERT_TRUE(reader1.IsRunning() && reader2.IsRunning() && uninst.IsRunning());

    Run();
    ExpectSequence(kSuccess);
    // The first report waits 1 s before the programs are ended and 3 s more.
    ASSERT_FALSE(m_sink.arrivals.empty());
    EXPECT_GE(m_sink.arrivals[0].tick - m_start, 3900u);
    EXPECT_GE(m_elapsed, 7900u);

    EXPECT_TRUE(uninst.WaitExit(2000));
    EXPECT_TRUE(reader1.WaitExit(2000));
    EXPECT_TRUE(reader2.WaitExit(2000));
    EXPECT_TRUE(foreignReader.IsRunning());
    EXPECT_TRUE(foreignUninst.IsRunning());

    EXPECT_EQ(ReadAll(m_inst + L"\\KeloPdfReader.exe"), "new reader binary");
    EXPECT_TRUE(Exists(m_inst + L"\\plugins\\render.dll"));
    EXPECT_FALSE(Exists(m_update));

    std::wstring version, versionStr;
    ASSERT_TRUE(ReadProductValue(Product::kValVersion, &version));
    ASSERT_TRUE(ReadProductValue(Product::kValVersionStr, &versionStr));
    EXPECT_EQ(Narrow(version), "2.3.4.5");
    EXPECT_EQ(Narrow(versionStr), Narrow(L"2.3.4 正式版"));
    EXPECT_EQ(Narrow(IniValue(m_inst + L"\\config.ini", L"CONFIG", L"version")), "2.3.4.5");

    EXPECT_TRUE(LogHas(L"CUpdateMgr::StartUpdateThread 启动线程下载升级包"));
    EXPECT_TRUE(LogHas(ZipLine(1)));
    EXPECT_TRUE(LogHas(L"CUpdateMgr::DownFileThreadProc ini文件读取版本号写入注册表 szUpgradeIniFile=[" + m_update +
                       L"\\update.ini], version=[2.3.4.5] versionStr=[2.3.4 正式版]"));
}

// Wine keeps no permission list and no owner on files: the list is
// recorded where the engine hands it to the system and judged with
// AccessCheck. The journal is made the administrators' whatever the token's
// default owner (the signed-in administrator under the "object creator"
// policy, as on XP), since a later start believes it only from them.
TEST_F(UpdateRun, TheUpdateFolderGetsTheAdministratorsOwnListAndTheJournalTheirOwner) {
    PlacePackage(L"good.zip");
    RecordedFolderLists lists;
    Run();
    ExpectSequence(kSuccess);
    const std::vector<std::wstring> applied = lists.For(m_update);
    ASSERT_EQ(applied.size(), 1u);
    for (size_t i = 0; i < kChangeRightsCount; ++i)
        EXPECT_FALSE(TokenMayAccess(applied[0], kChangeRights[i], false)) << std::hex << kChangeRights[i];
    EXPECT_TRUE(TokenMayAccess(applied[0], kReadAndRun, false));
    // The owner alone: the journal keeps the list it inherits from the folder.
    EXPECT_EQ(lists.For(m_update + L"\\" + CUpdateStage::kJournalFile), std::vector<std::wstring>{L"O:BA"});
    EXPECT_TRUE(LogHas(L"CUpdateMgr::DownFileThreadProc folder=[" + m_update +
                       L"] access: protected: administrators and SYSTEM full control, users read"));
}

TEST_F(UpdateRun, ZeroEntriesIsASuccessAndMissingVersionFileWritesEmptyStrings) {
    PlacePackage(L"zero.zip");
    Run();
    ExpectSequence(kSuccess);
    ExpectEmptyVersionRecorded();
    EXPECT_FALSE(Exists(m_update));
}

TEST_F(UpdateRun, VersionFileWithoutConfigSectionWritesEmptyStrings) {
    PlacePackage(L"no_config.zip");
    Run();
    ExpectSequence(kSuccess);
    ExpectEmptyVersionRecorded();
    EXPECT_TRUE(Exists(m_inst + L"\\readme.txt"));
    EXPECT_TRUE(LogHas(L"szUpgradeIniFile=[" + m_update + L"\\update.ini], version=[] versionStr=[]"));
}

TEST_F(UpdateRun, NullStatusTargetDropsReportsWithoutTheirDelays) {
    CUpdateMgr::SetPaced(true);
    PlacePackage(L"good.zip");
    Run(false);
    EXPECT_TRUE(m_sink.arrivals.empty());
    // 1 s start and 2 s after extraction remain; the 6 s of report delays do not.
    EXPECT_GE(m_elapsed, 2900u);
    EXPECT_LT(m_elapsed, 7000u);
    std::wstring version;
    ASSERT_TRUE(ReadProductValue(Product::kValVersion, &version));
    EXPECT_EQ(Narrow(version), "2.3.4.5");
    EXPECT_FALSE(Exists(m_update));
}

// ------------------------------------------------------------ failures

TEST_F(UpdateRun, MissingPackageFails) {
    Run();
    ExpectSequence(kFailure);
    ExpectNothingRecorded();
    EXPECT_FALSE(Exists(m_update));
    EXPECT_TRUE(LogHas(ZipLine(0)));
}

TEST_F(UpdateRun, BrokenPackageFails) {
    PlacePackage(L"broken.zip");
    ASSERT_TRUE(WriteAll(m_update + L"\\update.ini", std::string("[CONFIG]\r\nversion=9.9\r\n")));
    Run();
    ExpectSequence(kFailure);
    ExpectNothingRecorded();
    EXPECT_FALSE(Exists(m_update));
}

TEST_F(UpdateRun, HostilePackageChangesNothing) {
    PlacePackage(L"hostile.zip");
    Run();
    ExpectSequence(kFailure);
    ExpectNothingRecorded();
    EXPECT_FALSE(Exists(m_temp / L"evil.txt"));
    EXPECT_FALSE(Exists(m_inst + L"\\readme.txt"));  // refused before the first entry was written
    EXPECT_FALSE(Exists(m_update));
}

TEST_F(UpdateRun, ReadOnlyInstalledFileFails) {
    ASSERT_TRUE(WriteAll(m_inst + L"\\locked.dat", std::string("old")));
    ASSERT_TRUE(SetFileAttributesW((m_inst + L"\\locked.dat").c_str(), FILE_ATTRIBUTE_READONLY));
    PlacePackage(L"replaces_file.zip");
    Run();
    ExpectSequence(kFailure);
    ExpectNothingRecorded();
    EXPECT_EQ(ReadAll(m_inst + L"\\locked.dat"), "old");
    EXPECT_FALSE(Exists(m_update));
    SetFileAttributesW((m_inst + L"\\locked.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(UpdateRun, EveryCopyOfTheApplicationIsEndedBeforeTheSwitch) {
    // Two copies in the installation each hold a file the package replaces.
    std::wstring held1 = m_inst + L"\\locked.dat", held2 = m_inst + L"\\locked2.dat";
    Program holder1(PlaceProgram(L"update_file_holder.exe", m_inst + L"\\apps1", Product::kMainExe),
                    L"\"" + held1 + L"\"");
    Program holder2(PlaceProgram(L"update_file_holder.exe", m_inst + L"\\apps2", Product::kMainExe),
                    L"\"" + held2 + L"\"");
    ASSERT_TRUE(WaitFor([&] { return Exists(held1 + L".held") && Exists(held2 + L".held"); }, 10000));
    PlacePackage(L"replaces_two.zip");
    Run();
    ExpectSequence(kSuccess);
    EXPECT_FALSE(holder1.IsRunning());
    EXPECT_FALSE(holder2.IsRunning());
    EXPECT_FALSE(Exists(m_update));
}

TEST_F(UpdateRun, AnotherVendorsProgramOfTheSameNameIsNotEnded) {
    // Another vendor's "KeloPdfReader.exe" outside the installation holds a
    // file the package replaces: it runs on, and the update fails whole.
    const std::wstring held = m_inst + L"\\locked.dat";
    Program holder(PlaceProgram(L"update_file_holder.exe", m_temp / L"OtherVendor", Product::kMainExe),
                   L"\"" + held + L"\"");
    ASSERT_TRUE(WaitFor([&] { return Exists(held + L".held"); }, 10000));
    PlacePackage(L"replaces_two.zip");
    Run();
    ExpectSequence(kFailure);
    ExpectNothingRecorded();
    EXPECT_TRUE(holder.IsRunning());
}

// ------------------------------------------------------------ whole or not at all

// What the comparison sees of one file or folder: attributes, bytes and the
// creation and write times (access times move whenever a file is read).
struct Snapshot {
    DWORD attributes;
    std::string bytes;
    ULONGLONG created, written;
    bool operator==(const Snapshot& o) const {
        return attributes == o.attributes && bytes == o.bytes && created == o.created && written == o.written;
    }
};

ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG)ft.dwHighDateTime << 32 | ft.dwLowDateTime; }

// Every file and folder of the installation, without its "Update" folder
// unless asked for.
std::map<std::wstring, Snapshot> TakeSnapshot(const std::wstring& inst, bool withUpdate = false) {
    std::map<std::wstring, Snapshot> out;
    for (const std::wstring& rel : ListTree(inst)) {
        if (!withUpdate && rel.compare(0, 7, L"Update\\") == 0) continue;
        const std::wstring path = inst + L"\\" + rel;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
        const bool folder = rel.back() == L'\\';
        out[rel] = Snapshot{data.dwFileAttributes, folder ? std::string() : ReadAll(path),
                            folder ? 0 : Ticks(data.ftCreationTime), folder ? 0 : Ticks(data.ftLastWriteTime)};
    }
    return out;
}

std::string Describe(const std::map<std::wstring, Snapshot>& a, const std::map<std::wstring, Snapshot>& b) {
    std::string why;
    for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it == b.end())
            why += "gone: " + Narrow(e.first) + "\n";
        else if (!(it->second == e.second))
            why += "changed: " + Narrow(e.first) + "\n";
    }
    for (const auto& e : b)
        if (!a.count(e.first)) why += "new: " + Narrow(e.first) + "\n";
    return why;
}

class UpdateFailure : public UpdateRun {
protected:
    // An empty installation with its "Update" folder, for each case of a table.
    void StartOver() {
        RemoveTree(m_inst);
        CreateDirectoryW(m_inst.c_str(), nullptr);
        CreateDirectoryW(m_update.c_str(), nullptr);
        m_sink.arrivals.clear();
    }

    // The installation every failing package meets (see make_fixtures.py).
    void LayOut() {
        ASSERT_TRUE(WriteAll(m_inst + L"\\KeloPdfReader.exe", std::string("old reader binary")));
        ASSERT_TRUE(WriteAll(m_inst + L"\\readme.txt", std::string("old readme")));
        CreateDirectoryW((m_inst + L"\\plugins").c_str(), nullptr);
        CreateDirectoryW((m_inst + L"\\lib").c_str(), nullptr);
        ASSERT_TRUE(WriteAll(m_inst + L"\\plugins\\render.dll", std::string("old render")));
        ASSERT_TRUE(WriteAll(m_inst + L"\\plugins\\old.dll", std::string("old plugin")));
        ASSERT_TRUE(WriteAll(m_inst + L"\\lib\\keep.dll", std::string("kept")));
        // Times of their own, so that a file written anew cannot look the same.
        FILETIME old = {0x12345678, 0x01C00000};
        for (const wchar_t* rel :
             {L"KeloPdfReader.exe", L"readme.txt", L"plugins\\render.dll", L"plugins\\old.dll", L"lib\\keep.dll"}) {
            HANDLE h = CreateFileW((m_inst + L"\\" + rel).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            SetFileTime(h, &old, &old, &old);
            CloseHandle(h);
        }
    }

    void PlaceFailing(const wchar_t* package) {
        ASSERT_TRUE(CopyFileW(Fixture(std::wstring(L"update\\fail\\") + package).c_str(),
                              (m_update + L"\\" + Product::kUpdateZip).c_str(), FALSE));
    }

    // Kind 3, nothing recorded, the installation as it was, no "Update" folder.
    void ExpectUnchanged(const std::map<std::wstring, Snapshot>& before) {
        ExpectSequence(kFailure);
        ExpectNothingRecorded();
        const std::map<std::wstring, Snapshot> after = TakeSnapshot(m_inst);
        EXPECT_TRUE(after == before) << Describe(before, after);
        EXPECT_FALSE(Exists(m_update));
        EXPECT_TRUE(LogHas(ZipLine(0)));
    }
};

// The package that all others spoil does update this installation.
TEST_F(UpdateFailure, TheUnspoiltPackageLandsWhole) {
    LayOut();
    PlaceFailing(L"fits.zip");
    Run();
    ExpectSequence(kSuccess);
    EXPECT_EQ(ReadAll(m_inst + L"\\KeloPdfReader.exe"), "new reader binary");
    EXPECT_EQ(ReadAll(m_inst + L"\\readme.txt"), "new readme");
    EXPECT_EQ(ReadAll(m_inst + L"\\plugins\\new.dll"), "new plugin");
    EXPECT_EQ(ReadAll(m_inst + L"\\plugins\\old.dll"), "old plugin");
    EXPECT_EQ(ReadAll(m_inst + L"\\newdir\\deeper\\added.txt"), "added");
    EXPECT_FALSE(Exists(m_update));
    std::wstring version;
    ASSERT_TRUE(ReadProductValue(Product::kValVersion, &version));
    EXPECT_EQ(Narrow(version), "2.3.4.5");
}

// Each package fails at another stage; each time the installation is left
// exactly as it was.
TEST_F(UpdateFailure, EveryFailureLeavesTheInstallationAsItWas) {
    struct Case {
        const char* what;
        const wchar_t* package;
        const wchar_t* attributeOn;  // installed file given the attribute below
        DWORD attribute;
    };
    const Case cases[] = {
        {"damaged entry first", L"damaged_first.zip", nullptr, 0},
        {"damaged entry in the middle", L"damaged_middle.zip", nullptr, 0},
        {"damaged entry last", L"damaged_last.zip", nullptr, 0},
        {"a file and a folder of the same name", L"clash_file_and_folder.zip", nullptr, 0},
        {"two entries, one file without case", L"clash_case.zip", nullptr, 0},
        {"a file where a folder is installed", L"file_over_installed_folder.zip", nullptr, 0},
        {"a folder where a file is installed", L"folder_over_installed_file.zip", nullptr, 0},
        {"read-only installed file", L"fits.zip", L"readme.txt", FILE_ATTRIBUTE_READONLY},
        {"hidden installed file", L"fits.zip", L"plugins\\render.dll", FILE_ATTRIBUTE_HIDDEN},
        {"system installed file", L"fits.zip", L"readme.txt", FILE_ATTRIBUTE_SYSTEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(m_inst);
        CreateDirectoryW(m_inst.c_str(), nullptr);
        CreateDirectoryW(m_update.c_str(), nullptr);
        LayOut();
        if (c.attributeOn) {
            ASSERT_TRUE(SetFileAttributesW((m_inst + L"\\" + c.attributeOn).c_str(), c.attribute));
        }
        PlaceFailing(c.package);
        const auto before = TakeSnapshot(m_inst);
        m_sink.arrivals.clear();
        Run();
        ExpectUnchanged(before);
        if (c.attributeOn) SetFileAttributesW((m_inst + L"\\" + c.attributeOn).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A program that is not the application (so not ended by the updater) holds
// an installed file open without sharing.
TEST_F(UpdateFailure, FileHeldOpenByAnotherProgram) {
    LayOut();
    const std::wstring held = m_inst + L"\\plugins\\render.dll";
    Program holder(PlaceProgram(L"update_file_holder.exe", m_temp / L"holder", L"holder.exe"), L"\"" + held + L"\"");
    ASSERT_TRUE(WaitFor([&] { return Exists(held + L".held"); }, 10000));
    DeleteFileW((held + L".held").c_str());
    PlaceFailing(L"fits.zip");
    const auto before = TakeSnapshot(m_inst);
    Run();
    ASSERT_TRUE(holder.IsRunning());
    ExpectUnchanged(before);
}

// ------------------------------------------------------------ only what was checked, only where it was checked

// What a test does at the moments of a run (CUpdateStage::SetMomentHook):
// one run at a time.
struct MomentProbe {
    int checked = 0;
    int unpacked = 0;
    // After the checks: a package the checks never saw, and what another
    // program managed to do to the package in the updater's hands.
    std::wstring otherPackage;
    std::vector<std::string> exchanged;
    // When the unpacking ends: a link appears at inst\markRel (made a folder
    // first, as a junction would be), and what the folder held then. A
    // markRel of "Update\~staging" or "Update\~backup" names the run's own
    // folder, whose name the run gives it (the resolved name replaces it).
    FakeLinks* links = nullptr;
    std::wstring markRel;
    std::vector<std::wstring> markedContents;
    // After the checks: the run's staging folder made before the run makes
    // it, with plantRel in it a second name (hard link) of planterFile.
    std::wstring plantRel, planterFile;
    int planted = 0;
};
MomentProbe g_probe;

// The run names its staging folder after the local time to the second
// ("~staging-yyyymmdd-hhmmss") a moment before its checks end: each name of
// the last ten seconds not taken yet is made, the run's among them. What
// the run does not use is removed with its leftovers.
void PlantInTheStagingFolder(const std::wstring& inst) {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    for (int back = 0; back <= 10; ++back) {
        ULARGE_INTEGER t;
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart -= static_cast<ULONGLONG>(back) * 10000000ull;
        const FILETIME utc = {t.LowPart, t.HighPart};
        FILETIME local = {};
        SYSTEMTIME st = {};
        FileTimeToLocalFileTime(&utc, &local);
        FileTimeToSystemTime(&local, &st);
        wchar_t name[64] = L"";
        swprintf(name, 64, L"~staging-%04u%02u%02u-%02u%02u%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                 st.wSecond);
        const std::wstring staging = inst + L"\\" + Product::kUpdateFolder + L"\\" + name;
        if (!CreateDirectoryW(staging.c_str(), nullptr)) continue;
        if (CreateHardLinkW((staging + L"\\" + g_probe.plantRel).c_str(), g_probe.planterFile.c_str(), nullptr))
            ++g_probe.planted;
    }
}

void TryToExchangeThePackage(const std::wstring& inst) {
    const std::wstring zip = inst + L"\\" + Product::kUpdateFolder + L"\\" + Product::kUpdateZip;
    const std::wstring spare = g_probe.otherPackage + L".spare";
    const AutoCloseHandle writer(CreateFileW(zip.c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    if (writer) g_probe.exchanged.push_back("opened for writing");
    if (CopyFileW(g_probe.otherPackage.c_str(), zip.c_str(), FALSE)) g_probe.exchanged.push_back("overwritten");
    CopyFileW(g_probe.otherPackage.c_str(), spare.c_str(), FALSE);
    if (MoveFileExW(spare.c_str(), zip.c_str(), MOVEFILE_REPLACE_EXISTING)) g_probe.exchanged.push_back("replaced");
    if (MoveFileExW(zip.c_str(), (zip + L".old").c_str(), 0)) {
        g_probe.exchanged.push_back("renamed away");
        CopyFileW(g_probe.otherPackage.c_str(), zip.c_str(), FALSE);
    }
    if (DeleteFileW(zip.c_str())) {
        g_probe.exchanged.push_back("deleted");
        CopyFileW(g_probe.otherPackage.c_str(), zip.c_str(), FALSE);
    }
}

void ProbeMoment(CUpdateStage::Moment moment, const std::wstring& inst) {
    if (moment == CUpdateStage::Moment::kChecked) {
        ++g_probe.checked;
        if (!g_probe.otherPackage.empty()) TryToExchangeThePackage(inst);
        if (!g_probe.plantRel.empty()) PlantInTheStagingFolder(inst);
    } else {
        ++g_probe.unpacked;
        if (g_probe.links) {
            const std::wstring update = std::wstring(Product::kUpdateFolder) + L"\\";
            const std::wstring staging = RunFolder(inst + L"\\" + Product::kUpdateFolder, L"~staging-");
            const size_t dash = staging.find(L"~staging-");
            if (g_probe.markRel == update + L"~staging" && dash != std::wstring::npos)
                g_probe.markRel = update + staging.substr(dash);
            else if (g_probe.markRel == update + L"~backup" && dash != std::wstring::npos)
                g_probe.markRel = update + L"~backup" + staging.substr(dash + wcslen(L"~staging"));
            const std::wstring marked = inst + L"\\" + g_probe.markRel;
            CreateDirectoryW(marked.c_str(), nullptr);
            g_probe.links->Mark(marked);
            g_probe.markedContents = ListTree(marked);
        }
    }
}

// Installs ProbeMoment with a fresh probe for the object's life.
class ProbedRun {
public:
    ProbedRun() : m_previous(CUpdateStage::SetMomentHook(&ProbeMoment)) { g_probe = MomentProbe(); }
    ~ProbedRun() {
        CUpdateStage::SetMomentHook(m_previous);
        g_probe = MomentProbe();
    }
    ProbedRun(const ProbedRun&) = delete;
    ProbedRun& operator=(const ProbedRun&) = delete;

private:
    CUpdateStage::MomentHook m_previous;
};

// Between its checks and its unpacking the updater holds the package so that
// nobody can write, replace, rename or delete it: what it unpacks is what it
// checked.
TEST_F(UpdateFailure, ThePackageCannotBeExchangedWhileTheUpdaterHoldsIt) {
    LayOut();
    PlaceFailing(L"fits.zip");
    ProbedRun probe;
    g_probe.otherPackage = m_temp / L"other.zip";
    ASSERT_TRUE(CopyFileW(Fixture(L"update\\replaces_file.zip").c_str(), g_probe.otherPackage.c_str(), FALSE));
    Run();
    EXPECT_EQ(g_probe.checked, 1);
    std::string done;
    for (const std::string& what : g_probe.exchanged) done += what + "; ";
    EXPECT_TRUE(g_probe.exchanged.empty()) << "another program had the package: " << done;
    ExpectSequence(kSuccess);
    EXPECT_EQ(ReadAll(m_inst + L"\\KeloPdfReader.exe"), "new reader binary");
    EXPECT_EQ(ReadAll(m_inst + L"\\plugins\\new.dll"), "new plugin");
    EXPECT_FALSE(Exists(m_inst + L"\\locked.dat"));
}

// A link (junction, symbolic link) appearing inside the installation once
// the package is unpacked: the switch refuses the step whose path crosses it
// and puts back what it had done. Wine cannot make reparse points; the test
// support's FakeLinks makes the folder read as a link wherever the updater
// looks at attributes, which is where it decides.
TEST_F(UpdateFailure, ALinkAppearingBeforeTheSwitchIsRefusedAndTheSwitchUndone) {
    const wchar_t* const marks[] = {L"plugins", L"Update", L"Update\\~staging", L"Update\\~backup"};
    for (const wchar_t* mark : marks) {
        SCOPED_TRACE(Narrow(mark));
        StartOver();
        LayOut();
        PlaceFailing(L"fits.zip");
        const auto before = TakeSnapshot(m_inst);
        const size_t logMark = LogMark();
        std::wstring markRel;
        {
            FakeLinks links;
            ProbedRun probe;
            g_probe.links = &links;
            g_probe.markRel = mark;
            Run();
            EXPECT_EQ(g_probe.unpacked, 1);
            markRel = g_probe.markRel;
            // What the link leads to is left as it was.
            EXPECT_EQ(ListTree(m_inst + L"\\" + markRel), g_probe.markedContents);
        }
        ExpectSequence(kFailure);
        ExpectNothingRecorded();
        const auto after = TakeSnapshot(m_inst);
        EXPECT_TRUE(after == before) << Describe(before, after);
        EXPECT_TRUE(
            LogHasSince(logMark, L"CUpdateStage::Switch 路径上有链接，拒绝操作 path=[" + m_inst + L"\\" + markRel));
    }
}

// A file of the package staged where somebody made a second name (hard
// link) of a file of their own: the staged file is a new one, the planter's
// file keeps its bytes and the installed file has one name.
TEST_F(UpdateFailure, AFileStagedOverAPlantedHardLinkLeavesThePlantersFile) {
    LayOut();
    PlaceFailing(L"fits.zip");
    const std::wstring planter = m_temp / L"planter.exe";
    ASSERT_TRUE(WriteAll(planter, std::string("the planter's own file")));
    {
        ProbedRun probe;
        g_probe.plantRel = L"KeloPdfReader.exe";
        g_probe.planterFile = planter;
        Run();
        EXPECT_EQ(g_probe.checked, 1);
        EXPECT_GT(g_probe.planted, 0);
    }
    ExpectSequence(kSuccess);
    EXPECT_EQ(ReadAll(planter), "the planter's own file");
    EXPECT_EQ(LinkCount(planter), 1u) << "a name inside the installation still leads to the planter's file";
    EXPECT_EQ(ReadAll(m_inst + L"\\KeloPdfReader.exe"), "new reader binary");
    EXPECT_EQ(LinkCount(m_inst + L"\\KeloPdfReader.exe"), 1u);
}

// An "Update" folder that a user made (its owner is the user) is taken over
// before the package in it is used; one whose owner cannot be made
// Administrators is refused like a package that cannot be unpacked, and
// nothing of it is staged. Wine keeps no owners and takes any owner it is
// given: the user's ownership is told through the owner seam
// (FakeFolderOwners) and the refusal played where the list is handed to
// the system.
TEST_F(UpdateFailure, AnUpdateFolderAUserMadeIsTakenOverOrRefused) {
    for (const DWORD ownerResult : {DWORD(ERROR_SUCCESS), DWORD(ERROR_INVALID_OWNER)}) {
        SCOPED_TRACE(ownerResult == ERROR_SUCCESS ? "taken over" : "its owner cannot be set");
        StartOver();
        DeleteProductKey();
        LayOut();
        PlaceFailing(L"fits.zip");
        const auto before = TakeSnapshot(m_inst);
        const size_t logMark = LogMark();
        {
            FakeFolderOwners owners;
            owners.Set(m_update, kUserSid);
            RecordedFolderLists lists(ERROR_SUCCESS, ownerResult);
            ProbedRun probe;
            Run();
            const std::vector<std::wstring> applied = lists.For(m_update);
            ASSERT_FALSE(applied.empty());
            EXPECT_EQ(applied[0].substr(0, 4), L"O:BA") << "Administrators become the owner";
            EXPECT_EQ(applied.size(), 1u) << "the list alone would leave the folder the user's";
            EXPECT_EQ(g_probe.checked, ownerResult == ERROR_SUCCESS ? 1 : 0);
        }
        if (ownerResult == ERROR_SUCCESS) {
            ExpectSequence(kSuccess);
            EXPECT_EQ(ReadAll(m_inst + L"\\KeloPdfReader.exe"), "new reader binary");
        } else {
            ExpectUnchanged(before);
            EXPECT_TRUE(LogHasSince(logMark, L"CUpdateMgr::DownFileThreadProc folder=[" + m_update +
                                                 L"] access: not protected, error=1307"));
        }
    }
}

// An installation that someone without administrator rights could write to,
// prepared as in an attack: a link inside it, a journal naming steps through
// the link and files to go with it. Started, the updater moves, renames and
// deletes nothing: its recovery refuses and says so, the run that follows
// ends with kind 3. The planted journal is of the first version, which
// named the fixed folders "~backup" and "~staging" (an installation may
// still hold one). Wine cannot make reparse points: FakeLinks makes the
// folder read as a link, and the folder's own contents stand for the place
// a junction would lead to (outside the installation).
TEST_F(UpdateFailure, PlantedLinksAndJournalsMoveNothing) {
    struct Case {
        const wchar_t* mark;
        bool journal;
    };
    const Case cases[] = {
        {L"sub", true},     {L"Update", true}, {L"Update\\~backup", true}, {L"Update\\~staging", true},
        {L"Update", false},  // leftovers of a run only, for the clean-up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.mark) + (c.journal ? " with a journal" : " without a journal"));
        StartOver();
        ASSERT_TRUE(WriteAll(m_inst + L"\\KeloPdfReader.exe", std::string("installed reader")));
        CreateDirectoryW((m_inst + L"\\sub").c_str(), nullptr);
        ASSERT_TRUE(WriteAll(m_inst + L"\\sub\\x", std::string("foreign x")));
        ASSERT_TRUE(WriteAll(m_inst + L"\\sub\\keep.dll", std::string("foreign keep")));
        const std::wstring backup = m_update + L"\\~backup", staging = m_update + L"\\~staging";
        for (const std::wstring& folder : {backup, backup + L"\\sub", staging, staging + L"\\sub"})
            CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(WriteAll(backup + L"\\a.dll", std::string("planted a")));
        ASSERT_TRUE(WriteAll(backup + L"\\sub\\x.dll", std::string("planted x.dll")));
        ASSERT_TRUE(WriteAll(staging + L"\\sub\\y.dll", std::string("planted y.dll")));
        if (c.journal) {
            const std::string journal = "KeloPdfReader update journal 1\nB a.dll\nB sub\\x.dll\nP sub\\x\nbegin\n";
            ASSERT_TRUE(WriteAll(m_update + L"\\update.journal", journal));
        }
        PlaceFailing(L"fits.zip");
        const auto before = TakeSnapshot(m_inst, true);
        const size_t logMark = LogMark();
        {
            FakeLinks links;
            links.Mark(m_inst + L"\\" + c.mark);
            // The run recovers first, then stages.
            Run();
        }
        ExpectSequence(kFailure);
        ExpectNothingRecorded();
        const auto after = TakeSnapshot(m_inst, true);
        EXPECT_TRUE(after == before) << Describe(before, after);
        EXPECT_TRUE(
            LogHasSince(logMark, L"CUpdateStage::Recover 路径上有链接，拒绝操作 path=[" + m_inst + L"\\" + c.mark));
        RemoveTree(m_update);  // the planted journal would stop the next case's run
    }
}

// ------------------------------------------------------------ journals believed from the administrators alone

// Wine keeps no owners and no lists on files (it makes both up from the Unix
// mode, the owner always the signed-in user), so the folder-security code's
// seams stand in for the system here: the test gives each entry the owner
// and list a planter or the updater would have left (g_security, SDDL by
// upper-case path), a list applied through the seam replaces that entry's,
// and every read, list given and rename is recorded in g_seamCalls in order.
std::map<std::wstring, std::wstring> g_security;
std::vector<std::wstring> g_seamCalls;
// A journal that a planter writes while the "Update" folder gets its list
// (after the updater has looked for one): path and text, empty for none.
std::wstring g_lateJournal;
std::string g_lateJournalText;

// A standard user's own file or folder, as a planter leaves it.
const wchar_t kUsersOwn[] =
    L"O:S-1-5-21-1111-2222-3333-1001D:(A;;FA;;;S-1-5-21-1111-2222-3333-1001)(A;;FA;;;SY)(A;;FA;;;BA)";

std::wstring SeamKey(std::wstring path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) path.erase(0, 4);
    CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
    return path;
}

DWORD ReadPlantedSecurity(HANDLE, const std::wstring& path, PSECURITY_DESCRIPTOR* sd) {
    g_seamCalls.push_back(L"read " + SeamKey(path));
    const auto it = g_security.find(SeamKey(path));
    const std::wstring sddl = it != g_security.end() ? it->second : kUsersOwn;
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

DWORD ApplySecurityInMemory(HANDLE, const std::wstring& path, PSECURITY_DESCRIPTOR sd) {
    g_seamCalls.push_back(L"apply " + SeamKey(path));
    if (!g_lateJournal.empty() && SeamKey(path) == SeamKey(g_lateJournal.substr(0, g_lateJournal.rfind(L'\\')))) {
        WriteAll(g_lateJournal, g_lateJournalText);
        // What lies in the folder when it gets its list becomes the administrators'.
        g_security[SeamKey(g_lateJournal)] = kInheritedFileSddl;
        g_lateJournal.clear();
    }
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
        return GetLastError();
    g_security[SeamKey(path)] = text;
    LocalFree(text);
    return ERROR_SUCCESS;
}

DWORD RecordRenames(FileCall call, const std::wstring& path, const std::wstring& target) {
    if (call == FileCall::kRename) g_seamCalls.push_back(L"rename " + SeamKey(path) + L" > " + SeamKey(target));
    return 0;
}

// The three seams for the object's life, with the owners and lists given.
class PlantedSecurity {
public:
    explicit PlantedSecurity(const std::map<std::wstring, std::wstring>& planted)
        : m_previousReader(SetEntrySecurityReader(&ReadPlantedSecurity)),
          m_previousApplier(SetFolderSecurityApplier(&ApplySecurityInMemory)),
          m_previousHook(SetFileFaultHook(&RecordRenames)) {
        g_security.clear();
        for (const auto& entry : planted) g_security[SeamKey(entry.first)] = entry.second;
        g_seamCalls.clear();
    }
    ~PlantedSecurity() {
        SetEntrySecurityReader(m_previousReader);
        SetFolderSecurityApplier(m_previousApplier);
        SetFileFaultHook(m_previousHook);
        g_security.clear();
        g_seamCalls.clear();
        g_lateJournal.clear();
    }
    PlantedSecurity(const PlantedSecurity&) = delete;
    PlantedSecurity& operator=(const PlantedSecurity&) = delete;

    // The index of the first recorded call that begins with `beginning`; -1 when none.
    static int First(const std::wstring& beginning) {
        for (size_t i = 0; i < g_seamCalls.size(); ++i)
            if (g_seamCalls[i].compare(0, beginning.size(), beginning) == 0) return static_cast<int>(i);
        return -1;
    }
    static std::vector<std::wstring> Renames() {
        std::vector<std::wstring> renames;
        for (const std::wstring& call : g_seamCalls)
            if (call.compare(0, 7, L"rename ") == 0) renames.push_back(call);
        return renames;
    }
    static std::string Calls() {
        std::string text;
        for (const std::wstring& call : g_seamCalls) text += Narrow(call) + "\n";
        return text;
    }

private:
    EntrySecurityReader m_previousReader;
    FolderSecurityApplier m_previousApplier;
    FileFaultHook m_previousHook;
};

// A journal of an update ended during its switch, with the backup it names,
// planted without any link: carried out, it would move "Uninst.exe" into the
// staging folder and the backup's in its place. It is believed only when the
// journal and the "Update" folder are owned by the administrators and nobody
// else may change them, as they were before the folder was protected (the
// protection makes everything in it the administrators'); otherwise it is
// renamed aside, said so in the log, and nothing it names is moved. Either
// way the "Update" folder gets its protected list before anything is moved.
TEST_F(UpdateFailure, AJournalIsBelievedOnlyWhereTheAdministratorsAloneHoldIt) {
    const std::wstring adminsFolder = kAdminFolderSddl;
    const std::wstring updatersJournal = kInheritedFileSddl;
    const struct Case {
        const char* what;
        std::wstring folder, journal;
        bool believed;
        bool plantedLate = false;
        bool underProgramFiles = false;
    } cases[] = {
        {"planted in a folder of the user's", kUsersOwn, kUsersOwn, false},
        {"the user's journal in the administrators' folder", adminsFolder, kUsersOwn, false},
        {"the administrators' journal in the user's folder", kUsersOwn, updatersJournal, false},
        {"owned by the administrators, users may change it", adminsFolder, L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;BU)",
         false},
        {"owned by the administrators, users may delete it", adminsFolder, L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)", false},
        {"owned by the administrators, users may change its list", adminsFolder, L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)",
         false},
        {"OWNER RIGHTS may write in the folder", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)",
         updatersJournal, false},
        {"no list at all", adminsFolder, L"O:BA", false},
        {"written by the updater", adminsFolder, updatersJournal, true},
        {"owned by SYSTEM, users only read", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
         L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)", true},
        {"creators' rights only passed on, as under the program files",
         L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICI;0x1200a9;;;BU)", updatersJournal, true},
        // None there when the updater looked; the planter's arrives while a
        // folder of the user's is taken over, and would then read as the
        // administrators'.
        {"planted after the look, before the folder's list", kUsersOwn, kUsersOwn, false, true},
        // Below the program files folders the list is the system's: on XP it
        // lets Power Users change what lies there (the installation itself
        // too), and what the updater makes is owned by the administrator who
        // ran it. Nobody else can put a journal there.
        {"an installation under the program files, as on XP",
         L"O:S-1-5-21-1111-2222-3333-500D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;PU)"
         L"(A;ID;FA;;;S-1-5-21-1111-2222-3333-500)",
         L"O:S-1-5-21-1111-2222-3333-500D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1301bf;;;PU)"
         L"(A;ID;FA;;;S-1-5-21-1111-2222-3333-500)",
         true, false, true},
    };
    const std::wstring tempInst = m_inst;
    const std::wstring programFilesInst = PathJoin(ProgramFilesFolders().front(), L"KeloJournalTest");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_inst = c.underProgramFiles ? programFilesInst : tempInst;
        m_update = m_inst + L"\\" + Product::kUpdateFolder;
        const std::wstring staging = m_update + L"\\~staging-20240102-030405";
        const std::wstring backup = m_update + L"\\~backup-20240102-030405";
        const std::wstring journal = m_update + L"\\update.journal";
        StartOver();
        ASSERT_TRUE(WriteAll(m_inst + L"\\Uninst.exe", std::string("installed uninstaller")));
        CreateDirectoryW(staging.c_str(), nullptr);
        CreateDirectoryW(backup.c_str(), nullptr);
        ASSERT_TRUE(WriteAll(backup + L"\\Uninst.exe", std::string("backed-up uninstaller")));
        const std::string journalText = "KeloPdfReader update journal 2\n"
                                        "staging ~staging-20240102-030405\n"
                                        "backup ~backup-20240102-030405\n"
                                        "B Uninst.exe\nP Uninst.exe\nbegin\n";
        if (!c.plantedLate) ASSERT_TRUE(WriteAll(journal, journalText));
        const size_t logMark = LogMark();
        std::vector<std::wstring> renames;
        int firstRead = -1, folderProtected = -1, firstRename = -1;
        {
            PlantedSecurity seams({{m_update, c.folder}, {journal, c.journal}});
            if (c.plantedLate) {
                g_lateJournal = journal;
                g_lateJournalText = journalText;
            }
            Run();
            renames = PlantedSecurity::Renames();
            firstRead = PlantedSecurity::First(L"read ");
            folderProtected = PlantedSecurity::First(L"apply " + SeamKey(m_update));
            firstRename = PlantedSecurity::First(L"rename ");
            SCOPED_TRACE(PlantedSecurity::Calls());
            // Judged as planted, protected (the program files folders keep
            // the system's list), and only then acted on.
            if (!c.plantedLate) EXPECT_GE(firstRead, 0);
            if (!c.plantedLate && !c.underProgramFiles) EXPECT_GT(folderProtected, firstRead);
            if (!c.underProgramFiles) EXPECT_GE(folderProtected, 0);
            ASSERT_GE(firstRename, 0);
            EXPECT_GT(firstRename, std::max(folderProtected, firstRead));
        }
        ExpectSequence(kFailure);  // no package
        if (c.believed) {
            EXPECT_EQ(ReadAll(m_inst + L"\\Uninst.exe"), "backed-up uninstaller");
            EXPECT_TRUE(LogHasSince(logMark, L"CUpdateStage::Recover 回滚完成，安装恢复为升级前"));
        } else {
            EXPECT_EQ(ReadAll(m_inst + L"\\Uninst.exe"), "installed uninstaller");
            ASSERT_EQ(renames.size(), 1u);
            EXPECT_EQ(Narrow(renames[0]),
                      Narrow(L"rename " + SeamKey(journal) + L" > " + SeamKey(journal + L".refused")));
            EXPECT_TRUE(
                LogHasSince(logMark, L"CUpdateStage::Recover 升级日志不只由管理员掌握，不予执行，已移到一边 journal=[" +
                                         journal + L"] aside=[" + journal + L".refused]"));
            EXPECT_TRUE(LogHasSince(logMark, L"CUpdateMgr::DownFileThreadProc 上次升级的恢复检查完成 ret=[0]"));
        }
    }
    RemoveTree(programFilesInst);
    m_inst = tempInst;
    m_update = m_inst + L"\\" + Product::kUpdateFolder;
}

// Sizes as the package declares them, added up: a sum past 2^64 must not
// wrap to a few bytes and pass the free-space check.
TEST_F(UpdateFailure, DeclaredSizesPastTwoToTheSixtyFourAreRefusedByTheChecks) {
    for (const wchar_t* package : {L"sizes_wrap_one.zip", L"sizes_wrap_two.zip"}) {
        SCOPED_TRACE(Narrow(package));
        StartOver();
        LayOut();
        PlaceFailing(package);
        const auto before = TakeSnapshot(m_inst);
        const size_t logMark = LogMark();
        ProbedRun probe;
        Run();
        EXPECT_EQ(g_probe.checked, 0) << "the checks let the package through";
        ExpectUnchanged(before);
        EXPECT_TRUE(LogHasSince(logMark, L"CUpdateStage::Stage 磁盘空间不足"));
    }
}

// Packages whose entries share their bytes (sixty central entries on one
// local entry, each honest about its sizes; an entry inside another's data),
// whose local header names another file than its central entry, or whose
// last entry's data runs into the central directory: the checks refuse them
// before anything is staged, each with one line that says why.
TEST_F(UpdateFailure, EntriesWhoseBytesAreNotApartAreRefusedByTheChecks) {
    struct Case {
        const wchar_t* package;
        const wchar_t* line;
    };
    const Case cases[] = {
        {L"overlap_shared_local.zip", L"升级包条目的数据相互重叠 entry=[big/part02.bin] other=[big/part01.bin]"},
        {L"overlap_nested.zip", L"升级包条目的数据相互重叠 entry=[inner.txt] other=[outer.bin]"},
        {L"local_name_differs.zip", L"升级包条目的本地头与中央目录不符 entry=[plugins/evil.dll]"},
        {L"into_directory.zip", L"升级包条目的数据伸入中央目录 entry=[tail.txt]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.package));
        StartOver();
        LayOut();
        PlaceFailing(c.package);
        const auto before = TakeSnapshot(m_inst);
        const size_t logMark = LogMark();
        ProbedRun probe;
        Run();
        EXPECT_EQ(g_probe.checked, 0) << "the checks let the package through";
        ExpectUnchanged(before);
        EXPECT_TRUE(LogHasSince(logMark, std::wstring(L"CUpdateStage::Stage ") + c.line));
    }
}

// The installation on a small volume: a size-limited tmpfs that
// run_small_volume.sh mounts and maps as drive S: before it runs this case
// (Wine cannot make such a volume itself). A package that would not fit is
// refused before anything is unpacked.
class UpdateSmallVolume : public UpdateFailure {
protected:
    UpdateSmallVolume() {
        m_inst = L"S:\\KeloPdfReader";
        m_update = m_inst + L"\\" + Product::kUpdateFolder;
        RemoveTree(m_inst);
        CreateDirectoryW(m_inst.c_str(), nullptr);
        CreateDirectoryW(m_update.c_str(), nullptr);
    }
    ~UpdateSmallVolume() override { RemoveTree(m_inst); }
};

TEST_F(UpdateSmallVolume, PackageLargerThanTheFreeSpaceIsRefused) {
    ASSERT_NE(GetDriveTypeW(L"S:\\"), (UINT)DRIVE_NO_ROOT_DIR) << "drive S: is mapped by run_small_volume.sh";
    ULARGE_INTEGER freeBytes = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"S:\\", &freeBytes, nullptr, nullptr));
    ASSERT_LT(freeBytes.QuadPart, 8ull << 20) << "the volume is not small";
    LayOut();
    PlaceFailing(L"larger_than_volume.zip");
    const auto before = TakeSnapshot(m_inst);
    Run();
    ExpectUnchanged(before);
    EXPECT_TRUE(LogHas(L"CUpdateStage::Stage 磁盘空间不足"));
}

// ------------------------------------------------------------ the worker itself

TEST(UpdateWorker, NullParameterEndsTheRunWithoutReports) {
    LogFile();
    StatusSink sink;
    g_hUpdateWnd = sink.Hwnd();
    EXPECT_EQ(CUpdateMgr::DownFileThreadProc(nullptr), static_cast<unsigned>(-1));
    sink.PumpFor(100);
    g_hUpdateWnd = nullptr;
    EXPECT_TRUE(sink.arrivals.empty());
    EXPECT_TRUE(WaitFor(
        [] {
            return ToWide(ReadAll(LogFile())).find(L"CUpdateMgr::DownFileThreadProc 线程参数错误") !=
                   std::wstring::npos;
        },
        5000));
}

TEST(UpdateWorker, DestroyingTheManagerDuringTheExtractionLetsTheWorkerEndByItself) {
    // The end-to-end tests' large package (thousands of files under "bulk"),
    // whose extraction takes seconds; the manager goes during it.
    const std::wstring package = ExeDir() + L"\\update_packages\\large";
    TempFolder temp(L"kelo_updstop");
    const std::wstring update = temp / Product::kUpdateFolder;
    ASSERT_TRUE(CreateDirectoryW(update.c_str(), nullptr));
    for (const wchar_t* name : {Product::kUpdateZip, Product::kUpdateIni})
        ASSERT_TRUE(CopyFileW((package + L"\\" + name).c_str(), (update + L"\\" + name).c_str(), FALSE))
            << "no large package beside the test";
    const std::wstring log = LogFile();
    const std::string logBefore = ReadAll(log);
    CUpdateMgr::m_strMainExePath = temp.Path();
    g_hUpdateWnd = nullptr;
    std::unique_ptr<CUpdateMgr> mgr(new CUpdateMgr);
    mgr->StartUpdateThread();
    HANDLE worker = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), CUpdateMgr::GetThreadHandle(), GetCurrentProcess(), &worker,
                                SYNCHRONIZE, FALSE, 0));
    // The package is unpacked into the run's staging folder before anything in the installation changes.
    std::wstring staged;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::wstring staging = RunFolder(update, L"~staging-");
            staged = staging.empty() ? std::wstring() : staging + L"\\bulk";
            return !staged.empty() && CountEntries(staged) >= 20;
        },
        60000))
        << "the extraction did not start";

    const DWORD before = GetTickCount();
    mgr.reset();
    EXPECT_LT(GetTickCount() - before, 10000u) << "the destructor waited without bound";
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    CloseHandle(worker);
    // The worker went on to its own extraction line instead of being ended from outside.
    EXPECT_TRUE(WaitFor(
        [&] {
            return ToWide(ReadAll(log).substr(logBefore.size()))
                       .find(L"CUpdateMgr::DownFileThreadProc 解压文件 strZipFile=[" + update) != std::wstring::npos;
        },
        5000));
    // Nothing is written any more, the extraction did not reach its end, and the package stays for a later run.
    const size_t written = CountEntries(staged);
    Sleep(1000);
    EXPECT_EQ(CountEntries(staged), written);
    EXPECT_LT(written, 3000u);
    EXPECT_FALSE(Exists(temp / L"bulk"));  // the installation never changed
    EXPECT_TRUE(GetFileAttributesW((update + L"\\" + Product::kUpdateZip).c_str()) != INVALID_FILE_ATTRIBUTES);
}

TEST(UpdateWorker, DestroyingTheManagerEndsARunningWorker) {
    TempFolder temp(L"kelo_updkill");
    CUpdateMgr::m_strMainExePath = temp.Path();
    StatusSink sink;
    g_hUpdateWnd = sink.Hwnd();
    HANDLE worker = nullptr;
    {
        CUpdateMgr mgr;
        mgr.StartUpdateThread();
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), CUpdateMgr::GetThreadHandle(), GetCurrentProcess(), &worker,
                                    SYNCHRONIZE, FALSE, 0));
        Sleep(300);
    }
    EXPECT_EQ(WaitForSingleObject(worker, 2000), WAIT_OBJECT_0);
    CloseHandle(worker);
    EXPECT_EQ(CUpdateMgr::GetThreadHandle(), INVALID_HANDLE_VALUE);
    sink.PumpFor(4500);  // past the first report's time
    g_hUpdateWnd = nullptr;
    EXPECT_TRUE(sink.arrivals.empty());
}

TEST(UpdateWorker, DownloadProgressIsKindOne) {
    StatusSink sink;
    g_hUpdateWnd = sink.Hwnd();
    CUpdateMgr mgr;
    mgr.OnDownProgress(200, 50);
    mgr.OnDownProgress(0.5, 1);
    sink.PumpFor(100);
    g_hUpdateWnd = nullptr;
    ASSERT_EQ(sink.arrivals.size(), 2u);
    EXPECT_EQ(sink.arrivals[0].status.kind, 1);
    EXPECT_EQ(sink.arrivals[0].status.percent, 25);
    EXPECT_EQ(Narrow(sink.arrivals[0].status.text), Narrow(L"下载中..."));
    EXPECT_EQ(sink.arrivals[1].status.percent, 0);
    EXPECT_EQ(sink.arrivals[1].status.text, L"");
}

}  // namespace
