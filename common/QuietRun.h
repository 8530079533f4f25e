// What an unattended run of an engine needs in place of a dialog: a window
// that takes the engine's records without ever being shown, and a loop that
// handles them until the engine's worker has ended.
#pragma once

#include <windows.h>

// A message-only window of a class registered here with the procedure given.
HWND CreateMessageOnlyWindow(const wchar_t* className, WNDPROC proc);

// Handles the records until the worker has ended, then those still queued.
void PumpUntilEnded(HANDLE hThread);
