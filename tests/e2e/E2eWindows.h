// Top-level windows found by title and class, posted clicks, typing and keys. Part of the end-to-end support (E2eCommon.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

// Top-level window of this class and title (either may be null: any), of
// the process pid unless it is 0; visible or not.
HWND FindTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid = 0);
HWND WaitForTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs = 100);
// The same once the window is also visible, when the program may still be
// laying it out behind the scenes.
HWND WaitForVisibleWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs = 100);
// Waits until the window's thread takes messages: a program that lays a
// window out before its message loop runs (sizes a box to its text, loads a
// skin) answers only when that is done. False when it does not within timeoutMs.
bool WaitAnswers(HWND hWnd, DWORD timeoutMs);
DWORD WindowPid(HWND hWnd);
// The caption as Windows stores it, without asking the window.
std::wstring WindowTitle(HWND hWnd);
// The text the window itself answers (an edit's contents), within a time limit.
std::wstring WindowText(HWND hWnd);
SIZE ClientSize(HWND hWnd);
// Native child windows (edits, rich edits) of a skinned window, in creation order.
std::vector<HWND> ChildWindows(HWND hWnd);
// The first native child window whose class starts with cls ("Edit", "RichEdit", ...).
HWND FindChild(HWND hParent, const wchar_t* cls);
// True when a is above b in the Z order of top-level windows.
bool IsAbove(HWND a, HWND b);

// The screen's DPI (the prefix's LogPixels when this process started); the
// programs scale their windows to it.
UINT ScreenDpi();

// Mouse move, button down and up at a client point (posted, as the input
// queue would deliver them); then waits afterMs for the program to handle them.
void PostClick(HWND hWnd, POINT pt, DWORD afterMs = 300);
// Each UTF-16 unit as a posted WM_CHAR, unitMs apart; "\r" is the Enter key
// (key down and up). Then waits afterMs.
void TypeText(HWND hEdit, const std::wstring& text, DWORD unitMs = 2, DWORD afterMs = 300);
// Selects everything in an edit and types text over it, all posted at once.
void TypeInto(HWND hEdit, const std::wstring& text);
// A key as the window receives it: WM_KEYDOWN and WM_KEYUP.
void PostKey(HWND hWnd, UINT vk);
// Alt+F4 as it reaches the focused window: WM_SYSKEYDOWN with the Alt bit;
// the default window procedure turns it into the system close command.
void PostAltF4(HWND hWnd);
// A key typed on the keyboard (SendInput, so that the program sees it as a
// person's key, Shift held with it when asked) into hWnd, which is brought
// to the front first; then waits afterMs. False when hWnd cannot be put in
// front.
bool TypeKey(HWND hWnd, UINT vk, bool shift = false, DWORD afterMs = 150);
// Text typed on the keyboard (SendInput, one character at a time, Chinese
// too) into whatever has the keyboard in hWnd, which is brought to the front.
bool TypeChars(HWND hWnd, const std::wstring& text, DWORD afterMs = 150);
// What the system makes of Alt+F4 for the active window: the close
// command itself (the caller waits for the window or the program to end).
void PostSysClose(HWND hWnd);

}  // namespace e2e
