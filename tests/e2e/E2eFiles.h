// Waiting, files and text, and where the suite's delivery lies. Part of the end-to-end support (E2eCommon.h).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"
#include "Waiting.h"

namespace e2e {

// ---------------------------------------------------------------- waiting, files, text

// WaitFor (a condition within a bound) and HoldsFor (a state kept for a
// while): those of every test (Waiting.h).
using ::WaitFor;
using ::HoldsFor;

std::wstring ModuleDir();
bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
// ReadFileBytes, WriteFileBytes and RemoveTree: those of every test (TestFiles.h).
using ::ReadFileBytes;
using ::WriteFileBytes;
using ::RemoveTree;
// Copies a folder tree; false when a file could not be copied or a name is empty.
bool CopyTree(const std::wstring& from, const std::wstring& to);
// Creates a folder with all missing parents; true when it exists afterwards.
bool MakeDirs(const std::wstring& path);
// The temporary folder without its trailing backslash (TempFolder.h).
using ::TempRoot;
// The programs' log folder under it ("<tmp>\KeloPdfReader") and a log in it.
std::wstring LogFolder();
std::wstring LogPath(const wchar_t* logName);
// A new empty folder under the temporary folder ("<tmp>\<prefix><pid>_<n>").
std::wstring NewTempDir(const std::wstring& prefix);
// Files directly in a folder whose names end with suffix (any case), sorted.
std::vector<std::wstring> FilesEndingWith(const std::wstring& dir, const std::wstring& suffix);
// Full paths of every "*.log" file below root, with their last write times.
struct FileStamp {
    std::wstring path;
    ULONGLONG writeTime;
    bool operator==(const FileStamp& o) const { return path == o.path && writeTime == o.writeTime; }
};
std::vector<FileStamp> FindLogFiles(const std::wstring& root);

// Lines of a UTF-16LE file without byte-order mark (the stand-in's command-line record).
std::vector<std::wstring> ReadUtf16Lines(const std::wstring& path);
// Lines of a text file in GBK, the code page of the suite's narrow text under the test locale.
std::vector<std::wstring> ReadAnsiLines(const std::wstring& path);
std::wstring FromCodePage(const std::string& bytes, UINT codePage);
std::string ToCodePage(const std::wstring& text, UINT codePage);
std::string ToGbk(const std::wstring& text);
std::wstring FromGbk(const std::string& bytes);
std::wstring Lower(std::wstring text);
bool Contains(const std::wstring& text, const std::wstring& part);

// Handles this thread's messages (the test's own windows) for ms milliseconds.
void PumpFor(DWORD ms);
// Prints a step of a scenario to stdout (the main command shows them).
void Step(const char* format, ...);

// ---------------------------------------------------------------- the suite

// The delivered setup folder of this build (<build>/delivery/KeloPdfReaderSetup),
// or the one named by the environment variable KELO_SETUP_DELIVERY (e.g. a
// signed build's).
std::wstring DeliveryDir();
// The delivered starter "KeloPdfReader_<channel>.exe" beside that folder, or empty.
std::wstring DeliveredStarter();
// The names of the starter's unpacking folders ("KeloSetup-*") in the
// Windows folder's Temp: none is left once a starter has ended.
std::vector<std::wstring> StarterUnpackFolders();

// Title of a program's window with the default display name.
std::wstring SetupTitle();
std::wstring UninstTitle();
std::wstring UpdateTitle();

}  // namespace e2e
