/*
 * Reads entries as the elevated walks must see them, so that a link is always a leaf. Every
 * attribute read clears the reparse bit of reparse points that name no other place
 * (LinkAttributes) and then passes through the installed filter, so listings, single lookups and
 * open handles all agree. PathCrossesLink and CFolderPins::Pin walk a full path one folder at a
 * time from just below its volume part (RootLength). OpenSingleFile and OpenSingleFileInFolder
 * open the entry itself and refuse links and files with several names. CopyToNewFile and
 * KeepOneName replace a file by renaming a fresh copy over it instead of writing into it. The
 * filter and the pin opener are process-wide and unsynchronised.
 */
#include "FileWalk.h"

#include <cwchar>
#include <vector>

#include "Owners.h"
#include "PathUtils.h"

namespace {

// Null lets the system's answer stand; Filtered and FilterEntryAttributes both consult it.
EntryAttributesFilter g_pfnAttributesFilter = nullptr;

// Only name surrogates (junctions, mount points, symbolic links) lead
// elsewhere; other reparse points, such as compressed or cloud files, are
// ordinary entries.
DWORD LinkAttributes(DWORD attributes, DWORD tag) {
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is passed through untouched rather than
    // losing a bit. A reparse point whose tag is no name surrogate loses
    // FILE_ATTRIBUTE_REPARSE_POINT here, so EntryKindOf then reads it as File or Folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !IsReparseTagNameSurrogate(tag))
        attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    return attributes;
}

DWORD Filtered(const std::wstring& path, DWORD attributes) {
    return g_pfnAttributesFilter != nullptr ? g_pfnAttributesFilter(path, attributes) : attributes;
}

typedef BOOL(WINAPI* GetFileInformationByHandleExFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef DWORD(WINAPI* GetFinalPathNameByHandleWFn)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up once: both exist from Vista on.
template <typename Fn>
Fn Kernel32Proc(const char* name) {
    // Null when kernel32 lacks the export; the callers then fall back.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// The attributes of an open entry, a reparse point that names no other
// place cleared as the walks see it. Without the tag (before Vista) every
// reparse point stays a link.
DWORD HandleAttributes(HANDLE h, DWORD attributes) {
    // Static: the export is looked up on the first call only.
    static const GetFileInformationByHandleExFn getInfoEx =
        Kernel32Proc<GetFileInformationByHandleExFn>("GetFileInformationByHandleEx");
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && getInfoEx != nullptr) {
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        if (getInfoEx(h, FileAttributeTagInfo, &tag, sizeof(tag)))
            attributes = LinkAttributes(attributes, tag.ReparseTag);
    }
    return attributes;
}

// The path the system gives an open entry ("\\?\X:\..."), upper-cased;
// empty when it cannot tell.
std::wstring FinalPathOf(HANDLE h) {
    static const GetFinalPathNameByHandleWFn getFinalPath =
        Kernel32Proc<GetFinalPathNameByHandleWFn>("GetFinalPathNameByHandleW");
    if (getFinalPath == nullptr) return std::wstring();
    std::vector<wchar_t> buffer(kPathChars);
    // When the buffer is too small, the call returns the size it needs, terminator included: a
    // reply of 600 grows the buffer to 601 and asks again. A second reply that still does not fit,
    // for a path that grew meanwhile, or a failure (0) gives an empty string.
    DWORD n = getFinalPath(h, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = getFinalPath(h, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    if (n == 0 || n >= buffer.size()) return std::wstring();
    std::wstring path(buffer.data(), n);
    // Upper-cased so that OpenSingleFileInFolder compares the two paths without regard to case.
    CharUpperBuffW(&path[0], n);
    return path;
}

HANDLE Refused(HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
}

// Characters of the part that names the volume: "X:\", "\\?\X:\",
// "\\server\share\", "\\?\UNC\server\share\"; 0 for any other form.
size_t AfterComponents(const std::wstring& path, size_t pos, int count) {
    // Skips count components, each ending in a separator; only the last may end the string
    // instead. With pos 2 and count 2, "\\srv\sh\x" gives 8 and "\\srv\sh" gives its full length,
    // but "\\srv" gives 0.
    for (int i = 0; i < count; ++i) {
        const size_t sep = path.find(L'\\', pos);
        if (sep == std::wstring::npos) return i == count - 1 ? path.size() : 0;
        pos = sep + 1;
    }
    return pos;
}

size_t RootLength(const std::wstring& path) {
    size_t skip = 0;
    // "\\?\C:\a" skips the 4-character prefix and returns 7; "C:\a" returns 3; "C:a" and relative
    // paths return 0.
    if (path.compare(0, 4, L"\\\\?\\") == 0) {
        if (path.compare(4, 4, L"UNC\\") == 0) return AfterComponents(path, 8, 2);
        skip = 4;
    } else if (path.compare(0, 2, L"\\\\") == 0) {
        return AfterComponents(path, 2, 2);
    }
    if (path.size() >= skip + 3 && path[skip + 1] == L':' && path[skip + 2] == L'\\') return skip + 3;
    return 0;
}

}  // namespace

// Returns the previous filter so that a test can put it back.
EntryAttributesFilter SetEntryAttributesFilter(EntryAttributesFilter filter) {
    const EntryAttributesFilter previous = g_pfnAttributesFilter;
    g_pfnAttributesFilter = filter;
    return previous;
}

DWORD GetEntryAttributes(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // The reparse tag is in dwReserved0 only when a search returns the entry; when the search
    // fails, the reparse bit stays and the entry counts as a link.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The tag comes only with a search; without one the entry stays a link.
        WIN32_FIND_DATAW data;
        if (ScopedFindHandle(FindFirstFileW(path.c_str(), &data))) {
            attributes = LinkAttributes(data.dwFileAttributes, data.dwReserved0);
        }
    }
    return Filtered(path, attributes);
}

DWORD FilterEntryAttributes(const wchar_t* path, DWORD attributes) {
    // The wide string is built from path only when a filter is installed.
    return g_pfnAttributesFilter != nullptr ? g_pfnAttributesFilter(path, attributes) : attributes;
}

DWORD GetHandleEntryAttributes(HANDLE h, const wchar_t* path) {
    BY_HANDLE_FILE_INFORMATION info = {};
    // A failed read returns INVALID_FILE_ATTRIBUTES without passing through the filter.
    if (!GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
    return FilterEntryAttributes(path, HandleAttributes(h, info.dwFileAttributes));
}

EntryKind EntryKindOf(DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
    // Tested before the folder bit, so a folder junction is Link, never Folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    return EntryKind::File;
}

EntryKind GetEntryKind(const std::wstring& path) { return EntryKindOf(GetEntryAttributes(path)); }

bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
    WIN32_FIND_DATAW data;
    const ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return false;
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        FolderEntry entry;
        entry.name = data.cFileName;
        entry.attributes =
            Filtered(folder + L"\\" + entry.name, LinkAttributes(data.dwFileAttributes, data.dwReserved0));
        entry.kind = EntryKindOf(entry.attributes);
        entries.push_back(entry);
    } while (FindNextFileW(find.Get(), &data));
    return true;
}

bool RemoveLink(const std::wstring& path, DWORD attributes) {
    // A folder link is removed with RemoveDirectoryW; unreadable attributes fall through to
    // DeleteFileW.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveDirectoryW(path.c_str()) != FALSE;
    return DeleteFileW(path.c_str()) != FALSE;
}

bool PathCrossesLink(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    if (full.empty()) return true;
    const size_t root = RootLength(full);
    // An unrecognised volume form counts as crossing. The volume part itself is never checked.
    if (root == 0) return true;
    for (size_t pos = root; pos < full.size();) {
        size_t end = full.find(L'\\', pos);
        if (end == std::wstring::npos) end = full.size();
        // For "C:\a\b" this checks "C:\a", then "C:\a\b". end > pos skips empty parts from doubled
        // separators; parts not there yet read as Missing, not Link.
        if (end > pos && GetEntryKind(LongPathForm(full.substr(0, end))) == EntryKind::Link) return true;
        pos = end + 1;
    }
    return false;
}

std::wstring FolderAbove(const std::wstring& fullPath) {
    // "X:\a\b\" gives "X:\a"; "X:\a" gives "X:\"; "\a" gives "\"; a name without a separator comes
    // back unchanged.
    std::wstring path = fullPath;
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    const size_t sep = path.rfind(L'\\');
    if (sep == std::wstring::npos) return path;
    path.resize(sep);
    if (path.empty() || path.back() == L':') path += L'\\';
    return path;
}

namespace {

FolderPinOpener g_pfnPinOpener = CreateFileW;

std::wstring PinKey(const std::wstring& folder) {
    std::wstring key = folder;
    while (key.size() > 3 && key.back() == L'\\') key.pop_back();
    if (!key.empty()) CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace

FolderPinOpener SetFolderPinOpener(FolderPinOpener opener) {
    const FolderPinOpener previous = g_pfnPinOpener;
    // Null restores CreateFileW.
    g_pfnPinOpener = opener != nullptr ? opener : CreateFileW;
    return previous;
}

bool CFolderPins::Holds(const std::wstring& folder) const { return m_pinned.count(PinKey(folder)) != 0; }

bool CFolderPins::Pin(const std::wstring& folder) {
    const std::wstring full = FullPath(folder);
    const size_t root = RootLength(full);
    if (full.empty() || root == 0) return false;
    // Walks the prefixes as PathCrossesLink does, skipping those already held. On a failure the
    // prefixes pinned before it stay held.
    for (size_t pos = root; pos < full.size();) {
        size_t end = full.find(L'\\', pos);
        if (end == std::wstring::npos) end = full.size();
        if (end > pos) {
            const std::wstring part = full.substr(0, end);
            const std::wstring key = PinKey(part);
            if (m_pinned.count(key) == 0) {
                // No delete sharing: nobody renames or deletes it while it is held.
                // The listing right makes the handle count in the sharing checks;
                // one opened for attributes alone would deny nothing.
                AutoCloseHandle h(g_pfnPinOpener(LongPathForm(part).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
                // Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link is opened as itself and reads
                // as Link, so it is refused rather than pinned.
                if (!h || EntryKindOf(GetHandleEntryAttributes(h.Get(), part.c_str())) != EntryKind::Folder)
                    return false;
                // Moved into the map, the handle stays open until the pins are let go.
                m_pinned.emplace(key, std::move(h));
            }
        }
        pos = end + 1;
    }
    return true;
}

HANDLE OpenSingleFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
    // CREATE_ALWAYS or TRUNCATE_EXISTING would empty the file before the checks below, so they are
    // refused before any opening.
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) return Refused(INVALID_HANDLE_VALUE);
    const HANDLE h = CreateFileW(path, access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info = {};
    // A second name (nNumberOfLinks above 1), a folder or a link closes the handle and returns
    // ERROR_CANT_ACCESS_FILE.
    if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks != 1 ||
        EntryKindOf(GetHandleEntryAttributes(h, path)) != EntryKind::File)
        return Refused(h);
    return h;
}

HANDLE OpenSingleFileInFolder(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    const std::wstring::size_type slash = path.rfind(L'\\');
    // "log.txt" and "\log.txt" name no folder to check and are refused.
    if (slash == std::wstring::npos || slash == 0) return Refused(INVALID_HANDLE_VALUE);
    std::wstring folder = path.substr(0, slash);
    // "X:" alone names the drive's current folder.
    if (folder.back() == L':') folder += L'\\';
    // This handle shares delete and so does not stop a rename; the final-path comparison below
    // covers that.
    const AutoCloseHandle hFolder(
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!hFolder || EntryKindOf(GetHandleEntryAttributes(hFolder.Get(), folder.c_str())) != EntryKind::Folder)
        return Refused(INVALID_HANDLE_VALUE);

    const HANDLE file = OpenSingleFile(path.c_str(), access, share, disposition);
    if (file == INVALID_HANDLE_VALUE) return file;
    // The folder may have been swapped for a link between the two openings.
    const std::wstring folderPath = FinalPathOf(hFolder.Get());
    const std::wstring filePath = FinalPathOf(file);
    // When either path cannot be told (no export, or a failure), the comparison is skipped and the
    // file is kept.
    if (!folderPath.empty() && !filePath.empty()) {
        const std::wstring::size_type end = filePath.rfind(L'\\');
        std::wstring holder = end == std::wstring::npos ? std::wstring() : filePath.substr(0, end);
        std::wstring checked = folderPath;
        while (!checked.empty() && checked.back() == L'\\') checked.pop_back();
        if (holder != checked) return Refused(file);
    }
    return file;
}

namespace {

// Fresh copies that a run could not create under the first name it tried
// (one left by an ended run, a name some program took) get another.
constexpr int kMaxFreshCopyNames = 16;

// "<folder>\~kelo<process><count>.tmp": short, so that it fits wherever dest fits.
std::wstring FreshCopyName(const std::wstring& dest) {
    // Shared by every thread; InterlockedIncrement gives each call its own count within the
    // process.
    static volatile LONG s_count = 0;
    const std::wstring folder = FolderAbove(dest);
    // Hexadecimal: process 0x1a4, count 3 gives "~kelo1a43.tmp".
    const std::wstring name = FormatW(L"~kelo%x%x.tmp", static_cast<unsigned>(GetCurrentProcessId()),
                                      static_cast<unsigned>(InterlockedIncrement(&s_count)));
    // A root folder already ends in a separator; no second one is added.
    return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

}  // namespace

bool CopyToNewFile(const std::wstring& src, const std::wstring& dest) {
    const std::wstring full = FullPath(dest);
    if (full.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::wstring fresh;
    // CopyFileW with fail-if-exists reports a taken name as exists; any other error ends the
    // attempt with that error. At most kMaxFreshCopyNames names are tried.
    for (int i = 0; i < kMaxFreshCopyNames; ++i) {
        fresh = LongPathForm(FreshCopyName(full));
        // Created, never opened: a name found taken is left to its owner.
        if (CopyFileW(src.c_str(), fresh.c_str(), TRUE)) break;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
        fresh.clear();
    }
    if (fresh.empty()) {
        // All names were taken.
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    // The rename replaces dest as a whole, so another name of the old file keeps the old bytes.
    if (MoveFileExW(fresh.c_str(), LongPathForm(full).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // Saved before the clean-up calls overwrite it, and restored afterwards.
    const DWORD error = GetLastError();
    // The copy keeps the payload's attributes; a read-only one is removed as well.
    SetFileAttributesW(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(fresh.c_str());
    SetLastError(error);
    return false;
}

bool KeepOneName(const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info = {};
    {
        // Opened in an inner scope, so the handle is closed before CopyToNewFile replaces the
        // name.
        const AutoCloseHandle h(CreateFileW(LongPathForm(path).c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // A file that is not there counts as one name; any other opening failure returns false.
        if (!h) return GetLastError() == ERROR_FILE_NOT_FOUND;
        if (!GetFileInformationByHandle(h.Get(), &info)) return false;
    }
    // Copying the file onto its own name gives this name a new file with one name and leaves the
    // other names with the old one.
    return info.nNumberOfLinks == 1 || CopyToNewFile(path, path);
}
