/*
 * Registers a window class and makes a message-only window of it; waits on a worker thread while
 * dispatching this thread's messages, then drains what is still queued.
 */
#include "QuietRun.h"

HWND CreateMessageOnlyWindow(const wchar_t* className, WNDPROC proc) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(NULL);
    wc.lpszClassName = className;
    if (!::RegisterClassExW(&wc)) return NULL;
    return ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
}

void PumpUntilEnded(HANDLE hThread) {
    MSG msg;
    // A return of WAIT_OBJECT_0 + 1 means input arrived; it is dispatched and the wait resumes.
    while (::MsgWaitForMultipleObjects(1, &hThread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        while (::PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
    while (::PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}
