// Waiting for a condition instead of for a fixed time, by the tests and the
// benchmarks: a bound that is reached is a failure the caller reports, not a
// measure of speed.
#pragma once

#include <windows.h>

#include <functional>

// Polls done() every stepMs until it holds or timeoutMs have passed.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 100);
// For an effect that must not come (a key that does nothing, a worker that
// stays ended): polls held() every stepMs for the whole periodMs, the time
// the program would take to show the effect; false at the first look where
// it no longer holds.
bool HoldsFor(const std::function<bool()>& held, DWORD periodMs, DWORD stepMs = 100);
