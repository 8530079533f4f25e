#include "PackageFile.h"

bool CPackageFile::Open() {
    Close();
    // No write or delete sharing: from here on the file stays as it is. The
    // last component is opened as it stands, so that a link put there is
    // refused below instead of leading to a file someone else chose.
    m_file.Reset(CreateFileW(m_strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!m_file) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(m_file.Get(), &info)) {
        const DWORD error = GetLastError();
        Close();
        SetLastError(error);
        return false;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        Close();
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    m_ullSize = (unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    return true;
}

void CPackageFile::Close() {
    m_file.Reset();
    m_ullSize = 0;
}

bool CPackageFile::ReadAt(unsigned long long offset, void* buffer, DWORD size, DWORD* read) const {
    *read = 0;
    if (!IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (offset >= m_ullSize) return true;
    if (size > m_ullSize - offset) size = (DWORD)(m_ullSize - offset);
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    return ReadFile(m_file.Get(), buffer, size, read, &at) != FALSE;
}
