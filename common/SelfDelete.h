// Deferred self-deletion: a running program cannot delete its own file or
// folder, so just before it closes it starts a hidden batch script that keeps
// deleting the program file until the program has exited, then removes the
// program's folder and finally the script itself. The uninstaller's script
// removes the folder with everything in it (the installation); the
// updater's removes only its own file and the files it runs with, then the
// folder when that is empty: it may have been started from a folder that
// holds the user's files.
//
// The script tries for about a minute, with a pause of a second between
// tries, never for ever: whoever holds the program file open without delete
// sharing would otherwise keep an elevated interpreter busy. A program file
// that is held so when the script is scheduled is also scheduled for removal
// at the next restart (MoveFileEx), as are the files it runs with and its
// folder, which the restart removes only when it is empty by then.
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
#include <vector>

// What the script removes once the program's file is gone.
enum class SelfDeleteFolder {
    // The folder with everything in it (the uninstaller's installation).
    WithEverything,
    // The files the program runs with (its modules loaded from its own
    // folder), then the folder only when that is then empty (the updater).
    OnlyIfEmpty,
};

// Writes the script for the running program and starts it hidden with the
// command interpreter (SelfDeleteCommandLine); the process's current folder
// becomes the temporary folder. Nothing is scheduled, and one log line says
// why, when the script cannot be written or could not carry the paths
// exactly, or when the program's folder is keepFolder or holds it (the
// updater's installation folder).
// What became of the deletion: its script runs (Scheduled); it runs, and
// the program file is held open, so what the script cannot remove goes at
// the next restart (LeftForRestart); nothing was started (NotScheduled).
enum class SelfDeleteOutcome { Scheduled, LeftForRestart, NotScheduled };
SelfDeleteOutcome ScheduleSelfDelete(const std::wstring& keepFolder = std::wstring(),
                                     SelfDeleteFolder removal = SelfDeleteFolder::WithEverything);

// Tries of the script's loop, each but the last followed by a pause of about
// a second ("ping -n 2" of the loopback address, the one pause that every
// Windows from XP on and Wine's interpreter have). Tests lower it so as not
// to wait a minute. Returns the previous count.
constexpr int kSelfDeleteTries = 60;
int SetSelfDeleteTries(int tries);

// The code page the script is written in: 0, the default, is the system's
// OEM code page, in which the command interpreter reads batch files. Tests
// set another to see the script of another system. Returns the previous one.
unsigned int SetSelfDeleteCodePage(unsigned int codePage);

// The script text in the OEM code page (SetSelfDeleteCodePage), lines
// separated by CR LF, the last without a line break. For the uninstaller:
//   set tries=0
//   goto Repeat
//   :Wait
//   set /a tries+=1
//   "<system folder>\ping.exe" -n 2 127.0.0.1 >nul
//   :Repeat
//   del "<program>"
//   if exist "<program>" if %tries% lss <tries - 1> goto Wait
//   rd /q /s "<folder>" 
//   del "<script>"
// (the "rd" line ending in a blank). For the updater (OnlyIfEmpty) the "rd"
// line is one line "del "<file>"" per companion followed by "rd "<folder>" ",
// which removes no folder that still holds anything. The script's own
// deletion is its last line: Wine's interpreter, unlike Windows', reads on
// after the file is gone.
// The interpreter expands "%" even between quotation marks ("%1", "%VAR%",
// "%~dp0"), so each "%" of a path is written "%%". Empty when a path has a
// character that the code page cannot represent as itself: a best-fit
// look-alike (a full-width quotation mark that becomes a real one, "ğ" that
// becomes "g") would name another path.
std::string FormatSelfDeleteScript(const std::wstring& programPath, const std::wstring& programDir,
                                   const std::wstring& scriptPath,
                                   SelfDeleteFolder removal = SelfDeleteFolder::WithEverything,
                                   const std::vector<std::wstring>& companions = std::vector<std::wstring>());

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
                                   const std::function<std::wstring()>& nameSource = nullptr,
                                   SelfDeleteFolder removal = SelfDeleteFolder::WithEverything,
                                   const std::vector<std::wstring>& companions = std::vector<std::wstring>());
