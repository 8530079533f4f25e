// The update package, opened once for the whole run. While it is held nobody
// can write, replace, rename or delete the file, so every reader of the one
// handle (the checks, the unpacking, and a check of its bytes that runs
// before them) sees the same bytes: the ones that get installed.
#pragma once

#include <windows.h>

#include <string>

#include "Owners.h"

class CPackageFile {
public:
    explicit CPackageFile(const std::wstring& path) : m_strPath(path) {}
    CPackageFile(const CPackageFile&) = delete;
    CPackageFile& operator=(const CPackageFile&) = delete;

    // Opens the file for reading, shared for reading only. Fails and holds
    // nothing when the file is missing, is a folder or a link, or another
    // program has it open for writing or deletion; GetLastError tells which.
    bool Open();
    void Close();
    bool IsOpen() const { return m_file.IsValid(); }

    const std::wstring& Path() const { return m_strPath; }
    // Taken at the opening; nobody can change it while the file is held.
    unsigned long long Size() const { return m_ullSize; }

    // Reads up to size bytes at offset; *read gets the count, fewer than size
    // only at the end of the file. Each read names its own offset, so any
    // number of readers share the handle without sharing a file position.
    bool ReadAt(unsigned long long offset, void* buffer, DWORD size, DWORD* read) const;

private:
    const std::wstring m_strPath;
    AutoCloseHandle m_file;
    unsigned long long m_ullSize = 0;
};
