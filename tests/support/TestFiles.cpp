/*
 * Provides file helpers for the tests: whole-file byte reads and writes, hard-link counts,
 * recursive deletion, and splitting UTF-16 files or text into lines. ArtifactsDir turns the Unix
 * path in KELO_ARTIFACTS into a Windows path. It uses Wine's converter when present and otherwise
 * falls back to drive Z:.
 */
#include "TestFiles.h"

#include <windows.h>

#include <cstring>

#include "Owners.h"

std::string ReadFileBytes(const std::wstring& path, bool* pOpened) {
    // All share modes are allowed so a file another process still holds open can be read.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // pOpened tells a missing file apart from an empty one, since both return an empty string.
    if (pOpened) *pOpened = h != INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string data;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) data.append(buf, got);
    CloseHandle(h);
    return data;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty content skips WriteFile, so written stays 0, which matches the size of 0. The file is
    // still created or truncated to zero.
    const BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

unsigned LinkCount(const std::wstring& path) {
    const AutoCloseHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    // Returns 0 when the file cannot be opened or queried.
    return h && GetFileInformationByHandle(h.Get(), &info) ? info.nNumberOfLinks : 0;
}

void RemoveTree(const std::wstring& path) {
    // An empty path joined with a name is a path at the root of the current
    // drive; under Wine the drive of the test's folder is the Unix root.
    // The walk never starts at a root ("", "\\", "C:", "C:\\").
    if (path.size() <= 3) return;
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &fd));
    if (find) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // A subfolder is emptied and removed by the recursive call before this folder's own
            // RemoveDirectoryW.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // Clearing the attributes lets read-only files and folders be deleted.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find.Get(), &fd));
    }
    find.Reset();  // the folder cannot go while the search holds it
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
}

// The bytes are taken as raw UTF-16 with no byte-order handling, so a byte-order mark stays at the
// start of the first line and an odd final byte is dropped. For "a\r\nb", Drop yields {"a"} and
// Keep yields {"a","b"}.
std::vector<std::wstring> ReadUtf16FileLines(const std::wstring& path, LastLine last) {
    const std::string bytes = ReadFileBytes(path);
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], bytes.data(), text.size() * 2);
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t pos; (pos = text.find(L"\r\n", start)) != std::wstring::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    if (last == LastLine::Keep && start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::wstring> SplitTextLines(const std::wstring& text, LastLine last) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Splits on '\n' and strips one '\r' from each line, so "x\r\ny\n" gives {"x","y"} with either
    // line ending.
    for (size_t pos; (pos = text.find(L'\n', start)) != std::wstring::npos; start = pos + 1) {
        std::wstring line = text.substr(start, pos - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
    }
    if (last == LastLine::Keep && start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::wstring ArtifactsDir() {
    char unixPath[1024] = {};
    // Returns an empty path when KELO_ARTIFACTS is not set.
    if (GetEnvironmentVariableA("KELO_ARTIFACTS", unixPath, sizeof(unixPath)) == 0) return std::wstring();
    typedef LPWSTR(CDECL * DosNameFn)(LPCSTR);
    DosNameFn toDos = reinterpret_cast<DosNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos && unixPath[0] == '/') {
        if (LPWSTR p = toDos(unixPath)) {
            std::wstring s(p);
            HeapFree(GetProcessHeap(), 0, p);
            return s;
        }
    }
    // Without Wine's conversion: a Unix path is reached through drive Z:.
    std::wstring s;
    // The fallback turns slashes into backslashes and prefixes "Z:", so "/tmp/a" becomes
    // "Z:\tmp\a".
    for (const char* p = unixPath; *p; ++p) s += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
    if (!s.empty() && s[0] == L'\\') s = L"Z:" + s;
    return s;
}
