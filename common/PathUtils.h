// Path and string helpers shared by the three programs: the running program's
// folder, text conversions (wide <-> ANSI code page, UTF-8), in-place string
// edits, folder creation with all parents, long-path existence test and folder
// creation, and deletion of a folder tree. Stateless; failures are reported through results only.
//
// Note on formatting: in C++ the MinGW headers route the C99 names swprintf()
// and vswprintf() to a C99 implementation where "%s" means a NARROW string.
// Use swprintf_s/_snwprintf (Windows conventions: "%s" is a wide string) or
// FormatW below.
#pragma once

#include <string>

// Fixed capacity of a path buffer, in characters.
constexpr size_t kPathChars = 260;

// Full path of the running program's file; empty when it does not fit
// capacity characters, since a cut path names another file or a parent folder.
std::wstring GetModulePath(size_t capacity = kPathChars);

// Folder of the running program's own file, canonicalised, no trailing
// backslash; empty when the program's path does not fit kPathChars.
std::wstring GetModuleDir();

// The programs' one set of text conversions; what the target cannot hold
// becomes its default character.
// Text in the system ANSI code page (CP_ACP) and back.
std::string ToNarrow(const std::wstring& text);
std::wstring ToWide(const std::string& text);
// size bytes of text in the given code page (CP_ACP, CP_UTF8, ...), zeros included.
std::wstring ToWide(unsigned int codePage, const char* bytes, size_t size);
// UTF-8 and back (the update journal, zip names stored in UTF-8).
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
// The same text in the ANSI code page only when every character has its
// own there: no best-fit look-alike, no default character. False otherwise
// (narrow is then empty). For text that names a path to a program that
// reads it back, where a look-alike would name another path.
bool ToNarrowExact(const std::wstring& text, std::string& narrow);
// The same in the given code page (CP_OEMCP, 850, ...).
bool ToNarrowExact(unsigned int codePage, const std::wstring& text, std::string& narrow);

// Replaces every occurrence of search; a replacement that contains search is
// not replaced again. An empty search changes nothing.
void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement);

// Backslashes become "/" and a non-empty result ends with exactly one added "/".
void NormalizeToSlash(std::wstring& path);

// Case-sensitive suffix test.
bool EndsWith(const std::wstring& text, const std::wstring& suffix);

// PathIsDirectoryW.
bool IsDirectory(const std::wstring& path);

// _waccess / _wmkdir with the "\\?\" prefix, the only long-path-aware calls:
// the path must be an absolute drive path with backslashes ("X:\..."), "." and
// ".." are not resolved; anything else fails. 0 on success, -1 on failure.
int LongPathExists(const std::wstring& path, int mode = 0);
int LongPathMkdir(const std::wstring& path);
// "\\?\" + path for an absolute drive path ("X:\..."); any other path unchanged.
std::wstring LongPathForm(const std::wstring& path);
// GetFullPathNameW without a length limit: "." and ".." resolved; empty on failure.
std::wstring FullPath(const std::wstring& path);

// Creates the folder and every missing parent; false at the first folder that
// cannot be created. bLongPath false creates with the plain _wmkdir (the
// updater's form).
bool CreateDirTree(const std::wstring& path, bool bLongPath = true);
bool CreateDirTree(const std::string& ansiPath, bool bLongPath = true);

// Deletes the folder with everything in it, as far as possible; locked files
// and their folders stay. False when the folder cannot be listed. Once
// hStop, an event, is set, no further entry is deleted.
bool RemoveDirTree(const std::wstring& path, void* hStop = nullptr);

// A path in one form for comparisons: made absolute, long names for the
// parts that exist, no trailing backslash (but a drive's "X:\\"),
// upper-cased. Empty when it cannot be made absolute.
std::wstring ComparablePath(const std::wstring& path);
// True when path is folder or lies below it, as ComparablePath sees both.
// An empty folder holds nothing.
bool IsSameOrBelow(const std::wstring& path, const std::wstring& folder);

// "%s\\%s" of a folder and a name.
std::wstring PathJoin(const std::wstring& folder, const std::wstring& name);

// Windows-convention wide formatting ("%s" = wide string) into a string.
std::wstring FormatW(const wchar_t* format, ...);
