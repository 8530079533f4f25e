// Screenshots into the test artefacts and pixels of the screen. Part of the end-to-end support (E2eCommon.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "TestFiles.h"

namespace e2e {

// The Windows path of $KELO_ARTIFACTS; empty if unset (the tests' own, TestFiles.h).
using ::ArtifactsDir;
// Screen pixels (0x00RRGGBB) of a screen rectangle, row by row.
std::vector<DWORD> GrabScreen(const RECT& rc);
enum class Raise { OnTop, InPlace };
// Captures the screen around the window (margin pixels each side, for the
// shadow) into $KELO_ARTIFACTS/<name>.png after settleMs to repaint. OnTop
// puts the window above all others for it, since other test programs may
// show windows on the same screen; InPlace leaves the Z order alone, for a
// window whose own boxes must stay above it.
bool SaveScreenshot(HWND hWnd, const std::wstring& name, int margin = 24, DWORD settleMs = 500,
                    Raise raise = Raise::OnTop);
// Waits until the window has handled what was sent to it and its picture on
// the screen stays the same from one look to the next (it is painted, after
// being raised or shown); false when it does not settle within timeoutMs.
bool WaitPictureSettles(HWND hWnd, DWORD timeoutMs);
// Pixels of the window's screen rectangle (0x00RRGGBB), for comparisons;
// the window is put on top first.
std::vector<DWORD> CapturePixels(HWND hWnd);
// A black window of this process just below the given one and reaching
// margin pixels past it, so that a translucent window shows the same
// picture whatever else is on the screen. DestroyWindow ends it.
HWND MakeBackdrop(HWND hAbove, int margin);

}  // namespace e2e
