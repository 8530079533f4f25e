// Deferred self-deletion: a running program cannot delete its own file or
// folder, so just before it closes it starts a hidden batch script that keeps
// deleting the program file until the program has exited, then removes the
// program's folder and finally the script itself.
//
// The program is elevated and the script runs with its rights, so the script
// never lies where another process of the user could put or swap a file:
// it is written into a folder that this call creates itself under the
// temporary folder, with an unpredictable name (a name that already exists is
// never reused) and, for an administrator, with a protected access list that
// lets only SYSTEM and Administrators add, replace or delete anything in it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Writes the script for the running program and starts it hidden with the
// command interpreter (SelfDeleteCommandLine); the process's current folder
// becomes the temporary folder. Nothing is scheduled, and one log line says
// why, when the script cannot be written or could not carry the paths
// exactly, or when the program's folder is keepFolder or holds it (the
// updater's installation folder).
void ScheduleSelfDelete(const std::wstring& keepFolder = std::wstring());

// The script text in the ANSI code page: five lines separated by CR LF, the
// fourth ending in a blank, the fifth without a line break:
//   :Repeat / del "<program>" / if exist "<program>" goto Repeat /
//   rd /q /s "<folder>" / del "<script>"
// The interpreter expands "%" even between quotation marks ("%1", "%VAR%",
// "%~dp0"), so each "%" of a path is written "%%". Empty when a path has a
// character that the code page cannot represent as itself: a best-fit
// look-alike (a full-width quotation mark that becomes a real one, "ğ" that
// becomes "g") would name another path.
std::string FormatSelfDeleteScript(const std::wstring& programPath, const std::wstring& programDir,
                                   const std::wstring& scriptPath);

// How the script is started: the system folder's interpreter itself (no
// class registrations of ".bat" that the user may have made), without the
// AutoRun commands (/d), with delayed expansion off whatever the user's
// settings (/v:off, else "!" would be expanded like "%"), and the script's
// path quoted once more, so that what the interpreter strips leaves it quoted:
//   "<system folder>\cmd.exe" /d /v:off /c ""<script>""
// Empty when the path cannot be given safely ("%" cannot be escaped there).
std::wstring SelfDeleteCommandLine(const std::wstring& systemDir, const std::wstring& scriptPath);

// Starts the interpreter (CreateProcessW with application, command line,
// working folder, hidden). Tests put a function of their own here to see
// how the script would be started. Returns the previous one.
typedef bool (*SelfDeleteStarter)(const std::wstring& application, const std::wstring& commandLine,
                                  const std::wstring& workingDir);
SelfDeleteStarter SetSelfDeleteStarter(SelfDeleteStarter starter);

// Security of the private folder when the program runs as an administrator:
// owned by Administrators, with a protected access list, inherited by the
// script, that gives full control to SYSTEM and Administrators only. OWNER
// RIGHTS (OW) also takes away an owner's implicit right to rewrite the list,
// should the folder end up owned by the user after all.
constexpr wchar_t kSelfDeleteFolderSddl[] = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;OW)";

// Makes the private folder (CreateDirectoryW). Tests put a function of their
// own here to see the access list the folder is made with: Wine keeps none
// on files. Returns the previous one.
typedef BOOL(WINAPI* SelfDeleteFolderMaker)(LPCWSTR path, LPSECURITY_ATTRIBUTES sa);
SelfDeleteFolderMaker SetSelfDeleteFolderMaker(SelfDeleteFolderMaker maker);

// Creates a new private folder in tempDir (no trailing backslash needed) and
// writes the script "_uninstall_acc.bat" into it as a new file. nameSource
// gives the folder names to try (for tests); by default
// Product::kSelfDeleteFolderPrefix + a random GUID. A name that already exists is
// skipped, never opened. programDir must be the folder that holds programPath
// (compared in full form, case ignored) and not a drive's root, and every
// path must be one the script can carry (FormatSelfDeleteScript); otherwise
// nothing is written. Returns the script's full path, or empty on failure.
std::wstring WriteSelfDeleteScript(const std::wstring& tempDir, const std::wstring& programPath,
                                   const std::wstring& programDir,
                                   const std::function<std::wstring()>& nameSource = nullptr);
