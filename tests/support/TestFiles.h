// Whole files read and written, and folder trees removed, by the tests and
// the benchmarks.
#pragma once

#include <string>

// A file's bytes (empty when it cannot be opened; *pOpened tells the two
// apart). Read while sharing writing and deletion: the program under test may
// still append to the file or rename it away, and a reader that forbade that
// would make the program's steps fail on the test's account.
std::string ReadFileBytes(const std::wstring& path, bool* pOpened = nullptr);
// Creates or replaces a file with these bytes.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Deletes a folder with everything below it, read-only files included, as
// far as possible; nothing for an empty name.
void RemoveTree(const std::wstring& path);
