// Small file-system helpers for the extraction and update tests.
#pragma once

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"

namespace ziptest {

inline std::wstring ExeDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

// Archives written at build time by tests/zip/make_fixtures.py.
inline std::wstring Fixture(const std::wstring& name) { return ExeDir() + L"\\zip_fixtures\\" + name; }

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A file's bytes, or "<missing>" when it cannot be opened.
inline std::string ReadAll(const std::wstring& path) {
    bool bOpened = false;
    std::string data = ReadFileBytes(path, &bOpened);
    return bOpened ? data : std::string("<missing>");
}

inline bool WriteAll(const std::wstring& path, const void* data, size_t size) {
    return WriteFileBytes(path, std::string(static_cast<const char*>(data), size));
}

inline bool WriteAll(const std::wstring& path, const std::string& text) { return WriteFileBytes(path, text); }

// Every file and folder below root, relative, backslashes, folders with a
// trailing backslash; sorted.
inline void ListTreeInto(const std::wstring& root, const std::wstring& rel, std::vector<std::wstring>* out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + L"\\" + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out->push_back(rel + name + L"\\");
            ListTreeInto(root, rel + name + L"\\", out);
        } else {
            out->push_back(rel + name);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

inline std::vector<std::wstring> ListTree(const std::wstring& root) {
    std::vector<std::wstring> out;
    ListTreeInto(root, L"", &out);
    std::sort(out.begin(), out.end());
    return out;
}

// Names directly in a folder (one level), sorted.
inline std::vector<std::wstring> ListNames(const std::wstring& folder) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") out.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

// Deletes a tree, read-only files included (TestFiles.h).
using ::RemoveTree;

// A relative file name and each folder above it (trailing backslash), as ListTree gives them.
inline void AddWithFolders(const std::wstring& file, std::set<std::wstring>* names) {
    names->insert(file);
    for (size_t p = file.find(L'\\'); p != std::wstring::npos; p = file.find(L'\\', p + 1))
        names->insert(file.substr(0, p + 1));
}

inline std::set<std::wstring> TreeSet(const std::wstring& root) {
    const std::vector<std::wstring> tree = ListTree(root);
    return std::set<std::wstring>(tree.begin(), tree.end());
}

// Text in UTF-8.
inline std::string Narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace ziptest
