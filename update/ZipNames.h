// Rules over entry names and extraction targets, as pure functions: what the
// stripping rules make of a stored name, whether a relative path may name a
// plain file or folder below a root, and the key under which two targets
// count as the same file. No file system access.
#pragma once

#include <string>
#include <vector>

namespace zipnames {

constexpr size_t kMaxPathChars = 259;  // longest path ever handed to the system

bool IsSep(wchar_t c);

// A leading separator or a drive colon: not a name relative to the root.
// "C:x" is drive-relative, which is no better than absolute.
bool LooksAbsolute(const std::wstring& path);

// "X:\..." or "X:/...": a path that names one place whatever the current folders are.
bool IsFullyAbsolute(const std::wstring& path);

// The stripping rules applied to every stored name, repeated until none
// applies; the result is cut at kMaxPathChars. uncForm is set when at some
// step the name began with two separators (UNC, "\\?\" and "\\.\" forms),
// which the caller refuses even though the rules leave a relative name.
std::wstring ApplyNameRules(std::wstring name, bool* uncForm);

// Reserved device names (with or without extension), which Windows opens as
// devices in any folder.
bool IsDeviceName(const std::wstring& component);

// One path component that may name a plain file or folder below its parent.
bool IsPlainComponent(const std::wstring& component);

// Every component of a relative path (either separator) is plain; a file
// needs a last component that is neither empty nor ".".
bool IsPlainRelativePath(const std::wstring& rel, bool folder);

// Splits at the last separator: the folder part keeps it, empty without one.
void SplitTarget(const std::wstring& target, std::wstring* folderPart, std::wstring* bareName);

// The relative path with backslashes, "." components and empty components
// dropped: the form in which targets are kept and compared.
std::wstring NormalizeRelative(const std::wstring& rel);

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
// U+10FFFF, no sequence cut short. False leaves text undefined.
bool DecodeUtf8(const std::string& bytes, std::wstring* text);

// A stored entry name as the packing tool meant it: UTF-8 when general
// purpose bit 11 is set; else the name of an Info-ZIP Unicode path field
// (0x7075) in extra whose CRC-32 is that of the stored bytes (a field left
// behind by a tool that renamed the entry does not fit and is ignored); else
// the system ANSI code page. False when a name given as UTF-8 is not valid
// UTF-8: such an entry is refused like an unsafe name.
bool DecodeStoredName(const std::string& stored, unsigned flags, const std::vector<unsigned char>& extra,
                      std::wstring* name);

// Key under which two normalised targets name the same file on Windows
// (case does not count).
std::wstring TargetKey(const std::wstring& normalized);

}  // namespace zipnames
