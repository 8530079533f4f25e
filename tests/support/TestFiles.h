// Whole files read and written, folder trees removed and the artefacts
// folder found, by the tests and the benchmarks.
#pragma once

#include <string>
#include <vector>

// A file's bytes (empty when it cannot be opened; *pOpened tells the two
// apart). Read while sharing writing and deletion: the program under test may
// still append to the file or rename it away, and a reader that forbade that
// would make the program's steps fail on the test's account.
std::string ReadFileBytes(const std::wstring& path, bool* pOpened = nullptr);
// Creates or replaces a file with these bytes.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// How many names (hard links) the file has; 0 when it cannot be opened.
unsigned LinkCount(const std::wstring& path);
// Deletes a folder with everything below it, read-only files included, as
// far as possible; nothing for an empty name.
void RemoveTree(const std::wstring& path);
// The Windows path of $KELO_ARTIFACTS (a Unix path under Wine); empty if unset.
std::wstring ArtifactsDir();

// What a line reader does with text after the last line end: a program
// that is still writing may have left half a line there.
enum class LastLine { Keep, DropUnfinished };
// Lines of a UTF-16LE file without byte-order mark, each ended by CR LF.
std::vector<std::wstring> ReadUtf16FileLines(const std::wstring& path, LastLine last);
// Lines of a text split at LF, a CR before the LF dropped.
std::vector<std::wstring> SplitTextLines(const std::wstring& text, LastLine last);
