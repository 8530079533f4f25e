/*
 * Tests the thread, lock and single-instance helpers. RecordingThread checks that ThreadHelper
 * runs Run on a new thread and that Wait joins it. The StopWorker and SingleInstance cases start
 * common_probe.exe as a child process and judge it by its exit code, by its log file, or by the
 * WM_COPYDATA messages it sends to windows owned by this process. LockProbe and the two Expect
 * templates run the same mutual-exclusion, recursion and exception checks against LockHelper and
 * MyLock::CMutex, each paired with its own guard type.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "CommonTestUtil.h"
#include "LockHelper.h"
#include "PathUtils.h"
#include "SingleInstance.h"
#include "ThreadHelper.h"

namespace {

// --- ThreadHelper

class RecordingThread : public ThreadHelper {
public:
    // Both fields are set inside Run on the worker thread, and the test reads them only after Wait
    // has returned.
    DWORD ranOn = 0;
    int runs = 0;

protected:
    void Run() override {
        Sleep(50);  // still running when Start returns: Wait has something to join
        ranOn = GetCurrentThreadId();
        ++runs;
    }
};

TEST(ThreadHelper, StartRunsTheBodyOnItsOwnThreadAndWaitJoinsIt) {
    RecordingThread t;
    EXPECT_EQ(t.GetThreadHandle(), nullptr);
    EXPECT_FALSE(t.Wait()) << "nothing to wait for before Start";
    ASSERT_TRUE(t.Start());
    EXPECT_NE(t.GetThreadHandle(), nullptr);
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(t.runs, 1);
    EXPECT_NE(t.ranOn, 0u);
    // The body's thread id must differ from the test thread's, so Start cannot have called Run
    // inline.
    EXPECT_NE(t.ranOn, GetCurrentThreadId());
    EXPECT_TRUE(t.Wait()) << "an ended thread can be waited for again";
}

// --- StopWorker in a probe process: a worker that looks at the stop request
// is joined; one that never does makes the program end at once (exit code 0)
// after its log line, instead of being ended from outside or waited for.

TEST(StopWorker, JoinsAStoppingWorkerAndEndsTheProgramPastAStuckOne) {
    // Each case names the probe's worker kind, the exit code expected from the probe, and whether
    // the still-running line must appear in worker.log.
    struct Case {
        const wchar_t* worker;
        DWORD exitCode;
        bool logged;
    } cases[] = {{L"stopping", 5, false}, {L"stuck", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.worker));
        // Each case gets a fresh temporary folder, so one case's worker.log cannot satisfy the
        // other case's check.
        ct::TempDir dir(L"kelo_stopworker");
        const std::wstring probe = ct::BinPath(L"common_probe.exe");
        EXPECT_EQ(ct::Run(probe, ct::Quote(probe) + L" worker " + ct::Quote(dir.Path()) + L" " + c.worker, 30000),
                  c.exitCode);
        const std::string log = ct::ReadFileBytes(dir / L"worker.log");
        // One comparison covers both outcomes: the line is required for the stuck worker and
        // forbidden for the stopping one.
        EXPECT_EQ(log.find("StopWorker Probe worker still running after 1000 ms") != std::string::npos, c.logged)
            << log;
    }
}

// --- Locks: mutual exclusion, recursion, release on every exit path.

template <typename Lock, typename Guard>
struct LockProbe {
    // counter is volatile, so each read and write in Count really goes to memory and the race
    // window stays open; without exclusion, lost updates would leave the total short.
    Lock* lock;
    volatile long counter;

    // Increments a plain counter in a read-pause-write race window.
    static DWORD WINAPI Count(void* p) {
        LockProbe* s = static_cast<LockProbe*>(p);
        // Each iteration holds the guard across read, pause and write. Sleep(0) runs when i & 1023
        // is zero (i = 0, 1024, 2048 …) and yields inside the window, so another thread would
        // interleave if the lock did not exclude it.
        for (int i = 0; i < 20000; ++i) {
            Guard g(s->lock);
            long v = s->counter;
            if ((i & 1023) == 0) {
                Sleep(0);
            }
            s->counter = v + 1;
        }
        return 0;
    }

    // Takes the lock once and releases it at once; it is used to learn whether another thread can
    // get the lock at that moment.
    static DWORD WINAPI TakeOnce(void* p) {
        Guard g(static_cast<LockProbe*>(p)->lock);
        return 0;
    }
};

template <typename Lock, typename Guard>
void ExpectMutualExclusion(Lock& lock) {
    // Four threads each add 20000, so an exclusive lock yields exactly 80000.
    LockProbe<Lock, Guard> shared = {&lock, 0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(CreateThread(nullptr, 0, &LockProbe<Lock, Guard>::Count, &shared, 0, nullptr));
    }
    // TRUE waits until all four threads have ended, so counter is final before it is read.
    WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads) {
        CloseHandle(h);
    }
    EXPECT_EQ(shared.counter, 4 * 20000);
}

// Whether another thread takes the lock within the time limit. A thread still
// blocked is returned in *pBlocked, to be joined once the lock is free.
template <typename Lock, typename Guard>
bool FreeForOtherThread(LockProbe<Lock, Guard>& probe, HANDLE* pBlocked) {
    // A thread still blocked after 3 s is not closed here; its handle goes back to the caller,
    // which can join it once the lock is released.
    HANDLE h = CreateThread(nullptr, 0, &LockProbe<Lock, Guard>::TakeOnce, &probe, 0, nullptr);
    if (WaitForSingleObject(h, 3000) != WAIT_OBJECT_0) {
        *pBlocked = h;
        return false;
    }
    CloseHandle(h);
    return true;
}

template <typename Lock, typename Guard>
void ExpectRecursiveAndReleasedOnException(Lock& lock) {
    LockProbe<Lock, Guard> probe = {&lock, 0};
    HANDLE hBlocked = nullptr;
    {
        // Two guards on one thread: a lock that cannot be re-entered would block forever on the
        // second guard.
        Guard outer(&lock);
        Guard inner(&lock);  // the owner may take it again
        EXPECT_FALSE((FreeForOtherThread<Lock, Guard>(probe, &hBlocked))) << "held lock was taken by another thread";
    }
    // Leaving the block destroyed inner, then outer; a probe thread blocked until then must now
    // get the lock and end.
    if (hBlocked != nullptr) {
        EXPECT_EQ(WaitForSingleObject(hBlocked, 3000), WAIT_OBJECT_0) << "lock not released after both guards";
        CloseHandle(hBlocked);
    }
    // The throw leaves the try scope, so the guard's destructor runs during unwinding and must
    // unlock there.
    try {
        Guard g(&lock);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {}
    HANDLE hStuck = nullptr;
    EXPECT_TRUE((FreeForOtherThread<Lock, Guard>(probe, &hStuck))) << "lock not released after an exception";
    if (hStuck != nullptr) {
        // A thread still blocked here waits on a lock that stays held, so it cannot be joined; it
        // is ended from outside before the lock object goes out of scope.
        TerminateThread(hStuck, 1);
        CloseHandle(hStuck);
    }
}

TEST(LockHelper, GuardsExcludeRecurseAndRelease) {
    LockHelper lock;
    ExpectMutualExclusion<LockHelper, LockHelperGuard>(lock);
    ExpectRecursiveAndReleasedOnException<LockHelper, LockHelperGuard>(lock);
}

TEST(CMutex, GuardsExcludeRecurseAndRelease) {
    MyLock::CMutex mutex;
    ExpectMutualExclusion<MyLock::CMutex, MyLock::MutexGuard>(mutex);
    ExpectRecursiveAndReleasedOnException<MyLock::CMutex, MyLock::MutexGuard>(mutex);
}

TEST(CMutex, GuardCallsLockAndUnlockThroughTheTable) {
    // Counting overrides the virtual Lock and Unlock, so the counts rise only if MutexGuard calls
    // them through the virtual table.
    struct Counting : MyLock::CMutex {
        int locks = 0;
        int unlocks = 0;
        void Lock() override {
            ++locks;
            CMutex::Lock();
        }
        void Unlock() override {
            ++unlocks;
            CMutex::Unlock();
        }
    } mutex;
    {
        MyLock::MutexGuard g(&mutex);
        EXPECT_EQ(mutex.locks, 1);
        EXPECT_EQ(mutex.unlocks, 0);
    }
    EXPECT_EQ(mutex.unlocks, 1);
}

// --- Single instance

struct CopyDataLog {
    int count = 0;
    WPARAM wParam = 0;
    bool lParamSet = false;
    // cbData starts at ~0u, so a 0 seen later shows that the handler stored the size that was
    // sent.
    DWORD cbData = ~0u;
};

// On WM_COPYDATA, finds the owning Recorder's log through GWLP_USERDATA and records the count,
// wParam and payload size. Every other message gets default handling.
LRESULT CALLBACK RecorderProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        CopyDataLog* log = reinterpret_cast<CopyDataLog*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        ++log->count;
        log->wParam = wParam;
        log->lParamSet = lParam != 0;
        if (lParam != 0) {
            log->cbData = reinterpret_cast<COPYDATASTRUCT*>(lParam)->cbData;
        }
        // Returning TRUE tells the sender that the message was handled.
        return TRUE;
    }
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

class Recorder {
public:
    Recorder(const std::wstring& title) {
        // The static initializer runs once, so the window class is registered by the first
        // Recorder only and later Recorders reuse it.
        static ATOM s_class = [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = RecorderProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"KeloTestCopyDataRecorder";
            return RegisterClassW(&wc);
        }();
        EXPECT_NE(s_class, 0);
        m_hWnd = CreateWindowExW(0, L"KeloTestCopyDataRecorder", title.c_str(), WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        // The window procedure writes through this stored address of the log member for as long as
        // the window exists.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&log));
    }
    ~Recorder() { DestroyWindow(m_hWnd); }
    CopyDataLog log;

private:
    HWND m_hWnd;
};

// Starts the probe as a later copy that uses the given mutex name and window title, with a
// 60-second limit.
DWORD RunSecondCopy(const std::wstring& mutex, const std::wstring& title) {
    std::wstring probe = ct::BinPath(L"common_probe.exe");
    // Pump messages meanwhile: the first copy's window answers the sent message.
    return ct::Run(probe, ct::Quote(probe) + L" instance " + ct::Quote(mutex) + L" " + ct::Quote(title), 60000, true);
}

TEST(SingleInstance, SecondCopyActivatesTheFirstWindowOnceAndEnds) {
    EXPECT_EQ(COPYDATA_ACTIVATE, 2024u);
    std::wstring mutex = L"{" + ct::UniqueName(L"KeloTestMutex") + L"}";
    // UniqueName keeps the mutex and title apart from other runs, so a leftover window or mutex
    // cannot match.
    std::wstring title = ct::UniqueName(L"KeloPDF阅读器") + L"升级程序";

    // No copy yet: a probe is the first one and runs on (exit code 1 here).
    EXPECT_EQ(RunSecondCopy(mutex, title), 1u);

    // This process is the first copy; it keeps the named mutex alive.
    ASSERT_FALSE(IsAnotherInstanceRunning(mutex.c_str(), title.c_str()));
    // The three titles differ by one trailing character. Only the exact title may receive the
    // activation, so the lookup compares whole titles, not prefixes.
    Recorder exact(title);
    Recorder longer(title + L"x");
    Recorder shorter(title.substr(0, title.size() - 1));
    EXPECT_EQ(RunSecondCopy(mutex, title), 0u);
    EXPECT_EQ(exact.log.count, 1);
    EXPECT_EQ(exact.log.wParam, COPYDATA_ACTIVATE);
    EXPECT_TRUE(exact.log.lParamSet);
    // The message carries a COPYDATASTRUCT with no payload, so its cbData is 0.
    EXPECT_EQ(exact.log.cbData, 0u);
    EXPECT_EQ(longer.log.count, 0);
    EXPECT_EQ(shorter.log.count, 0);
}

TEST(SingleInstance, SecondCopyEndsAlsoWhenTheWindowIsNotThereYet) {
    std::wstring mutex = L"{" + ct::UniqueName(L"KeloTestMutex") + L"}";
    std::wstring title = ct::UniqueName(L"KeloTestTitle");
    ASSERT_FALSE(IsAnotherInstanceRunning(mutex.c_str(), title.c_str()));
    // Only a window with a different title exists, so the second copy finds no target and must
    // still exit with code 0.
    Recorder other(title + L" other");
    EXPECT_EQ(RunSecondCopy(mutex, title), 0u);
    EXPECT_EQ(other.log.count, 0);
    // The mutex still exists after the first call released its ownership.
    EXPECT_TRUE(IsAnotherInstanceRunning(mutex.c_str(), title.c_str()));
}

}  // namespace
