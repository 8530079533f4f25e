// The update's renames and openings, which another program may refuse for a
// moment. A virus scanner or an indexer opens each new file just after it is
// written, and a program that was just ended still holds its files until
// Windows has closed them: a rename or an opening that fails then with a
// sharing violation, a lock violation or "access denied" is tried again with
// growing pauses, about 2 s in all, before the step counts as failed.
// Nothing else is tried again (the checks of names, sizes and CRCs give the
// same answer every time). Deletions are tried once: what cannot be deleted
// at the clean-up is left for the next restart (RemoveAtRestart).
//
// Windows refuses here what Wine allows (a scanner's open handle, the
// deletion of a running program's file), so every call below goes through a
// hook that tests set to make it fail as Windows would.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Tries in all, and the pauses between them (kRetryPausesMs[i] after try i + 1).
constexpr int kFileTries = 9;
extern const DWORD kRetryPausesMs[kFileTries - 1];

// Sharing violation, lock violation, access denied.
bool IsTransientFileError(DWORD error);

enum class FileCall { kRename, kOpen, kDelete, kRemoveFolder };

// attempt() (which leaves its error in GetLastError) until it succeeds, fails
// with an error that is not transient, or has been tried kFileTries times;
// a set hStop (an event; may be null) ends the pauses and the tries. A call
// that succeeded only after tries, or failed after all of them, leaves one
// line under func naming path and, where Windows can tell, the programs that
// hold it. GetLastError is the last try's error afterwards.
//
// wayClear, when given, looks at the paths again immediately before every
// try, the first and each retry: whoever makes the call fail for a moment
// (any user who can open the file) must not win the time to put a link on
// its way. When it answers false (leaving its error in GetLastError, its
// own line logged) nothing more is tried.
using WayCheck = std::function<bool()>;
bool RetryFileCall(FileCall call, const wchar_t* func, const std::wstring& path, const std::wstring& target,
                   HANDLE hStop, const std::function<bool()>& attempt, const WayCheck& wayClear = WayCheck());

// MoveFileExW(from, to, 0) through RetryFileCall.
bool RetryRename(const wchar_t* func, const std::wstring& from, const std::wstring& to, HANDLE hStop,
                 const WayCheck& wayClear = WayCheck());
// CreateFileW (no security attributes, no template) through RetryFileCall;
// INVALID_HANDLE_VALUE on failure.
HANDLE RetryOpen(const wchar_t* func, const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags, HANDLE hStop, const WayCheck& wayClear = WayCheck());

// DeleteFileW and RemoveDirectoryW, each tried once (through the hook).
bool DeleteFileOnce(const std::wstring& path);
bool RemoveFolderOnce(const std::wstring& path);

// Has Windows delete the file or the (by then empty) folder at the next
// restart (MOVEFILE_DELAY_UNTIL_REBOOT); logs what was scheduled, or why not.
bool RemoveAtRestart(const wchar_t* func, const std::wstring& path);

// What a test makes a call fail with: an error code, or 0 to let it run.
// target is the rename's new name, else empty. The program sets no hook.
using FileFaultHook = DWORD (*)(FileCall call, const std::wstring& path, const std::wstring& target);
// Not synchronised: set it while no run is going. Returns the previous hook.
FileFaultHook SetFileFaultHook(FileFaultHook hook);
