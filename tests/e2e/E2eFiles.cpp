/*
 * Gives the end-to-end tests their plain helpers: paths next to the test program and under the
 * temporary folder, checks and copies of files and folder trees, searches for log files, text read
 * and converted between UTF-16 and code pages, a message pump that waits, and a step printer. It
 * also finds the delivered setup and starter and builds the programs' window titles from the
 * product's names. The functions keep no state of their own. Each call reads the file system, the
 * environment or the clock afresh, so tests may call them in any order.
 */
#include "E2eFiles.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "Owners.h"
#include "Product.h"

namespace e2e {

namespace {

// Joins with one backslash and no check: a trailing backslash in a gives a double one, and an
// empty a gives a path at the drive's root.
std::wstring Join(const std::wstring& a, const std::wstring& b) { return a + L"\\" + b; }

}  // namespace

// ---------------------------------------------------------------- files, text

std::wstring ModuleDir() {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path);
    // Drops the file name from the program's own path, e.g. C:\t\e2e.exe gives C:\t.
    return s.substr(0, s.rfind(L'\\'));
}

bool FileExists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    // A folder at the path is not a file, and a missing path is neither; DirExists is the mirror
    // of this test.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirExists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    // An empty path (say, of an installation that did not happen) joined with
    // a name is a path at the root of the current drive, under Wine the Unix
    // root. The walk never starts at a root ("", "\\", "C:", "C:\\").
    if (from.size() <= 3 || to.empty()) return false;
    // The result is not checked. A folder that already exists is fine, and one that cannot be made
    // shows up below as failed copies.
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW(Join(from, L"*").c_str(), &fd));
    if (!find) return false;
    bool ok = true;
    // ok is cleared by any failed entry and never set back. The call or copy comes before && ok,
    // so every entry is still tried after a failure.
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        // A linked folder is not followed: it may lead back up the tree.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            ok = false;
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(Join(from, name), Join(to, name)) && ok;
        else
            ok = CopyFileW(Join(from, name).c_str(), Join(to, name).c_str(), FALSE) && ok;
    } while (FindNextFileW(find.Get(), &fd));
    // True only when every entry below was copied; a linked folder anywhere counts as a failure.
    return ok;
}

bool MakeDirs(const std::wstring& path) {
    // Its own result is ignored because an existing folder is also a success; the check after it
    // decides.
    SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return DirExists(path);
}

// TempRoot has no trailing backslash, so one is added here.
std::wstring LogFolder() { return TempRoot() + L"\\" + Product::kLogFolderName; }

std::wstring LogPath(const wchar_t* logName) { return Join(LogFolder(), logName); }

std::wstring NewTempDir(const std::wstring& prefix) {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    // Counts n up from 0 until a name is free, so a folder left by an earlier run with the same
    // process id is skipped, not reused.
    for (int i = 0;; ++i) {
        wchar_t name[64];
        swprintf_s(name, 64, L"%ls%lu_%d", prefix.c_str(), GetCurrentProcessId(), i);
        const std::wstring dir = std::wstring(temp) + name;
        if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
        // Any error other than the name being taken, such as a missing temporary folder, gives an
        // empty path instead of looping on.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
    }
}

std::vector<std::wstring> FilesEndingWith(const std::wstring& dir, const std::wstring& suffix) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW(Join(dir, L"*").c_str(), &fd));
    if (!find) return out;
    do {
        const std::wstring name = fd.cFileName;
        // Folders are skipped even when their names match.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Both sides are lowercased, so "Setup.LOG" matches ".log"; a suffix longer than the name
        // never matches.
        if (name.size() >= suffix.size() && Lower(name.substr(name.size() - suffix.size())) == Lower(suffix))
            out.push_back(name);
    } while (FindNextFileW(find.Get(), &fd));
    // Ordinal order of the wide characters, so capitals sort before small letters.
    std::sort(out.begin(), out.end());
    return out;
}

static void CollectLogs(const std::wstring& dir, std::vector<FileStamp>& out, int depth) {
    // Levels deeper than 24 are not searched, and nothing in the result says so.
    if (depth > 24) return;
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW(Join(dir, L"*").c_str(), &fd));
    if (!find) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // links out of the prefix
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CollectLogs(Join(dir, name), out, depth + 1);
        } else if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".log") == 0) {
            // Only names longer than four characters that end in .log, in any case, are taken, so
            // a file named just ".log" is not. The stamp is the 64-bit FILETIME count, so a later
            // write gives a larger number and an equal stamp means the file was not rewritten.
            ULARGE_INTEGER t;
            t.LowPart = fd.ftLastWriteTime.dwLowDateTime;
            t.HighPart = fd.ftLastWriteTime.dwHighDateTime;
            out.push_back(FileStamp{Join(dir, name), t.QuadPart});
        }
    } while (FindNextFileW(find.Get(), &fd));
}

// Not sorted: entries come in the order the file system lists them.
std::vector<FileStamp> FindLogFiles(const std::wstring& root) {
    std::vector<FileStamp> out;
    CollectLogs(root, out, 0);
    return out;
}

std::vector<std::wstring> ReadUtf16Lines(const std::wstring& path) { return ReadUtf16FileLines(path, LastLine::Keep); }

std::vector<std::wstring> ReadAnsiLines(const std::wstring& path) {
    // The whole file is converted from code page 936 first and only then split into lines.
    return SplitTextLines(FromGbk(ReadFileBytes(path)), LastLine::Keep);
}

std::wstring FromCodePage(const std::string& bytes, UINT codePage) {
    // Empty input returns at once, since the measuring call cannot work on a zero length.
    if (bytes.empty()) return std::wstring();
    // The first call only measures the wide length; the second fills a string of exactly that
    // size.
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

std::string ToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return std::string();
    // The same two passes as FromCodePage, in the other direction.
    const int n =
        WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string ToGbk(const std::wstring& text) { return ToCodePage(text, 936); }

std::wstring FromGbk(const std::string& bytes) { return FromCodePage(bytes, 936); }

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

void PumpFor(DWORD ms) {
    // GetTickCount wraps, but the unsigned subtraction below still gives the right elapsed time
    // across the wrap.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) return;
        // Sleeps until a message arrives or the rest of the time is up, then pumps again. With ms
        // 0 the queue is emptied once and the call returns.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

void Step(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Text past 1023 characters is cut, and vsnprintf keeps the terminating zero.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    SYSTEMTIME t;
    GetLocalTime(&t);
    printf("[%02d:%02d:%02d] %s\n", t.wHour, t.wMinute, t.wSecond, line);
    // Flushed at once so the steps show while a test is waiting, not only when the program ends.
    fflush(stdout);
}

// ---------------------------------------------------------------- the suite

std::wstring DeliveryDir() {
    wchar_t buf[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"KELO_SETUP_DELIVERY", buf, MAX_PATH);
    // n is 0 when the variable is unset or empty, and MAX_PATH or more when it did not fit. Both
    // cases fall back to the folder beside the build.
    if (n > 0 && n < MAX_PATH) return buf;
    return ModuleDir() + L"\\..\\delivery\\KeloPdfReaderSetup";
}

std::wstring DeliveredStarter() {
    const std::wstring dir = DeliveryDir() + L"\\..";
    WIN32_FIND_DATAW fd;
    // Only the first match is taken. With several starters, which one comes back depends on the
    // file system's order.
    HANDLE h = FindFirstFileW((dir + L"\\KeloPdfReader_*.exe").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    FindClose(h);
    return dir + L"\\" + fd.cFileName;
}

std::vector<std::wstring> StarterUnpackFolders() {
    wchar_t dir[MAX_PATH] = L"";
    GetSystemWindowsDirectoryW(dir, MAX_PATH);
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((std::wstring(dir) + L"\\Temp\\KeloSetup-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return found;
    // Names only, not full paths, and files that fit the pattern count as well as folders.
    do found.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

// Each title is the default display name followed by that program's suffix, with nothing between.
std::wstring SetupTitle() { return std::wstring(Product::kDefaultAppName) + Product::kSetupTitleSuffix; }
std::wstring UninstTitle() { return std::wstring(Product::kDefaultAppName) + Product::kUninstTitleSuffix; }
std::wstring UpdateTitle() { return std::wstring(Product::kDefaultAppName) + Product::kUpdateTitleSuffix; }

}  // namespace e2e
