/*
 * Both loops test the condition before the deadline, so it gets at least one look even when the
 * bound is zero; between looks each sleeps stepMs.
 */
#include "Waiting.h"

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(stepMs);  // the poll interval
    }
}

bool HoldsFor(const std::function<bool()>& held, DWORD periodMs, DWORD stepMs) {
    const ULONGLONG end = GetTickCount64() + periodMs;
    for (;;) {
        if (!held()) return false;
        if (GetTickCount64() >= end) return true;
        Sleep(stepMs);  // the poll interval
    }
}
