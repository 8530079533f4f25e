/*
 * Gives tests a private folder under the temporary folder. Its name is built from a tag, the
 * process id, the tick count and a counter. The constructor clears any leftover and creates the
 * folder, and the destructor removes it with all its contents.
 */
#include "TempFolder.h"

#include <windows.h>

#include "TestFiles.h"

std::wstring TempRoot() {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = temp;
    // GetTempPathW ends with a backslash, and it is dropped so callers join names with exactly
    // one.
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring UniqueName(const std::wstring& tag) {
    // The interlocked counter keeps names distinct within a single tick, as in
    // "download_1234_500_1" and "download_1234_500_2".
    static LONG s_counter = 0;
    const LONG n = InterlockedIncrement(&s_counter);
    return tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
           std::to_wstring(n);
}

TempFolder::TempFolder(const std::wstring& tag) : m_path(TempRoot() + L"\\" + UniqueName(tag)) {
    RemoveTree(m_path);
    CreateDirectoryW(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(m_path); }
