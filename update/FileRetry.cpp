/*
 * Runs the update's file renames, openings, deletions and folder removals through one fault hook,
 * and retries renames and openings while Windows reports a transient sharing, lock or access
 * error. TryOnce asks the shared hook before each real call. TryOnceWhereClear puts the caller's
 * path check in front of it. RetryFileCall loops over that with the pause table and logs the
 * outcome. RetryRename and RetryOpen wrap Windows calls in RetryFileCall, the delete and
 * folder-removal wrappers call TryOnce just once, and RemoveAtRestart is the fallback that
 * schedules a deletion instead.
 */
#include "FileRetry.h"

#include "FileHolders.h"
#include "Log.h"
#include "ThreadHelper.h"

// The eight pauses add up to 1840 ms; the first entry follows the first try.
const DWORD kRetryPausesMs[kFileTries - 1] = {20, 40, 80, 150, 250, 350, 450, 500};

namespace {

// Shared by every wrapper below; while it stays null, TryOnce goes straight to the real call.
FileFaultHook g_pfnFaultHook = nullptr;

// One try: the hook's error when it sets one, else the call itself.
bool TryOnce(FileCall call, const std::wstring& path, const std::wstring& target,
             const std::function<bool()>& attempt) {
    const DWORD fault = g_pfnFaultHook != nullptr ? g_pfnFaultHook(call, path, target) : 0;
    if (fault != 0) {
        // A simulated fault is left as the last error, so the retry loop and the log treat it like
        // one Windows reported.
        SetLastError(fault);
        return false;
    }
    return attempt();
}

// One try, made only while the way is clear; a refusal is no transient
// error, so it ends the tries.
bool TryOnceWhereClear(FileCall call, const std::wstring& path, const std::wstring& target,
                       const std::function<bool()>& attempt, const WayCheck& wayClear) {
    // An empty WayCheck means no check; the check comes before the hook, so every try, simulated
    // or real, follows a fresh look at the paths.
    if (wayClear && !wayClear()) return false;
    return TryOnce(call, path, target, attempt);
}

}  // namespace

FileFaultHook SetFileFaultHook(FileFaultHook hook) {
    const FileFaultHook previous = g_pfnFaultHook;
    g_pfnFaultHook = hook;
    return previous;
}

bool IsTransientFileError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool RetryFileCall(FileCall call, const wchar_t* func, const std::wstring& path, const std::wstring& target,
                   HANDLE hStop, const std::function<bool()>& attempt, const WayCheck& wayClear) {
    int tries = 1;
    bool ok = TryOnceWhereClear(call, path, target, attempt, wayClear);
    DWORD error = ok ? 0 : GetLastError();
    // tries counts the tries made: three transient failures then a success pass pauses of 20, 40
    // and 80 ms and leave tries at 4.
    for (; !ok && IsTransientFileError(error) && tries < kFileTries; ++tries) {
        // When hStop is set the loop ends early, and error still holds the previous try's failure.
        if (!PauseUnlessSignaled(kRetryPausesMs[tries - 1], hStop)) break;
        ok = TryOnceWhereClear(call, path, target, attempt, wayClear);
        error = ok ? 0 : GetLastError();
    }
    // A success on the first try, or a failure that is not transient, logs nothing here.
    if (ok && tries > 1) {
        KELO_LOG_AS(LOG_INFO, func, L"文件暂时被占用，重试后成功 path=[%s] tries=[%d]", path.c_str(), tries);
    } else if (!ok && IsTransientFileError(error)) {
        KELO_LOG_AS(LOG_ERROR, func, L"文件被占用，重试后仍失败 path=[%s] error=[%u] tries=[%d] holder=[%s]",
                    path.c_str(), (unsigned)error, tries, DescribeFileHolders(path).c_str());
    }
    // Puts the last try's error back after the logging calls, so the caller reads that error and
    // nothing the logging left.
    SetLastError(error);
    return ok;
}

bool RetryRename(const wchar_t* func, const std::wstring& from, const std::wstring& to, HANDLE hStop,
                 const WayCheck& wayClear) {
    // With flags 0 an existing target makes the rename fail with an error that is not transient,
    // so it is not retried.
    return RetryFileCall(
        FileCall::kRename, func, from, to, hStop, [&] { return MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE; },
        wayClear);
}

HANDLE RetryOpen(const wchar_t* func, const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags, HANDLE hStop, const WayCheck& wayClear) {
    HANDLE h = INVALID_HANDLE_VALUE;
    RetryFileCall(
        FileCall::kOpen, func, path, std::wstring(), hStop,
        [&] {
            // h is overwritten on every try, so it ends as either the handle of the try that
            // succeeded or INVALID_HANDLE_VALUE; the returned bool is not needed.
            h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
            return h != INVALID_HANDLE_VALUE;
        },
        wayClear);
    return h;
}

bool DeleteFileOnce(const std::wstring& path) {
    return TryOnce(FileCall::kDelete, path, std::wstring(), [&] { return DeleteFileW(path.c_str()) != FALSE; });
}

bool RemoveFolderOnce(const std::wstring& path) {
    return TryOnce(FileCall::kRemoveFolder, path, std::wstring(),
                   [&] { return RemoveDirectoryW(path.c_str()) != FALSE; });
}

bool RemoveAtRestart(const wchar_t* func, const std::wstring& path) {
    // Success only means the deletion is scheduled; nothing is deleted now.
    if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        KELO_LOG_AS(LOG_WARN, func, L"无法删除，重启后删除 path=[%s]", path.c_str());
        return true;
    }
    const DWORD error = GetLastError();
    KELO_LOG_AS(LOG_ERROR, func, L"无法删除，也无法安排重启后删除 path=[%s] error=[%u]", path.c_str(), (unsigned)error);
    SetLastError(error);
    return false;
}
