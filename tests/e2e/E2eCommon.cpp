/*
 * Shared helpers for end-to-end tests that drive real programs on a Windows desktop. They wait on
 * conditions, walk and copy folders, decode GBK and other code-page text, and read and write HKLM
 * keys through one registry view. They also start, find and kill processes, find windows by class,
 * title or owning process, and feed them input either by posting messages or through SendInput
 * after bringing the window to the foreground. Screenshots are grabbed from the screen and written
 * as PNG files by a small encoder built on zlib. The suite's delivery folder and window titles are
 * built from the environment and the product constants.
 */
#include "E2eCommon.h"

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "Owners.h"
#include "Product.h"

namespace e2e {

namespace {

// Plain concatenation with one backslash and no normalising, e.g. Join(L"C:\\a", L"*") gives
// L"C:\\a\\*", the search pattern the folder walks below use.
std::wstring Join(const std::wstring& a, const std::wstring& b) { return a + L"\\" + b; }

}  // namespace

// ---------------------------------------------------------------- waiting, files, text

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs) {
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout; GetTickCount64 does not wrap, unlike GetTickCount.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(stepMs);
    }
}

std::wstring ModuleDir() {
    wchar_t path[MAX_PATH] = L"";
    // Passing nullptr names the running test executable, so the result is the folder the test
    // binary sits in.
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path);
    return s.substr(0, s.rfind(L'\\'));
}

bool FileExists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    // Missing paths and paths that cannot be queried both give INVALID_FILE_ATTRIBUTES, so they
    // count as absent here and in DirExists.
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
    // Creating a destination that already exists fails harmlessly, so copying into an existing
    // folder merges into it.
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW(Join(from, L"*").c_str(), &fd));
    if (!find) return false;
    // A failure does not stop the walk: everything copyable is still copied and the result is
    // false if any entry failed, a skipped link included.
    bool ok = true;
    do {
        const std::wstring name = fd.cFileName;
        // The recursive call and CopyFileW sit on the left of "&& ok" so they still run after an
        // earlier failure has made ok false.
        if (name == L"." || name == L"..") continue;
        // A linked folder is not followed: it may lead back up the tree.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            ok = false;
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(Join(from, name), Join(to, name)) && ok;
        else
            ok = CopyFileW(Join(from, name).c_str(), Join(to, name).c_str(), FALSE) && ok;
    } while (FindNextFileW(find.Get(), &fd));
    return ok;
}

bool MakeDirs(const std::wstring& path) {
    // The return value is ignored because an already existing folder reports an error; the check
    // that the folder is there afterwards decides the result.
    SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return DirExists(path);
}

std::wstring NewTempDir(const std::wstring& prefix) {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    for (int i = 0;; ++i) {
        wchar_t name[64];
        // Names run prefix, process id, underscore, counter; with prefix "pfx" and pid 1234 the
        // first try is "pfx1234_0", then "pfx1234_1" if that one exists.
        swprintf_s(name, 64, L"%ls%lu_%d", prefix.c_str(), GetCurrentProcessId(), i);
        const std::wstring dir = std::wstring(temp) + name;
        if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
        // Only a name clash moves on to the next counter; any other failure ends the search with
        // an empty path.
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
        // Folders, "." and ".." among them, are skipped, and only bare file names are returned,
        // sorted, not full paths.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Both sides are lowered, so the suffix matches regardless of case, e.g. "Setup.LOG" ends
        // with ".log".
        if (name.size() >= suffix.size() && Lower(name.substr(name.size() - suffix.size())) == Lower(suffix))
            out.push_back(name);
    } while (FindNextFileW(find.Get(), &fd));
    std::sort(out.begin(), out.end());
    return out;
}

static void CollectLogs(const std::wstring& dir, std::vector<FileStamp>& out, int depth) {
    // Twenty-four levels bound the recursion in a deep or self-similar tree.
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
            ULARGE_INTEGER t;
            t.LowPart = fd.ftLastWriteTime.dwLowDateTime;
            t.HighPart = fd.ftLastWriteTime.dwHighDateTime;
            // The stamp is the last-write FILETIME joined into one 64-bit count of 100-nanosecond
            // ticks, so stamps compare as plain integers.
            out.push_back(FileStamp{Join(dir, name), t.QuadPart});
        }
    } while (FindNextFileW(find.Get(), &fd));
}

std::vector<FileStamp> FindLogFiles(const std::wstring& root) {
    std::vector<FileStamp> out;
    CollectLogs(root, out, 0);
    return out;
}

std::vector<std::wstring> ReadUtf16Lines(const std::wstring& path) {
    return ReadUtf16FileLines(path, LastLine::Keep);
}

std::vector<std::wstring> ReadAnsiLines(const std::wstring& path) {
    // Lines of an ANSI file are decoded as GBK, code page 936, not with the machine's current code
    // page.
    return SplitTextLines(FromGbk(ReadFileBytes(path)), LastLine::Keep);
}

std::wstring FromCodePage(const std::string& bytes, UINT codePage) {
    if (bytes.empty()) return std::wstring();
    // The first call only measures the output in UTF-16 units; the second fills a string of
    // exactly that size.
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

std::string ToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return std::string();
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

// ---------------------------------------------------------------- registry

namespace {
// The default view of a process of this build's bitness, as the programs
// open their keys: for the i686 build on 64-bit Windows that is the 32-bit
// view (WOW6432Node); the x86_64 test build sees the native one.
const REGSAM kView = 0;
}  // namespace

std::wstring ReadHklm(const wchar_t* subKey, const wchar_t* value) {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | kView, key.Receive()) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t buf[1024] = L"";
    // One wchar_t is held back so the zeroed buffer still ends in a terminator when the stored
    // value carries none.
    DWORD cb = sizeof(buf) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    // Values of any other type, REG_EXPAND_SZ included, read as empty, the same as a missing key
    // or value.
    if (r != ERROR_SUCCESS || type != REG_SZ) return std::wstring();
    return buf;
}

bool HklmKeyExists(const wchar_t* subKey) {
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | kView, key.Receive()) == ERROR_SUCCESS;
}

bool WriteHklm(const wchar_t* subKey, const wchar_t* value, const std::wstring& text) {
    ScopedRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE | kView, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(key.Get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    return r == ERROR_SUCCESS;
}

void DeleteHklmTree(const wchar_t* subKey) {
    {
        ScopedRegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS | kView, key.Receive()) != ERROR_SUCCESS)
            return;
        for (;;) {
            wchar_t name[256];
            DWORD n = 256;
            // Index 0 is read each time because the child found there is deleted by the recursive
            // call, so the next child takes its place; the loop stops when enumeration fails,
            // normally when no subkeys remain.
            if (RegEnumKeyExW(key.Get(), 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            DeleteHklmTree((std::wstring(subKey) + L"\\" + name).c_str());
        }
    }
    // Deleting with the same view flag as the opens reaches the key the walk emptied.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subKey, kView, 0);
}

// ---------------------------------------------------------------- processes

Process::~Process() { Close(); }

// The moved-from object is left without a handle, so its destructor closes nothing.
Process::Process(Process&& other) noexcept : m_h(other.m_h), m_pid(other.m_pid) {
    other.m_h = nullptr;
    other.m_pid = 0;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The handle this object held is closed before it takes the other's.
        Close();
        m_h = other.m_h;
        m_pid = other.m_pid;
        other.m_h = nullptr;
        other.m_pid = 0;
    }
    return *this;
}

bool Process::Start(const std::wstring& exe, const std::wstring& args, const std::wstring& dir) {
    Close();
    // The executable is quoted so a path with spaces stays one argument; the arguments follow as
    // they are.
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!args.empty()) cmd += L" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer rather
    // than a const pointer.
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        if (GetLastError() != 740) return false;  // ERROR_ELEVATION_REQUIRED
        return StartElevated(exe, args, dir);
    }
    // Only the process handle is kept; the thread handle is not needed for waiting or killing.
    CloseHandle(pi.hThread);
    m_h = pi.hProcess;
    m_pid = pi.dwProcessId;
    return true;
}

bool Process::StartElevated(const std::wstring& exe, const std::wstring& args, const std::wstring& dir) {
    Close();
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof(sei);
    // NOCLOSEPROCESS returns the new process handle, NOASYNC lets the launch finish before the
    // call returns, and FLAG_NO_UI keeps error dialogs from blocking the test.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    // The "runas" verb asks for the elevated start that CreateProcessW refused.
    sei.lpVerb = L"runas";
    sei.lpFile = exe.c_str();
    sei.lpParameters = args.empty() ? nullptr : args.c_str();
    sei.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei) || !sei.hProcess) return false;
    m_h = sei.hProcess;
    m_pid = GetProcessId(sei.hProcess);
    return true;
}

// A zero-millisecond wait polls the handle: a timeout means the process has not exited yet.
bool Process::IsRunning() const { return m_h && WaitForSingleObject(m_h, 0) == WAIT_TIMEOUT; }

DWORD Process::WaitExit(DWORD timeoutMs) {
    // STILL_ACTIVE is returned both without a handle and when the wait timed out, so callers test
    // for it to see that no exit was observed.
    if (!m_h || WaitForSingleObject(m_h, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_h, &code);
    return code;
}

void Process::Kill() {
    if (IsRunning()) {
        TerminateProcess(m_h, 1);
        // The wait lets the termination complete before the caller goes on, e.g. to delete the
        // program's files.
        WaitForSingleObject(m_h, 10000);
    }
}

void Process::Close() {
    if (m_h) CloseHandle(m_h);
    m_h = nullptr;
    m_pid = 0;
}

std::vector<DWORD> ProcessIds(const wchar_t* exeName) {
    std::vector<DWORD> ids;
    const AutoCloseHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return ids;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    // Only the image file name is compared, ignoring case, so processes with the same name from
    // any folder are all listed.
    for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe))
        if (_wcsicmp(pe.szExeFile, exeName) == 0) ids.push_back(pe.th32ProcessID);
    return ids;
}

bool IsProcessRunning(const wchar_t* exeName) { return !ProcessIds(exeName).empty(); }

std::wstring ProcessImagePath(DWORD pid) {
    const AutoCloseHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::wstring();
    wchar_t path[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process.Get(), 0, path, &size);
    return ok ? std::wstring(path) : std::wstring();
}

void KillAll(const wchar_t* exeName) {
    for (DWORD pid : ProcessIds(exeName)) {
        // SYNCHRONIZE is requested so the wait on the handle after the termination is allowed.
        const AutoCloseHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!process) continue;
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 10000);
    }
}

// ---------------------------------------------------------------- windows and input

namespace {

// Search filters for the top-level window search: a null class or title or a zero pid is not
// checked, and found holds the first match.
struct TopSearch {
    const wchar_t* cls;
    const wchar_t* title;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindTopProc(HWND hWnd, LPARAM lParam) {
    TopSearch* s = reinterpret_cast<TopSearch*>(lParam);
    if (s->cls) {
        wchar_t cls[256] = L"";
        GetClassNameW(hWnd, cls, 256);
        if (wcscmp(cls, s->cls) != 0) return TRUE;
    }
    // WindowPid and WindowTitle are read without sending messages, so a hung window does not stall
    // the enumeration.
    if (s->pid && WindowPid(hWnd) != s->pid) return TRUE;
    if (s->title && WindowTitle(hWnd) != s->title) return TRUE;
    s->found = hWnd;
    // Returning FALSE stops EnumWindows at the first window that passes every filter.
    return FALSE;
}

BOOL CALLBACK CollectChildProc(HWND hWnd, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hWnd);
    return TRUE;
}

struct ChildSearch {
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK FindChildProc(HWND hWnd, LPARAM lParam) {
    ChildSearch* s = reinterpret_cast<ChildSearch*>(lParam);
    wchar_t cls[256] = L"";
    GetClassNameW(hWnd, cls, 256);
    // The given class only has to be a prefix, ignoring case, so "richedit" also matches a class
    // such as "RichEdit20W".
    if (_wcsnicmp(cls, s->cls, wcslen(s->cls)) != 0) return TRUE;
    s->found = hWnd;
    return FALSE;
}

}  // namespace

HWND FindTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid) {
    TopSearch s = {cls, title, pid, nullptr};
    EnumWindows(FindTopProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND WaitForTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs) {
    HWND h = nullptr;
    // The window found by the last poll is kept in h, so the caller receives the handle rather
    // than just a flag; on timeout h is null.
    WaitFor([&] { return (h = FindTopWindow(cls, title, pid)) != nullptr; }, timeoutMs, stepMs);
    return h;
}

HWND WaitForVisibleWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs) {
    HWND h = nullptr;
    WaitFor([&] { return (h = FindTopWindow(cls, title, pid)) != nullptr && IsWindowVisible(h); }, timeoutMs,
            stepMs);
    return h;
}

DWORD WindowPid(HWND hWnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    return pid;
}

std::wstring WindowTitle(HWND hWnd) {
    // The stored caption, read without sending the window a message: a busy
    // or hung window (the tests' own stand-in of a hung first copy among
    // them) must not stall a search over all windows.
    wchar_t title[512] = L"";
    // At most 511 characters are kept; longer captions are cut off.
    InternalGetWindowText(hWnd, title, 512);
    return title;
}

std::wstring WindowText(HWND hWnd) {
    wchar_t buf[1024] = L"";
    // WM_GETTEXT with a time limit: a hung window must not hang the test.
    DWORD_PTR n = 0;
    // SMTO_ABORTIFHUNG returns at once for a window the system already considers hung; otherwise
    // the wait is limited to five seconds.
    if (!SendMessageTimeoutW(hWnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n))
        return std::wstring();
    // n is the count of characters copied, so the string is built from the buffer with that exact
    // length.
    return std::wstring(buf, static_cast<size_t>(n));
}

SIZE ClientSize(HWND hWnd) {
    RECT rc = {};
    GetClientRect(hWnd, &rc);
    // Client coordinates start at zero, so right and bottom alone would already give the size.
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

std::vector<HWND> ChildWindows(HWND hWnd) {
    std::vector<HWND> children;
    // EnumChildWindows also visits children of children, so all descendants are listed.
    EnumChildWindows(hWnd, CollectChildProc, reinterpret_cast<LPARAM>(&children));
    return children;
}

HWND FindChild(HWND hParent, const wchar_t* cls) {
    ChildSearch s = {cls, nullptr};
    EnumChildWindows(hParent, FindChildProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool IsAbove(HWND a, HWND b) {
    // The walk runs from the topmost window down the z-order; whichever of the two is met first is
    // the higher, and false is returned if neither is met.
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == a) return true;
        if (h == b) return false;
    }
    return false;
}

UINT ScreenDpi() {
    HDC hdc = GetDC(nullptr);
    const int dpi = hdc ? GetDeviceCaps(hdc, LOGPIXELSX) : 96;
    if (hdc) ReleaseDC(nullptr, hdc);
    // 96 dots per inch, the unscaled default, is used when no screen DC is available or it reports
    // no value.
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

POINT AtScreenDpi(POINT pt) {
    const int dpi = static_cast<int>(ScreenDpi());
    // Layout points taken at 96 dpi are scaled to the screen: at 144 dpi (150%) the point (100,
    // 40) becomes (150, 60).
    return POINT{MulDiv(pt.x, dpi, 96), MulDiv(pt.y, dpi, 96)};
}

void PostClick(HWND hWnd, POINT pt, DWORD afterMs) {
    // The point is in client coordinates of hWnd, x in the low word and y in the high word.
    const LPARAM lp = MAKELPARAM(pt.x, pt.y);
    PostMessageW(hWnd, WM_MOUSEMOVE, 0, lp);
    PostMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(hWnd, WM_LBUTTONUP, 0, lp);
    // The messages are only queued; the wait gives the target time to handle them.
    if (afterMs) Sleep(afterMs);
}

void TypeText(HWND hEdit, const std::wstring& text, DWORD unitMs, DWORD afterMs) {
    for (wchar_t c : text) {
        if (c == L'\r') {
            // The Enter key itself: the program's message loop makes the
            // character of it, and the rich edit breaks the line on the key.
            PostKey(hEdit, VK_RETURN);
        } else {
            // The lParam of 1 is a repeat count of one, with scan code and flags left at zero.
            PostMessageW(hEdit, WM_CHAR, c, 1);
        }
        if (unitMs) Sleep(unitMs);
    }
    if (afterMs) Sleep(afterMs);
}

void TypeInto(HWND hEdit, const std::wstring& text) {
    // The select-all is posted to the same queue before the characters, so it is handled first and
    // the typed text replaces the old contents.
    PostMessageW(hEdit, EM_SETSEL, 0, -1);
    TypeText(hEdit, text, 0, 0);
}

void PostKey(HWND hWnd, UINT vk) {
    // The scan code belongs in bits 16 to 23 of lParam, with the repeat count of one in the low
    // bits.
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(hWnd, WM_KEYDOWN, vk, scan | 1);
    // For the key-up, bit 30 marks the key as previously down and bit 31 marks the release.
    PostMessageW(hWnd, WM_KEYUP, vk, scan | 1 | (1u << 30) | (1u << 31));
}

namespace {

bool BringToFront(HWND hWnd) {
    if (GetForegroundWindow() == hWnd) return true;
    SetForegroundWindow(hWnd);
    // SendInput delivers to whatever window has the focus, so the typing helpers give up when the
    // window does not reach the foreground within five seconds.
    return WaitFor([&] { return GetForegroundWindow() == hWnd; }, 5000, 20);
}

}  // namespace

bool TypeKey(HWND hWnd, UINT vk, bool shift, DWORD afterMs) {
    if (!BringToFront(hWnd)) return false;
    // Four entries cover the longest case: Shift down, key down, key up, Shift up.
    INPUT in[4] = {};
    UINT n = 0;
    auto key = [&](UINT k, bool up) {
        in[n].type = INPUT_KEYBOARD;
        in[n].ki.wVk = static_cast<WORD>(k);
        in[n].ki.wScan = static_cast<WORD>(MapVirtualKeyW(k, MAPVK_VK_TO_VSC));
        in[n].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        ++n;
    };
    if (shift) key(VK_SHIFT, false);
    key(vk, false);
    key(vk, true);
    if (shift) key(VK_SHIFT, true);
    // Input counts as sent only when SendInput reports every event inserted.
    const bool sent = SendInput(n, in, sizeof(INPUT)) == n;
    if (afterMs) Sleep(afterMs);
    return sent;
}

bool TypeChars(HWND hWnd, const std::wstring& text, DWORD afterMs) {
    if (!BringToFront(hWnd)) return false;
    for (wchar_t c : text) {
        INPUT in[2] = {};
        for (int i = 0; i < 2; ++i) {
            in[i].type = INPUT_KEYBOARD;
            // With KEYEVENTF_UNICODE the UTF-16 unit travels in wScan and wVk stays zero, so no
            // keyboard layout is involved.
            in[i].ki.wScan = c;
            in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
        }
        if (SendInput(2, in, sizeof(INPUT)) != 2) return false;
        // A short pause after each character keeps the target's queue from filling up.
        Sleep(2);
    }
    if (afterMs) Sleep(afterMs);
    return true;
}

void PostAltF4(HWND hWnd) {
    const UINT scan = MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC);
    // Repeat count 1, the F4 scan code in bits 16 to 23, and bit 29 set so the message reads as
    // Alt+F4.
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16) | (1 << 29);  // context code: Alt is down
    PostMessageW(hWnd, WM_SYSKEYDOWN, VK_F4, down);
    // The key-up adds the previous-state and transition bits, as a real release would.
    PostMessageW(hWnd, WM_SYSKEYUP, VK_F4, down | (1u << 30) | (1u << 31));
}

void PostSysClose(HWND hWnd) {
    PostMessageW(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The 300-millisecond pause gives the window time to act on the close before the test checks
    // it.
    Sleep(300);
}

// ---------------------------------------------------------------- pictures

std::vector<DWORD> GrabScreen(const RECT& rc) {
    // A negative height below makes a top-down DIB, so rows come out in screen order from the top
    // and pixel (x, y) sits at index y * w + x.
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    std::vector<DWORD> px;
    if (w <= 0 || h <= 0) return px;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        // CAPTUREBLT also copies layered windows drawn over the area.
        BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY | CAPTUREBLT);
        // GdiFlush makes sure the blit has finished writing the section's bits before they are
        // read.
        GdiFlush();
        px.assign(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + static_cast<size_t>(w) * h);
        // Only the 0x00RRGGBB colour is kept; the top byte is cleared so pixels compare by colour
        // alone.
        for (DWORD& p : px) p &= 0x00FFFFFF;
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return px;
}

namespace {

void PutBigEndian(std::string& out, uint32_t v) {
    // PNG stores its lengths and CRCs as big-endian 32-bit numbers, most significant byte first.
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    // The CRC covers the four type bytes and the data but not the length, as the PNG format
    // requires.
    PutBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

// A PNG written here with zlib rather than through the imaging component:
// no COM in the test, and nothing loaded from a folder a test plants DLLs in.
std::string EncodePng(const std::vector<DWORD>& px, int w, int h) {
    // Each row is a filter-type byte of 0, no filtering, followed by three bytes per pixel; w = 2,
    // h = 2 gives 2 * (1 + 6) = 14 bytes.
    std::string raw;
    raw.reserve(static_cast<size_t>(h) * (1 + 3 * w));
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            const DWORD p = px[static_cast<size_t>(y) * w + x];
            // A pixel 0x00112233 is written as red 0x11, green 0x22, blue 0x33.
            raw += static_cast<char>((p >> 16) & 0xFF);
            raw += static_cast<char>((p >> 8) & 0xFF);
            raw += static_cast<char>(p & 0xFF);
        }
    }
    // compressBound gives room for the worst case; zlen is then cut to the size compress2 actually
    // wrote.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::string z(zlen, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    z.resize(zlen);
    std::string ihdr;
    PutBigEndian(ihdr, static_cast<uint32_t>(w));
    PutBigEndian(ihdr, static_cast<uint32_t>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
    // The eight-byte PNG signature that every PNG file begins with.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", std::string());
    return png;
}

void SetTopmost(HWND hWnd, bool bTopmost) {
    // The NO flags keep position, size and activation unchanged; only the z-order band changes.
    SetWindowPos(hWnd, bTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace

bool SaveScreenshot(HWND hWnd, const std::wstring& name, int margin, DWORD settleMs, Raise raise) {
    const std::wstring dir = ArtifactsDir();
    // Without an artifacts folder or a live window nothing is written and false is returned.
    if (dir.empty() || !IsWindow(hWnd)) return false;
    if (raise == Raise::OnTop) SetTopmost(hWnd, true);
    // Let the window finish painting what the last input changed.
    PumpFor(settleMs);
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    // The margin widens the captured area by that many pixels on each side, so the frame and
    // shadow can be seen.
    InflateRect(&rc, margin, margin);
    const std::vector<DWORD> px = GrabScreen(rc);
    // The topmost state is dropped right after the grab so later input and z-order checks see the
    // window as before.
    if (raise == Raise::OnTop) SetTopmost(hWnd, false);
    if (px.empty()) return false;
    // The file is named after name with ".png" added, in the artifacts folder; the width and
    // height come from the same inflated rectangle that was grabbed.
    return WriteFileBytes(Join(dir, name + L".png"), EncodePng(px, rc.right - rc.left, rc.bottom - rc.top));
}

std::vector<DWORD> CapturePixels(HWND hWnd) {
    // Other test programs may show their windows on the same screen.
    SetTopmost(hWnd, true);
    // The pause gives the raised window time to repaint before its area is read off the screen.
    PumpFor(300);
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    std::vector<DWORD> px = GrabScreen(rc);
    SetTopmost(hWnd, false);
    return px;
}

HWND MakeBackdrop(HWND hAbove, int margin) {
    RECT rc = {};
    GetWindowRect(hAbove, &rc);
    InflateRect(&rc, margin, margin);
    // The black, non-activating tool window sits topmost behind hAbove and covers the margin
    // around it, so whatever the other window leaves uncovered shows as black rather than as other
    // desktop content.
    HWND h = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"",
                             WS_POPUP | WS_VISIBLE | SS_BLACKRECT, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Setting hAbove topmost after the backdrop was created puts it at the top of the topmost
    // band, in front of the backdrop.
    SetTopmost(hAbove, true);
    // Pumping lets this thread's backdrop window paint before anything is captured.
    PumpFor(300);
    return h;
}

void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The unsigned subtraction still gives the right elapsed time when GetTickCount wraps
        // around.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) return;
        // Sleeps until new input arrives for this thread or the remaining time runs out, so
        // messages are handled as they come rather than on a fixed tick.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

void Step(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Messages longer than 1023 characters are cut off; vsnprintf always ends the buffer with a
    // terminator.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    SYSTEMTIME t;
    GetLocalTime(&t);
    printf("[%02d:%02d:%02d] %s\n", t.wHour, t.wMinute, t.wSecond, line);
    // Flushing makes each step show up at once even when stdout goes to a pipe or file.
    fflush(stdout);
}

// ---------------------------------------------------------------- the suite

std::wstring DeliveryDir() {
    wchar_t buf[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"KELO_SETUP_DELIVERY", buf, MAX_PATH);
    // A return of MAX_PATH or more is the size the value would need, so a value too long for the
    // buffer, like an unset variable, falls back to the folder beside the test binary.
    if (n > 0 && n < MAX_PATH) return buf;
    return ModuleDir() + L"\\..\\delivery\\KeloPdfReaderSetup";
}

// Each title is the default application name followed by that program's suffix from Product.
std::wstring SetupTitle() { return std::wstring(Product::kDefaultAppName) + Product::kSetupTitleSuffix; }
std::wstring UninstTitle() { return std::wstring(Product::kDefaultAppName) + Product::kUninstTitleSuffix; }
std::wstring UpdateTitle() { return std::wstring(Product::kDefaultAppName) + Product::kUpdateTitleSuffix; }

}  // namespace e2e
