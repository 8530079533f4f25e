// What the engine tests check about a worker thread once its engine is gone.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "Owners.h"

// A second handle to a worker thread, so that a test still sees the thread
// after the engine that started it (and its own handle) is gone.
inline AutoCloseHandle DuplicateThreadHandle(HANDLE thread) {
    AutoCloseHandle copy;
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), copy.Receive(),
                    SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0);
    return copy;
}

// Destroys the engine: that takes less than 10 s, and its worker has then
// ended by itself, through the end of its thread function, not from outside.
template <class Engine>
void ExpectDestructionEndsWorker(std::unique_ptr<Engine>& engine, HANDLE worker) {
    const DWORD before = GetTickCount();
    engine.reset();
    EXPECT_LT(GetTickCount() - before, 10000u) << "the destructor waited without bound";
    ASSERT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    DWORD exitCode = 1234;
    GetExitCodeThread(worker, &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the worker was ended from outside";
}
