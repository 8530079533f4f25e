// The file-system walks of the elevated programs, for everything that deletes
// or writes below a folder (tree removal, the install copy, the update's
// extraction, its staging and switch). A standard user can often write inside
// those folders, so a link there (junction, symbolic link, mount point) must
// never lead a walk to the link's target: a link is always a leaf. Removing a
// tree removes a link as a link; a write whose path crosses a link is refused.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "Owners.h"

enum class EntryKind {
    Missing,  // nothing there, or it cannot be looked up
    File,
    Folder,
    Link,  // a reparse point that names another place; its target is never touched
};

struct FolderEntry {
    std::wstring name;  // bare name, never "." or ".."
    DWORD attributes;   // FILE_ATTRIBUTE_*, as the walk sees them
    EntryKind kind;
};

// Every attribute read of the walks passes through this filter: path is the
// path as the system was asked, attributes its answer (INVALID_FILE_ATTRIBUTES
// when there was none), FILE_ATTRIBUTE_REPARSE_POINT set only for links. The
// walks act on what it returns. The system's answer stands without a filter;
// tests install one to mark entries as links, which Wine cannot create.
// Not synchronised: set it while no walk runs. Returns the previous filter.
using EntryAttributesFilter = DWORD (*)(const std::wstring& path, DWORD attributes);
EntryAttributesFilter SetEntryAttributesFilter(EntryAttributesFilter filter);

// Attributes of the entry at path itself (a link is not followed), through the filter.
DWORD GetEntryAttributes(const std::wstring& path);
EntryKind EntryKindOf(DWORD attributes);
EntryKind GetEntryKind(const std::wstring& path);

// The entries of a folder, through the filter; false when it cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries);

// Removes the link itself (a folder link with RemoveDirectoryW, a file link
// with DeleteFileW), never what it points to.
bool RemoveLink(const std::wstring& path, DWORD attributes);

// The filter applied to attributes read some other way (from an open
// handle). Allocates nothing unless a filter is installed: the crash
// handler calls it.
DWORD FilterEntryAttributes(const wchar_t* path, DWORD attributes);
// Attributes of an entry open at h (opened with FILE_FLAG_OPEN_REPARSE_POINT,
// so the entry itself) as the walks see them, through the filter with the
// path it was opened by; INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD GetHandleEntryAttributes(HANDLE h, const wchar_t* path);

// Opens the file at path for writing things of the program's own (logs,
// dumps) where another user or program may have planted something in its
// place: the entry itself is opened, never what a link names, and a file
// that is a link, or one name of a file that has several (hard links), is
// refused, since a write through it would land in a file of somebody
// else's choosing. access, share and disposition as CreateFileW takes them;
// a disposition that truncates is refused (truncate after the check).
// INVALID_HANDLE_VALUE when refused (last error ERROR_CANT_ACCESS_FILE) or
// when the file cannot be opened. Allocates nothing.
HANDLE OpenSingleFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition);

// The same, and the folder that holds the file is no link either and is
// still the folder that was checked when the file is opened (where the
// system tells a handle's path).
HANDLE OpenSingleFileInFolder(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);

// Copies the file at src to dest as a new file: the copy is made under a
// fresh name beside dest and then renamed over it. An existing dest is
// replaced, never written into, so that a second name (hard link) of some
// other file leaves that file as it was, and the copy has one name and the
// owner and list that the folder gives new files. A dest that cannot be
// replaced (held open, read-only) stays as it was and the fresh copy is
// removed. False with the system's error in GetLastError.
bool CopyToNewFile(const std::wstring& src, const std::wstring& dest);

// Before a write into a file found under path: when it has other names
// (hard links), its bytes are copied to a new file that takes this name
// (CopyToNewFile), so that the write reaches only this name. True when the
// file has one name then, or is not there.
bool KeepOneName(const std::wstring& path);

// True when the entry at path or any folder above it is a link: a write there
// would land wherever the link points. Parts that do not exist yet are no links.
// The path is made absolute first; one that cannot be is treated as crossing.
bool PathCrossesLink(const std::wstring& path);

// The folder that holds the entry at a full path ("X:\a\b" -> "X:\a",
// "X:\a" -> "X:\"); a trailing separator is not a level.
std::wstring FolderAbove(const std::wstring& fullPath);

// Folders known to need no second look for links on the way down to them.
class LinkFreeFolders {
public:
    virtual ~LinkFreeFolders() = default;
    // folder: a full path as FolderAbove gives it.
    virtual bool Holds(const std::wstring& folder) const = 0;
};

// Pins are opened through the opener (CreateFileW's arguments; null: CreateFileW).
// Wine keeps no sharing modes for folders, so tests play Windows's refusals there.
// Not synchronised: set it while nothing is pinned. Returns the previous opener.
using FolderPinOpener = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
FolderPinOpener SetFolderPinOpener(FolderPinOpener opener);

// Folders held open for a run of writes below them. A folder is pinned when
// it was opened itself (never what a link names), found to be a folder and
// no link, after every folder above it up to the volume was pinned the same
// way; it stays open without delete sharing until the pins are let go. Held
// so, it can be neither renamed nor deleted, so no link can take its place
// under its name, and a path made of pinned folders leads where it did when
// they were pinned: a write into a pinned folder needs no second look at the
// folders on its way (the entry written still gets one).
class CFolderPins : public LinkFreeFolders {
public:
    bool Holds(const std::wstring& folder) const override;
    // Pins folder and the folders above it; false (and folder not held) when
    // one of them cannot be opened or is no plain folder.
    bool Pin(const std::wstring& folder);

private:
    std::map<std::wstring, AutoCloseHandle> m_pinned;  // by upper-cased full path
};
