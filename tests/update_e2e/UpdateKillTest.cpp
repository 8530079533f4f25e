// The updater ended at many points of its run, as a crash or a reset would
// end it: over and over during the unpacking into the staging folder, as the
// journal appears, and at spread-out files of the switch. Each time the next
// start, before its strip shows, leaves the installation wholly old or wholly
// new; the last run finishes it wholly new, with nothing left of staging,
// backups or journal. The moments are chosen by what the run has reached on
// disk, never by time. Also: a journal planted far past any real size.
// Each run stages and backs up in folders of its own, "~staging-<time>" and
// "~backup-<time>".
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <functional>
#include <string>

#include "E2eSupport.h"
#include "Product.h"

using namespace e2e;

namespace {

constexpr int kFiles = 2000;  // make_packages.py, package "many"
constexpr int kKills = 24;
const wchar_t kInstallDir[] = L"C:\\KeloUpdateKill\\KeloPdfReader";

std::wstring PackageDir() { return ModuleDir() + L"\\update_packages\\many"; }
std::wstring UpdateDir() { return std::wstring(kInstallDir) + L"\\" + Product::kUpdateFolder; }
std::wstring FileRel(int i) {
    wchar_t rel[64];
    swprintf_s(rel, L"files\\d%02d\\f%04d.txt", i / 100, i);
    return rel;
}
std::string Content(const char* age, int i) {
    char text[32];
    sprintf_s(text, "%s %04d", age, i);
    return text;
}

// The folder the package adds, and its files (make_packages.py).
const wchar_t* const kAddedFiles[] = {L"added\\a.txt", L"added\\sub\\b.txt", L"added\\sub\\c.txt"};

// "old", "new" or "mixed": what the installation's files hold; the folder
// the package adds belongs to the new state only.
std::string InstallationState() {
    int added = 0;
    for (const wchar_t* rel : kAddedFiles) {
        std::string expected = "added ";
        for (const wchar_t* c = rel; *c; ++c) expected += *c == L'\\' ? '/' : static_cast<char>(*c);
        if (ReadFileBytes(std::wstring(kInstallDir) + L"\\" + rel) == expected) ++added;
    }
    const bool addedFolder = FileExists(std::wstring(kInstallDir) + L"\\added");
    int olds = 0, news = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string bytes = ReadFileBytes(std::wstring(kInstallDir) + L"\\" + FileRel(i));
        if (bytes == Content("old", i))
            ++olds;
        else if (bytes == Content("new", i))
            ++news;
    }
    if (olds == kFiles && !addedFolder) return "old";
    if (news == kFiles && added == 3) return "new";
    return "mixed (" + std::to_string(olds) + " old, " + std::to_string(news) + " new, " + std::to_string(added) +
           " of 3 added files" + (addedFolder ? "" : ", no added folder") + ")";
}

void LayOutOldInstallation() {
    RemoveTree(kInstallDir);
    CreateDirectoryW(L"C:\\KeloUpdateKill", nullptr);
    CreateDirectoryW(kInstallDir, nullptr);
    CreateDirectoryW((std::wstring(kInstallDir) + L"\\files").c_str(), nullptr);
    for (int i = 0; i < kFiles; ++i) {
        if (i % 100 == 0) {
            wchar_t folder[32];
            swprintf_s(folder, L"\\files\\d%02d", i / 100);
            CreateDirectoryW((std::wstring(kInstallDir) + folder).c_str(), nullptr);
        }
        ASSERT_TRUE(WriteFileBytes(std::wstring(kInstallDir) + L"\\" + FileRel(i), Content("old", i)));
    }
}

void PlacePackage() {
    CreateDirectoryW(UpdateDir().c_str(), nullptr);
    for (const wchar_t* name : {Product::kUpdateZip, Product::kUpdateIni})
        ASSERT_TRUE(CopyFileW((PackageDir() + L"\\" + name).c_str(), (UpdateDir() + L"\\" + name).c_str(), FALSE));
}

// The updater from a folder of its own (it removes that folder after a
// successful run), elevated as the application starts it, for the
// installation that the product key records.
Process StartUpdater() {
    EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, kInstallDir));
    const std::wstring dir = NewTempDir(L"KeloUpdate_kill");
    for (const wchar_t* file : {Product::kUpdateExe, L"DuiLib.dll"})
        EXPECT_TRUE(CopyFileW((ModuleDir() + L"\\" + file).c_str(), (dir + L"\\" + file).c_str(), FALSE));
    Process p;
    p.StartElevated(dir + L"\\" + Product::kUpdateExe, L"\"" + std::wstring(kInstallDir) + L"\"", dir);
    return p;
}

// The end of the updater's log, for a run that did not get where it should.
std::string UpdateLog() { return ReadFileBytes(LogPath(Product::kUpdateLog)); }

// Starts the next updater and waits for its strip and for the end of its
// recovery, which its worker runs once it has ended the product's programs
// (and before its first report, 3 s later).
Process StartAndWaitForStrip() {
    const size_t logBefore = UpdateLog().size();
    Process p = StartUpdater();
    EXPECT_TRUE(p.Handle());
    EXPECT_TRUE(WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 60000) != nullptr) << "no strip";
    const std::string line = ToGbk(L"CUpdateMgr::DownFileThreadProc 上次升级的恢复检查完成");
    EXPECT_TRUE(WaitFor([&] { return UpdateLog().find(line, logBefore) != std::string::npos; }, 60000))
        << "no end of the recovery in update.log";
    return p;
}

// The run's staging or backup folder ("~staging-<time>", "~backup-<time>"),
// with a backslash after it; empty while there is none.
std::wstring RunFolder(const wchar_t* beginning) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((UpdateDir() + L"\\" + beginning + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring folder;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folder = UpdateDir() + L"\\" + fd.cFileName + L"\\";
    } while (folder.empty() && FindNextFileW(h, &fd));
    FindClose(h);
    return folder;
}

std::string UpdateLogTail() {
    const std::string log = UpdateLog();
    return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

struct Moment {
    std::string what;
    std::function<bool()> reached;
};

// Spread-out moments of a run: during the unpacking, as the journal appears,
// at files along the switch, after the switch.
Moment MomentFor(int k) {
    const std::wstring journal = UpdateDir() + L"\\update.journal";
    if (k % 6 == 0) {
        const int i = (k * 331) % kFiles;
        return {"unpacking, file " + std::to_string(i), [=] {
                    const std::wstring staging = RunFolder(L"~staging-");
                    return !staging.empty() && FileExists(staging + FileRel(i));
                }};
    }
    if (k % 6 == 1) return {"journal written", [=] { return FileExists(journal); }};
    if (k % 6 == 5) {
        return {"switch done", [=] {
                    return ReadFileBytes(std::wstring(kInstallDir) + L"\\" + FileRel(kFiles - 1)) ==
                           Content("new", kFiles - 1);
                }};
    }
    const int i = (k * 389 + 17) % kFiles;
    return {"switch, file " + std::to_string(i), [=] {
                const std::wstring backup = RunFolder(L"~backup-");
                return !backup.empty() && FileExists(backup + FileRel(i));
            }};
}

TEST(UpdateKill, EndedAnywhereTheNextStartLeavesItWholeAndTheLastFinishesIt) {
    ASSERT_TRUE(FileExists(PackageDir() + L"\\" + Product::kUpdateZip));
    LayOutOldInstallation();
    PlacePackage();
    Process p = StartAndWaitForStrip();
    int kills = 0;
    for (int k = 0; k < kKills; ++k) {
        const Moment moment = MomentFor(k);
        SCOPED_TRACE("kill " + std::to_string(k) + " at " + moment.what);
        ASSERT_TRUE(WaitFor(moment.reached, 120000, 2)) << "the run never reached the moment; update.log ends:\n"
                                                        << UpdateLogTail();
        ASSERT_TRUE(TerminateProcess(p.Handle(), 1));
        WaitForSingleObject(p.Handle(), 15000);
        p.Close();
        ++kills;
        Step("kill %d at %s: %s before the next start", k, moment.what.c_str(), InstallationState().c_str());

        // A run ended after it removed its package cannot go on: start over.
        if (!FileExists(UpdateDir() + L"\\" + Product::kUpdateZip)) {
            EXPECT_EQ(InstallationState(), "new");
            LayOutOldInstallation();
            PlacePackage();
        }
        p = StartAndWaitForStrip();
        const std::string state = InstallationState();
        EXPECT_TRUE(state == "old" || state == "new") << state;
        EXPECT_FALSE(FileExists(UpdateDir() + L"\\update.journal"));
        EXPECT_EQ(RunFolder(L"~backup"), L"");
        EXPECT_EQ(RunFolder(L"~staging"), L"");

        // Over an installation that is already new, a rolled-back and a
        // finished switch look alike: the next kills meet an old one again.
        // This run is ended while it still waits, before it touches a file.
        if (state == "new" && k + 1 < kKills) {
            ASSERT_TRUE(TerminateProcess(p.Handle(), 1));
            WaitForSingleObject(p.Handle(), 15000);
            p.Close();
            LayOutOldInstallation();
            PlacePackage();
            p = StartAndWaitForStrip();
        }
    }
    EXPECT_GE(kills, 20);

    // The last start is left to finish.
    EXPECT_NE(p.WaitExit(180000), STILL_ACTIVE) << "the last run did not finish";
    p.Close();
    EXPECT_EQ(InstallationState(), "new");
    EXPECT_FALSE(DirExists(UpdateDir()));
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"1002");
    RemoveTree(L"C:\\KeloUpdateKill");
}

// ---------------------------------------------------------------- a journal past any real size

// The installation of one journal case: "x.txt" backed up in "~backup" and a
// journal whose lines say that the switch began with it; after them come
// tailBytes more bytes without a line end (a sparse file: cheap to make).
const wchar_t kJournalInstall[] = L"C:\\KeloUpdateJournal\\KeloPdfReader";

void PlantJournal(unsigned long long tailBytes) {
    const std::wstring inst = kJournalInstall, update = inst + L"\\" + Product::kUpdateFolder;
    RemoveTree(inst);
    ASSERT_TRUE(MakeDirs(update + L"\\~backup"));
    ASSERT_TRUE(WriteFileBytes(update + L"\\~backup\\x.txt", "backed up"));
    const std::string lines = "KeloPdfReader update journal 1\nB x.txt\nbegin\n";
    const std::wstring journal = update + L"\\update.journal";
    ASSERT_TRUE(WriteFileBytes(journal, lines));
    if (tailBytes == 0) return;
    HANDLE h = CreateFileW(journal.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(lines.size() + tailBytes);
    EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
}

// Starts the updater over the planted installation, waits for its strip
// (the recovery runs before it shows) and for the recovery's line in
// update.log (written by the log's own thread), and ends it: its peak
// working set.
SIZE_T RecoverAndMeasure(const std::wstring& recoveryLine) {
    const std::wstring dir = NewTempDir(L"KeloUpdate_journal");
    for (const wchar_t* file : {Product::kUpdateExe, L"DuiLib.dll"})
        EXPECT_TRUE(CopyFileW((ModuleDir() + L"\\" + file).c_str(), (dir + L"\\" + file).c_str(), FALSE));
    const size_t logBefore = UpdateLog().size();
    EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, kJournalInstall));
    Process p;
    EXPECT_TRUE(p.StartElevated(dir + L"\\" + Product::kUpdateExe, L"\"" + std::wstring(kJournalInstall) + L"\"", dir));
    EXPECT_TRUE(WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 60000) != nullptr) << "no strip";
    const std::string line = ToGbk(recoveryLine);
    EXPECT_TRUE(WaitFor([&] { return UpdateLog().find(line, logBefore) != std::string::npos; }, 10000))
        << "no line \"" << line << "\" in update.log, which ends:\n"
        << UpdateLogTail();
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    EXPECT_TRUE(GetProcessMemoryInfo(p.Handle(), &pmc, sizeof(pmc)));
    p.Kill();
    return pmc.PeakWorkingSetSize;
}

// A journal past 16 MB is none that the updater wrote: it is refused as
// unreadable without being read whole, and the step its first lines name is
// not carried out. "Not read whole" is measured against a start with the
// same journal at its ordinary size, by the updater's peak working set: a
// reader of the whole would hold its 100 MB at least once.
TEST(UpdateJournal, AHundredMegabyteJournalIsRefusedWithoutBeingRead) {
    PlantJournal(0);
    const SIZE_T ordinaryPeak = RecoverAndMeasure(L"CUpdateStage::Recover 回滚完成，安装恢复为升级前");
    // The ordinary journal is carried out: the file is rolled back into place.
    EXPECT_EQ(ReadFileBytes(std::wstring(kJournalInstall) + L"\\x.txt"), "backed up");

    PlantJournal(100ull << 20);
    const SIZE_T largePeak = RecoverAndMeasure(L"CUpdateStage::Recover 升级日志无法读取 journal=[");
    Step("peak working set: %lu KB with the ordinary journal, %lu KB with the 100 MB one",
         static_cast<unsigned long>(ordinaryPeak / 1024), static_cast<unsigned long>(largePeak / 1024));
    EXPECT_LT(largePeak, ordinaryPeak + (32u << 20)) << "the journal was read whole";
    EXPECT_FALSE(FileExists(std::wstring(kJournalInstall) + L"\\x.txt")) << "a step of the journal was carried out";
    RemoveTree(L"C:\\KeloUpdateJournal");
}

}  // namespace
