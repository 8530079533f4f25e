#include "UpdateStage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "FileRetry.h"
#include "FileWalk.h"
#include "FolderSecurity.h"
#include "Log.h"
#include "Owners.h"
#include "PackageFile.h"
#include "PathUtils.h"
#include "Product.h"
#include "ThreadHelper.h"
#include "ZipManager.h"
#include "ZipNames.h"

using namespace zipnames;

const wchar_t CUpdateStage::kStagingFolder[] = L"~staging";
const wchar_t CUpdateStage::kBackupFolder[] = L"~backup";
const wchar_t CUpdateStage::kJournalFile[] = L"update.journal";
const wchar_t CUpdateStage::kRefusedJournalFile[] = L"update.journal.refused";

namespace {

// The checks and the unpacking are steps of Stage and log under its name.
const wchar_t kStageLogName[] = L"CUpdateStage::Stage";

// Journals of version 1 (written by earlier updaters) used the fixed folder
// names "~staging" and "~backup"; version 2 names the run's folders.
const char kJournalHeaderV1[] = "KeloPdfReader update journal 1";
const char kJournalHeader[] = "KeloPdfReader update journal 2";
const char kJournalStaging[] = "staging ";
const char kJournalBackup[] = "backup ";
const char kJournalBegin[] = "begin";
const char kJournalDone[] = "done";

// How many runs may find their time's name taken before one gives up.
constexpr int kMaxRunNameCounter = 100;

// The longest journal this program writes or reads: two lines for each of
// the files of a package far larger than any real one. A longer file under
// the journal's name was not written here.
constexpr unsigned long long kMaxJournalBytes = 16 * 1024 * 1024;

// Slack per file for the cluster it ends in, and for the journal and folders.
constexpr unsigned long long kPerFileSlack = 4096;
constexpr unsigned long long kFixedSlack = 1024 * 1024;

DWORD AttributesOf(const std::wstring& path) { return GetEntryAttributes(path); }
bool Exists(const std::wstring& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }
bool IsFolder(const std::wstring& path) { return EntryKindOf(AttributesOf(path)) == EntryKind::Folder; }

// What a step refused for a link on its path leaves in GetLastError for the
// lines that report the step: ERROR_REPARSE_POINT_ENCOUNTERED.
constexpr DWORD kErrorLinkOnPath = 4395;

bool WriteAndFlush(HANDLE h, const std::string& data) {
    DWORD written = 0;
    return WriteFile(h, data.data(), (DWORD)data.size(), &written, nullptr) && written == data.size() &&
           FlushFileBuffers(h);
}

// Every parent folder of a relative name ("a\b\c" gives "a" and "a\b").
std::vector<std::wstring> ParentsOf(const std::wstring& rel) {
    std::vector<std::wstring> parents;
    size_t pos = 0;
    while ((pos = rel.find(L'\\', pos)) != std::wstring::npos) parents.push_back(rel.substr(0, pos++));
    return parents;
}

size_t Depth(const std::wstring& rel) { return (size_t)std::count(rel.begin(), rel.end(), L'\\'); }

// A deletion that found nothing to delete (someone else was quicker).
bool IsGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    return text.size() >= n && _wcsnicmp(text.c_str(), prefix, n) == 0;
}

// A name that a staging or backup folder of some run may carry.
bool IsRunFolderName(const std::wstring& name) {
    return StartsWithNoCase(name, CUpdateStage::kStagingFolder) || StartsWithNoCase(name, CUpdateStage::kBackupFolder);
}

// The name of one run's folder as a journal may record it: nothing but a
// plain name of the right beginning, so that no journal leads elsewhere.
bool IsRecordedFolderName(const std::wstring& name, const wchar_t* beginning) {
    return StartsWithNoCase(name, beginning) && name.find_first_of(L"\\/") == std::wstring::npos &&
           IsPlainComponent(name);
}

// The journal line begins with the tag ("staging ", "backup ").
bool StartsWithTag(const std::string& line, const char* tag) { return line.compare(0, strlen(tag), tag) == 0; }

// A line "<tag><name>" gives the name of one run's folder, recorded only
// once and only as IsRecordedFolderName allows.
bool TakeRecordedName(const std::string& line, const char* tag, const wchar_t* beginning, std::wstring* name) {
    if (!StartsWithTag(line, tag) || !name->empty()) return false;
    *name = FromUtf8(line.substr(strlen(tag)));
    return IsRecordedFolderName(*name, beginning);
}

// "<yyyymmdd>-<hhmmss>" of the local time, and "-<n>" after it from the second name on.
std::wstring RunSuffix(const SYSTEMTIME& now, int counter) {
    std::wstring suffix =
        FormatW(L"-%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    if (counter > 1) suffix += FormatW(L"-%d", counter);
    return suffix;
}

// Sizes that the package declares (64 bits each) add up to no more than the
// largest count: a sum that would wrap to a few bytes must still be too
// much for any disk.
unsigned long long SumOrMax(unsigned long long a, unsigned long long b) {
    return b > ULLONG_MAX - a ? ULLONG_MAX : a + b;
}

CUpdateStage::MomentHook g_pfnMomentHook = nullptr;

}  // namespace

CUpdateStage::MomentHook CUpdateStage::SetMomentHook(MomentHook hook) {
    const MomentHook previous = g_pfnMomentHook;
    g_pfnMomentHook = hook;
    return previous;
}

void CUpdateStage::Reached(Moment moment) const {
    if (g_pfnMomentHook != nullptr) g_pfnMomentHook(moment, m_strInstallDir);
}

CUpdateStage::CUpdateStage(const std::wstring& installDir, HANDLE hStop)
    : m_strInstallDir(installDir),
      m_strUpdateDir(PathJoin(installDir, Product::kUpdateFolder)),
      m_strJournal(PathJoin(m_strUpdateDir, kJournalFile)),
      m_hStop(hStop) {}

CUpdateStage::CUpdateStage(const std::wstring& installDir, const StopSignal& stop)
    : CUpdateStage(installDir, stop.Handle()) {
    m_pStop = &stop;
}

bool CUpdateStage::StopRequested() const { return m_pStop ? m_pStop->IsRequested() : IsSignaled(m_hStop); }

std::wstring CUpdateStage::At(const std::wstring& rel) const { return PathJoin(m_strInstallDir, rel); }
std::wstring CUpdateStage::Staged(const std::wstring& rel) const { return PathJoin(m_strStagingDir, rel); }
std::wstring CUpdateStage::BackedUp(const std::wstring& rel) const { return PathJoin(m_strBackupDir, rel); }

bool CUpdateStage::HasJournal() const { return Exists(m_strJournal); }

// ------------------------------------------------------------------ acting only where no link leads

bool CUpdateStage::CrossesLink(const wchar_t* func, const std::wstring& path) const {
    std::wstring at = m_strInstallDir;
    while (!at.empty() && IsSep(at.back())) at.pop_back();
    const size_t skip = m_strInstallDir.size();
    const bool below = path.compare(0, skip, m_strInstallDir) == 0 && path.size() > skip &&
                       (IsSep(path[skip]) || (skip > 0 && IsSep(path[skip - 1])));
    if (below) {
        // Each component below the installation folder, the last one included.
        bool link = false;
        for (size_t start = skip; start < path.size() && !link;) {
            size_t end = path.find_first_of(L"\\/", start);
            if (end == std::wstring::npos) end = path.size();
            if (end > start) {
                at += L'\\';
                at.append(path, start, end - start);
                link = GetEntryKind(LongPathForm(at)) == EntryKind::Link;
            }
            start = end + 1;
        }
        if (!link) return false;
    } else {
        at.clear();  // nothing outside the installation is ever acted on
    }
    KELO_LOG_AS(LOG_ERROR, func, L"路径上有链接，拒绝操作 path=[%s] link=[%s]", path.c_str(), at.c_str());
    SetLastError(kErrorLinkOnPath);
    return true;
}

bool CUpdateStage::Move(const wchar_t* func, const std::wstring& from, const std::wstring& to, HANDLE hStop) const {
    return RetryRename(func, from, to, hStop, [&] { return !CrossesLink(func, from) && !CrossesLink(func, to); });
}

bool CUpdateStage::MoveWithParents(const wchar_t* func, const std::wstring& from, const std::wstring& base,
                                   const std::wstring& rel, HANDLE hStop) const {
    const std::wstring to = base + L"\\" + rel;
    if (Move(func, from, to, hStop)) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    // Each missing parent is made only where its own path holds no link.
    for (size_t pos = rel.find(L'\\'); pos != std::wstring::npos; pos = rel.find(L'\\', pos + 1)) {
        const std::wstring folder = base + L"\\" + rel.substr(0, pos);
        if (CrossesLink(func, folder)) return false;
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return Move(func, from, to, hStop);
}

bool CUpdateStage::RemoveTree(const wchar_t* func, const std::wstring& path, HANDLE hStop) const {
    if (CrossesLink(func, path)) return false;
    const DWORD attributes = AttributesOf(path);
    switch (EntryKindOf(attributes)) {
    case EntryKind::Missing:
        return true;
    case EntryKind::Folder: {
        bool whole = true;
        std::vector<FolderEntry> entries;
        if (ListFolder(path, entries)) {
            for (const FolderEntry& entry : entries) {
                if (IsSignaled(hStop)) return false;
                whole = RemoveTree(func, path + L"\\" + entry.name, hStop) && whole;
            }
        }
        if (RemoveFolderOnce(path) || IsGone(GetLastError())) return whole;
        // Emptied at the restart by the deletions scheduled above.
        RemoveAtRestart(func, path);
        return false;
    }
    case EntryKind::File:
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        if (DeleteFileOnce(path) || IsGone(GetLastError())) return true;
        // A program's file that it still runs or has loaded: Windows lets
        // it be renamed (into the backup) but not deleted until it is let go.
        RemoveAtRestart(func, path);
        return false;
    case EntryKind::Link:
        break;  // seen by CrossesLink a moment ago; it stays
    }
    return false;
}

WayCheck CUpdateStage::JournalWayCheck(const wchar_t* func) const {
    return [this, func] { return !CrossesLink(func, m_strJournal); };
}

bool CUpdateStage::RemoveJournal(const wchar_t* func) const {
    return !CrossesLink(func, m_strJournal) && DeleteFileOnce(m_strJournal);
}

std::vector<std::wstring> CUpdateStage::RunFolders() const {
    std::vector<std::wstring> names;
    std::vector<FolderEntry> entries;
    if (!ListFolder(m_strUpdateDir, entries)) return names;
    for (const FolderEntry& entry : entries)
        if (IsRunFolderName(entry.name)) names.push_back(entry.name);
    return names;
}

void CUpdateStage::RemoveLeftovers(const wchar_t* func) const {
    // Every run's folders, this one's and those an earlier run could not
    // delete; each removal looks for links on its way.
    for (const std::wstring& name : RunFolders()) RemoveTree(func, PathJoin(m_strUpdateDir, name), nullptr);
}

void CUpdateStage::SetRunFolders(const std::wstring& stagingName, const std::wstring& backupName) {
    m_strStagingName = stagingName;
    m_strBackupName = backupName;
    m_strStagingDir = PathJoin(m_strUpdateDir, stagingName);
    m_strBackupDir = PathJoin(m_strUpdateDir, backupName);
}

bool CUpdateStage::NameRunFolders() {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    for (int counter = 1; counter <= kMaxRunNameCounter; ++counter) {
        const std::wstring suffix = RunSuffix(now, counter);
        const std::wstring staging = kStagingFolder + suffix, backup = kBackupFolder + suffix;
        const std::wstring stagingDir = PathJoin(m_strUpdateDir, staging), backupDir = PathJoin(m_strUpdateDir, backup);
        if (GetEntryKind(stagingDir) != EntryKind::Missing || GetEntryKind(backupDir) != EntryKind::Missing) continue;
        SetRunFolders(staging, backup);
        return true;
    }
    KELO_LOG_AS(LOG_ERROR, kStageLogName, L"暂存目录名称已全部占用 folder=[%s]", m_strUpdateDir.c_str());
    return false;
}

std::vector<std::wstring> CUpdateStage::ReplacedFiles() const {
    std::vector<std::wstring> replaced;
    for (const std::wstring& file : m_files)
        if (Exists(At(file))) replaced.push_back(At(file));
    return replaced;
}

void CUpdateStage::RemoveUpdateFolder() const {
    RemoveTree(L"CUpdateStage::RemoveUpdateFolder", m_strUpdateDir, m_hStop);
}

bool CUpdateStage::StepsClear(const wchar_t* func, const std::vector<Step>& steps) const {
    for (const Step& step : steps) {
        if (CrossesLink(func, At(step.rel)) || CrossesLink(func, Staged(step.rel)) ||
            CrossesLink(func, BackedUp(step.rel)))
            return false;
    }
    return true;
}

// ------------------------------------------------------------------ checks and staging

namespace {

// Where the package's entries go (relative names by their comparison keys)
// and the room that staging them needs.
struct PackagePlan {
    std::map<std::wstring, std::wstring> files, folders;
    unsigned long long needBytes = kFixedSlack;
};

// Our own working names inside "Update" are not for the package: the
// journal and the package itself, and every name that a run's staging or
// backup folder may carry.
bool IsWorkingName(const std::wstring& key) {
    for (const wchar_t* name : {CUpdateStage::kJournalFile, Product::kUpdateZip}) {
        const std::wstring reserved = TargetKey(PathJoin(Product::kUpdateFolder, name));
        if (key == reserved || key.compare(0, reserved.size() + 1, reserved + L"\\") == 0) return true;
    }
    for (const wchar_t* name : {CUpdateStage::kStagingFolder, CUpdateStage::kBackupFolder}) {
        const std::wstring beginning = TargetKey(PathJoin(Product::kUpdateFolder, name));
        if (key.compare(0, beginning.size(), beginning) == 0) return true;
    }
    return false;
}

// Puts one entry into the plan; false (logged) when its name cannot be used,
// takes a working name, or names a file that an earlier entry writes.
bool AddEntry(const ZipEntry& entry, PackagePlan* plan) {
    const std::wstring rel = NormalizeRelative(entry.szName);
    if (rel.empty() && entry.bFolder) return true;
    if (entry.bRefused || !IsPlainRelativePath(rel, entry.bFolder)) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目名称不可用 entry=[%s]", entry.szName);
        return false;
    }
    const std::wstring key = TargetKey(rel);
    if (IsWorkingName(key)) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目占用升级目录的工作文件 entry=[%s]", entry.szName);
        return false;
    }
    for (const std::wstring& parent : ParentsOf(rel)) plan->folders.emplace(TargetKey(parent), parent);
    if (entry.bFolder) {
        plan->folders.emplace(key, rel);
        return true;
    }
    if (!plan->files.emplace(key, rel).second) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包两个条目写同一文件 entry=[%s]", entry.szName);
        return false;
    }
    const unsigned long long slack = kPerFileSlack + (rel.size() + 8) * 6;
    plan->needBytes = SumOrMax(SumOrMax(plan->needBytes, entry.ullUncompressedSize), slack);
    return true;
}

// Why the package's entries are not apart, in one line.
void LogLayoutFault(CZipManager& zip, const ZipLayoutFault& fault) {
    const DWORD code = GetZipLastResult();
    ZipEntry entry, other;
    if (fault.nIndex >= 0) zip.GetItemInfo(fault.nIndex, &entry);
    if (fault.nOther >= 0) zip.GetItemInfo(fault.nOther, &other);
    switch (fault.kind) {
    case ZipLayoutFault::kOverlap:
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目的数据相互重叠 entry=[%s] other=[%s]", entry.szName,
                    other.szName);
        return;
    case ZipLayoutFault::kIntoDirectory:
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目的数据伸入中央目录 entry=[%s]", entry.szName);
        return;
    case ZipLayoutFault::kLocalHeader:
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目的本地头与中央目录不符 entry=[%s]", entry.szName);
        return;
    case ZipLayoutFault::kNone:
        break;
    }
    KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目无法读取 index=[%d] code=[0x%08x]", fault.nIndex, (unsigned)code);
}

// Reads every entry of the package into the plan.
bool ReadEntries(const CPackageFile& package, CZipManager& zip, PackagePlan* plan) {
    int count = 0;
    if (!zip.Open(package) || !zip.GetItemCount(&count)) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包无法打开 strZipFile=[%s] code=[0x%08x]", package.Path().c_str(),
                    (unsigned)GetZipLastResult());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        ZipEntry entry;
        if (!zip.GetItemInfo(i, &entry)) {
            KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目无法读取 index=[%d] code=[0x%08x]", i,
                        (unsigned)GetZipLastResult());
            return false;
        }
        if (!AddEntry(entry, plan)) return false;
    }
    // Asked of what the lookups above have read: nothing more is read.
    ZipLayoutFault fault;
    if (zip.CheckLayout(&fault)) return true;
    LogLayoutFault(zip, fault);
    return false;
}

// No name is a file for one entry and a folder for another.
bool NoFileFolderClash(const PackagePlan& plan) {
    for (const auto& file : plan.files) {
        if (plan.folders.count(file.first)) {
            KELO_LOG_AS(LOG_ERROR, kStageLogName, L"升级包条目既是文件又是目录 entry=[%s]", file.second.c_str());
            return false;
        }
    }
    return true;
}

// The installation has a folder, neither a file nor a link, wherever the
// package needs a folder that is there already.
bool InstalledFoldersFit(const std::wstring& installDir, const PackagePlan& plan) {
    for (const auto& folder : plan.folders) {
        const DWORD a = AttributesOf(PathJoin(installDir, folder.second));
        if (a == INVALID_FILE_ATTRIBUTES) continue;
        if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
            KELO_LOG_AS(LOG_ERROR, kStageLogName, L"安装目录中已有同名文件或链接 folder=[%s]", folder.second.c_str());
            return false;
        }
    }
    return true;
}

// An installed file that the package replaces is a plain file that the
// switch can rename away; a missing one is fine.
bool InstalledFileReplaceable(const std::wstring& installDir, const std::wstring& rel, HANDLE hStop) {
    const std::wstring path = PathJoin(installDir, rel);
    const DWORD a = AttributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"安装目录中已有同名目录或链接 file=[%s]", rel.c_str());
        return false;
    }
    if (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"安装目录中的文件为只读、隐藏或系统文件 file=[%s] attributes=[0x%x]",
                    rel.c_str(), (unsigned)a);
        return false;
    }
    // The switch renames the file away: that needs delete access, which
    // any program holding it open without sharing deletion denies.
    // A scanner's or an ending program's hold passes: tried again for a
    // moment, and the log names the program that keeps it.
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const AutoCloseHandle probe(
        RetryOpen(kStageLogName, path, DELETE, shareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, hStop));
    if (!probe) {
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"安装目录中的文件无法打开替换 file=[%s] error=[%u]", rel.c_str(),
                    (unsigned)GetLastError());
        return false;
    }
    return true;
}

bool InstalledFilesReplaceable(const std::wstring& installDir, const PackagePlan& plan, HANDLE hStop) {
    for (const auto& file : plan.files)
        if (!InstalledFileReplaceable(installDir, file.second, hStop)) return false;
    return true;
}

// The volume of the "Update" folder holds what staging needs.
bool EnoughFreeSpace(const std::wstring& updateDir, unsigned long long need) {
    ULARGE_INTEGER freeBytes = {};
    if (GetDiskFreeSpaceExW(updateDir.c_str(), &freeBytes, nullptr, nullptr) && freeBytes.QuadPart >= need) return true;
    KELO_LOG_AS(LOG_ERROR, kStageLogName, L"磁盘空间不足 free=[%s] need=[%s]",
                std::to_wstring(freeBytes.QuadPart).c_str(), std::to_wstring(need).c_str());
    return false;
}

}  // namespace

bool CUpdateStage::PlanChecks(const CPackageFile& package, CZipManager& zip) {
    PackagePlan plan;
    // The package against itself, then against the installation.
    if (!ReadEntries(package, zip, &plan) || !NoFileFolderClash(plan)) return false;
    if (!InstalledFoldersFit(m_strInstallDir, plan) || !InstalledFilesReplaceable(m_strInstallDir, plan, m_hStop))
        return false;
    m_files.clear();
    m_folders.clear();
    for (const auto& file : plan.files) m_files.push_back(file.second);
    for (const auto& folder : plan.folders) m_folders.push_back(folder.second);
    // Parents before their children.
    std::stable_sort(m_folders.begin(), m_folders.end(),
                     [](const std::wstring& a, const std::wstring& b) { return Depth(a) < Depth(b); });
    return EnoughFreeSpace(m_strUpdateDir, plan.needBytes);
}

bool CUpdateStage::OpenPackage(CPackageFile& package) const {
    const wchar_t* const func = L"CUpdateStage::OpenPackage";
    // The application may still be closing it, a scanner reading it.
    if (RetryFileCall(
            FileCall::kOpen, func, package.Path(), std::wstring(), m_hStop, [&package] { return package.Open(); },
            [&] { return !CrossesLink(func, package.Path()); }))
        return true;
    const DWORD error = GetLastError();
    // A missing package is told by the checks, as any that cannot be read.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != kErrorLinkOnPath) {
        KELO_LOG(LOG_ERROR, L"升级包被占用或无法打开 strZipFile=[%s] error=[%u]", package.Path().c_str(),
                 (unsigned)error);
    }
    return false;
}

bool CUpdateStage::Stage(const CPackageFile& package) {
    if (HasJournal()) {
        KELO_LOG(LOG_ERROR, L"上次升级的日志仍在，安装目录未恢复 journal=[%s]", m_strJournal.c_str());
        return false;
    }
    RemoveLeftovers(kStageLogName);
    if (!NameRunFolders()) return false;
    // Staged and backed up only where no link leads elsewhere.
    if (CrossesLink(kStageLogName, m_strStagingDir) || CrossesLink(kStageLogName, m_strBackupDir)) return false;
    // One reader through the package's handle for the checks and the unpacking.
    CZipManager zip;
    if (!PlanChecks(package, zip)) return false;
    Reached(Moment::kChecked);
    if (!Unpack(zip)) return false;
    Reached(Moment::kUnpacked);
    return true;
}

namespace {

// Each entry under its normalised name; folder entries that normalise to
// nothing are skipped.
std::wstring CALLBACK StagedName(const ZipEntry& entry, void*) { return NormalizeRelative(entry.szName); }

}  // namespace

bool CUpdateStage::Unpack(CZipManager& zip) {
    if (CrossesLink(kStageLogName, m_strStagingDir)) return false;
    CreateDirectoryW(m_strStagingDir.c_str(), nullptr);
    // The stop is met before each entry, on both of the extraction's threads.
    if (m_pStop)
        zip.SetStopSignal(*m_pStop);
    else
        zip.SetStopEvent(m_hStop);
    int decidedAt = -1;
    if (zip.SetExtractRoot(m_strStagingDir.c_str()) && zip.ExtractEach(StagedName, nullptr, &decidedAt)) return true;
    const DWORD code = GetZipLastResult();
    if (code == UZ_ABORT && StopRequested()) {
        // The next start removes what was staged; the program ends now.
        KELO_LOG_AS(LOG_INFO, kStageLogName, L"解压时收到停止请求 index=[%d]", decidedAt);
        return false;
    }
    if (decidedAt >= 0) {
        ZipEntry entry;
        zip.GetItemInfo(decidedAt, &entry);
        KELO_LOG_AS(LOG_ERROR, kStageLogName, L"解压条目失败 entry=[%s] code=[0x%08x]", entry.szName, (unsigned)code);
    }
    RemoveTree(kStageLogName, m_strStagingDir, nullptr);
    return false;
}

// ------------------------------------------------------------------ journal

bool CUpdateStage::WriteJournal(const std::vector<Step>& steps) {
    std::string text = std::string(kJournalHeader) + "\n";
    text += kJournalStaging + ToUtf8(m_strStagingName) + "\n";
    text += kJournalBackup + ToUtf8(m_strBackupName) + "\n";
    for (const Step& step : steps) {
        const char tag = step.kind == kPlaceFolder ? 'D' : step.kind == kBackup ? 'B' : 'P';
        text += tag;
        text += ' ';
        text += ToUtf8(step.rel);
        text += '\n';
    }
    text += std::string(kJournalBegin) + "\n";
    if (text.size() > kMaxJournalBytes) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    const wchar_t* const func = L"CUpdateStage::Switch";
    bool ok = false;
    {
        // A new file: whatever lies under the journal's name was not written here.
        const AutoCloseHandle journal(RetryOpen(func, m_strJournal, GENERIC_WRITE | WRITE_OWNER, 0, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr,
                                                JournalWayCheck(func)));
        if (!journal) return false;
        // A later start believes the journal only from the administrators.
        const DWORD owned = GiveToAdministrators(journal.Get(), m_strJournal);
        if (owned != ERROR_SUCCESS)
            KELO_LOG_AS(LOG_ERROR, func, L"升级日志的所有者无法设为管理员组 journal=[%s] error=[%u]",
                        m_strJournal.c_str(), static_cast<unsigned>(owned));
        ok = WriteAndFlush(journal.Get(), text);
    }
    if (!ok) RemoveJournal(func);
    return ok;
}

bool CUpdateStage::AppendJournalLine(const std::string& line) {
    const wchar_t* const func = L"CUpdateStage::Switch";
    // Past the last step: a stop request no longer cuts the tries short.
    const AutoCloseHandle journal(RetryOpen(func, m_strJournal, FILE_APPEND_DATA, 0, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr,
                                            JournalWayCheck(func)));
    return journal && WriteAndFlush(journal.Get(), line + "\n");
}

bool CUpdateStage::ReadJournal(std::vector<Step>* steps, bool* begun, bool* done, std::wstring* stagingName,
                               std::wstring* backupName) const {
    steps->clear();
    *begun = *done = false;
    stagingName->clear();
    backupName->clear();
    std::string text;
    return ReadJournalText(&text) && ParseJournal(text, steps, begun, done, stagingName, backupName);
}

bool CUpdateStage::ReadJournalText(std::string* text) const {
    const wchar_t* const func = L"CUpdateStage::Recover";
    const AutoCloseHandle journal(
        RetryOpen(func, m_strJournal, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, nullptr, JournalWayCheck(func)));
    if (!journal) return false;
    // Too long to be ours: not read at all.
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(journal.Get(), &size) || (unsigned long long)size.QuadPart > kMaxJournalBytes) return false;
    char buf[65536];
    DWORD n = 0;
    while (text->size() <= kMaxJournalBytes && ReadFile(journal.Get(), buf, sizeof(buf), &n, nullptr) && n > 0)
        text->append(buf, n);
    return text->size() <= kMaxJournalBytes;  // else it grew while being read
}

bool CUpdateStage::ParseJournal(const std::string& text, std::vector<Step>* steps, bool* begun, bool* done,
                                std::wstring* stagingName, std::wstring* backupName) {
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line cut short was never acted on
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line == kJournalHeaderV1) {
                *stagingName = kStagingFolder;
                *backupName = kBackupFolder;
            } else if (line != kJournalHeader) {
                return false;
            }
            first = false;
        } else if (steps->empty() && !*begun &&
                   (StartsWithTag(line, kJournalStaging) || StartsWithTag(line, kJournalBackup))) {
            // Each name once, before the steps.
            if (!TakeRecordedName(line, kJournalStaging, kStagingFolder, stagingName) &&
                !TakeRecordedName(line, kJournalBackup, kBackupFolder, backupName))
                return false;
        } else if (line == kJournalBegin) {
            *begun = true;
        } else if (line == kJournalDone) {
            *done = true;
        } else if (!*begun && line.size() > 2 && line[1] == ' ' && strchr("DBP", line[0]) != nullptr) {
            const StepKind kind = line[0] == 'D' ? kPlaceFolder : line[0] == 'B' ? kBackup : kPlace;
            const std::wstring rel = FromUtf8(line.substr(2));
            // Only names below the installation are acted on.
            if (!IsPlainRelativePath(rel, kind == kPlaceFolder)) return false;
            steps->push_back(Step{kind, rel});
        } else {
            return false;
        }
    }
    // A journal that names steps names the folders they lead to. Cut short
    // before its header line (a run ended as it created the file), it has
    // none, and nothing was moved on its account either.
    return (steps->empty() && !*begun) || (!stagingName->empty() && !backupName->empty());
}

// ------------------------------------------------------------------ switch

bool CUpdateStage::DoStep(const Step& step) {
    const wchar_t* const func = L"CUpdateStage::Switch";
    switch (step.kind) {
    case kPlaceFolder:
    case kPlace:
        return Move(func, Staged(step.rel), At(step.rel), m_hStop);
    case kBackup:
        return MoveWithParents(func, At(step.rel), m_strBackupDir, step.rel, m_hStop);
    }
    return false;
}

bool CUpdateStage::Undo(const std::vector<Step>& steps, bool allDone) {
    const wchar_t* const func = L"CUpdateStage::Undo";
    bool ok = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Step& step = *it;
        const std::wstring path = At(step.rel);
        bool undone = true;
        switch (step.kind) {
        case kPlace:
            // Done when the staged file has gone into place.
            if (allDone || (!Exists(Staged(step.rel)) && Exists(path)))
                undone = MoveWithParents(func, path, m_strStagingDir, step.rel, nullptr);
            break;
        case kBackup:
            if (allDone || Exists(BackedUp(step.rel))) undone = Move(func, BackedUp(step.rel), path, nullptr);
            break;
        case kPlaceFolder:
            if (allDone || (!Exists(Staged(step.rel)) && IsFolder(path)))
                undone = MoveWithParents(func, path, m_strStagingDir, step.rel, nullptr);
            break;
        }
        if (!undone) {
            KELO_LOG(LOG_ERROR, L"回滚失败 file=[%s] error=[%u]", step.rel.c_str(), (unsigned)GetLastError());
            ok = false;
        }
    }
    return ok;
}

bool CUpdateStage::Switch() {
    const wchar_t* const func = L"CUpdateStage::Switch";
    std::vector<Step> steps;
    // A folder the installation lacks goes into place whole, with all that
    // the package puts below it (m_folders: parents before children).
    std::set<std::wstring> placedWhole;
    auto insidePlaced = [&placedWhole](const std::wstring& rel) {
        for (const std::wstring& parent : ParentsOf(rel))
            if (placedWhole.count(TargetKey(parent))) return true;
        return false;
    };
    for (const std::wstring& folder : m_folders) {
        if (insidePlaced(folder) || IsFolder(At(folder))) continue;
        steps.push_back(Step{kPlaceFolder, folder});
        placedWhole.insert(TargetKey(folder));
    }
    for (const std::wstring& file : m_files) {
        if (insidePlaced(file)) continue;
        if (Exists(At(file))) steps.push_back(Step{kBackup, file});
        steps.push_back(Step{kPlace, file});
    }
    if (CrossesLink(func, m_strBackupDir)) return false;
    CreateDirectoryW(m_strBackupDir.c_str(), nullptr);
    if (!WriteJournal(steps)) {
        KELO_LOG(LOG_ERROR, L"升级日志无法写入 journal=[%s] error=[%u]", m_strJournal.c_str(),
                 (unsigned)GetLastError());
        return false;
    }
    size_t done = 0;
    bool stopped = false;
    for (; done < steps.size(); ++done) {
        if (StopRequested()) {
            stopped = true;
            break;
        }
        if (!DoStep(steps[done])) break;
    }
    if (done == steps.size() && AppendJournalLine(kJournalDone)) return true;

    if (stopped) {
        // Undone at once, so that the installation is whole when the program
        // ends; the next start removes the staging and backup folders.
        KELO_LOG(LOG_INFO, L"替换文件时收到停止请求，回滚 steps=[%d/%d]", (int)done, (int)steps.size());
        if (Undo(std::vector<Step>(steps.begin(), steps.begin() + done), true)) RemoveJournal(func);
        return false;
    }

    const std::wstring failed = done < steps.size() ? steps[done].rel : m_strJournal;
    KELO_LOG(LOG_ERROR, L"替换文件失败，回滚 file=[%s] error=[%u]", failed.c_str(), (unsigned)GetLastError());
    // A rename that failed changed nothing: the steps before it are the ones done.
    if (Undo(std::vector<Step>(steps.begin(), steps.begin() + done), true)) {
        // The journal goes first: with every step undone it must not be
        // replayed against a staging folder that is being removed.
        if (RemoveJournal(func)) RemoveLeftovers(func);
    }
    return false;
}

void CUpdateStage::Finish() {
    const wchar_t* const func = L"CUpdateStage::Finish";
    RemoveLeftovers(func);
    RemoveJournal(func);
}

void CUpdateStage::Discard() {
    if (!HasJournal()) RemoveLeftovers(L"CUpdateStage::Discard");
}

// ------------------------------------------------------------------ recovery

bool CUpdateStage::JournalHeldByAdministrators() const {
    // One that turns up after this look was not judged.
    if (!HasJournal()) return false;
    EntryControl folder, journal;
    return ReadEntryControl(m_strUpdateDir, &folder) && folder.AdministratorsOnly() &&
           ReadEntryControl(m_strJournal, &journal) && journal.AdministratorsOnly();
}

bool CUpdateStage::SetJournalAside(const wchar_t* func) const {
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int counter = 1; counter <= kMaxRunNameCounter; ++counter) {
        std::wstring aside = PathJoin(m_strUpdateDir, kRefusedJournalFile);
        if (counter > 1) aside += FormatW(L"-%d", counter);
        if (GetEntryKind(aside) != EntryKind::Missing) continue;
        if (Move(func, m_strJournal, aside, nullptr)) {
            KELO_LOG_AS(LOG_ERROR, func, L"升级日志不只由管理员掌握，不予执行，已移到一边 journal=[%s] aside=[%s]",
                        m_strJournal.c_str(), aside.c_str());
            return true;
        }
        error = GetLastError();
        break;
    }
    KELO_LOG_AS(LOG_ERROR, func, L"升级日志不只由管理员掌握，不予执行，也无法移到一边 journal=[%s] error=[%u]",
                m_strJournal.c_str(), (unsigned)error);
    return false;
}

bool CUpdateStage::Recover(bool journalTrusted) {
    const wchar_t* const func = L"CUpdateStage::Recover";
    if (!HasJournal()) {
        if (!RunFolders().empty()) {
            KELO_LOG(LOG_INFO, L"删除上次升级残留的暂存目录 folder=[%s]", m_strUpdateDir.c_str());
            RemoveLeftovers(func);
        }
        return true;
    }
    if (!journalTrusted) {
        SetJournalAside(func);
        return false;
    }
    // The journal and the folders it names are the updater's own only while
    // no link on their way leads elsewhere; else nothing is done.
    std::vector<Step> steps;
    bool begun = false, done = false;
    std::wstring stagingName, backupName;
    bool readable = false;
    const bool journalLinked = CrossesLink(func, m_strJournal);
    if (!journalLinked) {
        readable = ReadJournal(&steps, &begun, &done, &stagingName, &backupName);
        if (readable && !stagingName.empty() && !backupName.empty()) SetRunFolders(stagingName, backupName);
    }
    if (journalLinked ||
        (!m_strStagingDir.empty() && (CrossesLink(func, m_strStagingDir) || CrossesLink(func, m_strBackupDir)))) {
        KELO_LOG(LOG_ERROR, L"回滚未完成，保留升级日志 journal=[%s]", m_strJournal.c_str());
        return false;
    }
    if (!readable) {
        // Not a journal this program wrote whole; nothing was moved on its account.
        KELO_LOG(LOG_ERROR, L"升级日志无法读取 journal=[%s]", m_strJournal.c_str());
        if (begun) return false;
        if (RemoveJournal(func)) RemoveLeftovers(func);
        return true;
    }
    if (!begun) {
        KELO_LOG(LOG_INFO, L"上次升级在替换文件前中断，安装未改变 journal=[%s]", m_strJournal.c_str());
        if (RemoveJournal(func)) RemoveLeftovers(func);
        return true;
    }
    if (done) {
        KELO_LOG(LOG_INFO, L"上次升级的文件已全部替换，完成清理 journal=[%s] steps=[%d]", m_strJournal.c_str(),
                 (int)steps.size());
        Finish();
        return true;
    }
    KELO_LOG(LOG_INFO, L"上次升级在替换文件时中断，回滚 journal=[%s] steps=[%d]", m_strJournal.c_str(),
             (int)steps.size());
    // Every path the steps lead to is looked at before the first is undone,
    // and each again as its step is undone.
    if (!StepsClear(func, steps) || !Undo(steps, false)) {
        KELO_LOG(LOG_ERROR, L"回滚未完成，保留升级日志 journal=[%s]", m_strJournal.c_str());
        return false;
    }
    if (RemoveJournal(func)) RemoveLeftovers(func);
    KELO_LOG(LOG_INFO, L"回滚完成，安装恢复为升级前 folder=[%s]", m_strInstallDir.c_str());
    return true;
}
