// What every end-to-end test needs to run the real programs under Wine and
// drive them from outside, as a user would: waiting, files and text, the
// registry in the programs' view, processes, top-level windows found by
// title and class, posted clicks, typing and keys, screenshots into the test
// artefacts and pixels of the screen. The setup program's own driving
// (tests/setup_e2e) and the uninstaller's and updater's (tests/uninst_e2e)
// build on it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace e2e {

// ---------------------------------------------------------------- waiting, files, text

// Polls done() every stepMs until it holds or timeoutMs have passed.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 100);

std::wstring ModuleDir();
bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
// ReadFileBytes, WriteFileBytes and RemoveTree: those of every test (TestFiles.h).
using ::ReadFileBytes;
using ::WriteFileBytes;
using ::RemoveTree;
// Copies a folder tree; false when a file could not be copied or a name is empty.
bool CopyTree(const std::wstring& from, const std::wstring& to);
// Creates a folder with all missing parents; true when it exists afterwards.
bool MakeDirs(const std::wstring& path);
// A new empty folder under the temporary folder ("<tmp>\<prefix><pid>_<n>").
std::wstring NewTempDir(const std::wstring& prefix);
// Files directly in a folder whose names end with suffix (any case), sorted.
std::vector<std::wstring> FilesEndingWith(const std::wstring& dir, const std::wstring& suffix);
// Full paths of every "*.log" file below root, with their last write times.
struct FileStamp {
    std::wstring path;
    ULONGLONG writeTime;
    bool operator==(const FileStamp& o) const { return path == o.path && writeTime == o.writeTime; }
};
std::vector<FileStamp> FindLogFiles(const std::wstring& root);

// Lines of a UTF-16LE file without byte-order mark (the stand-in's command-line record).
std::vector<std::wstring> ReadUtf16Lines(const std::wstring& path);
// Lines of a text file in GBK, the code page of the suite's narrow text under the test locale.
std::vector<std::wstring> ReadAnsiLines(const std::wstring& path);
std::wstring FromCodePage(const std::string& bytes, UINT codePage);
std::string ToCodePage(const std::wstring& text, UINT codePage);
std::string ToGbk(const std::wstring& text);
std::wstring FromGbk(const std::string& bytes);
std::wstring Lower(std::wstring text);
bool Contains(const std::wstring& text, const std::wstring& part);

// ---------------------------------------------------------------- registry (the programs' own view)

std::wstring ReadHklm(const wchar_t* subKey, const wchar_t* value);
bool HklmKeyExists(const wchar_t* subKey);
bool WriteHklm(const wchar_t* subKey, const wchar_t* value, const std::wstring& text);
void DeleteHklmTree(const wchar_t* subKey);

// ---------------------------------------------------------------- processes

// A started program; the handle is closed with the object (the program runs on).
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Directly, or, for a program that asks for administrator rights, as
    // Windows starts it. The working folder is dir unless it is empty.
    bool Start(const std::wstring& exe, const std::wstring& args, const std::wstring& dir);
    // Through the shell with the verb "runas", as Windows starts a
    // requireAdministrator program from the uninstall entry or a link.
    bool StartElevated(const std::wstring& exe, const std::wstring& args, const std::wstring& dir);
    bool IsRunning() const;
    // Exit code, or STILL_ACTIVE when the process has not ended within timeoutMs.
    DWORD WaitExit(DWORD timeoutMs);
    void Kill();
    // Lets go of the process (closes the handle).
    void Close();
    HANDLE Handle() const { return m_h; }
    DWORD Pid() const { return m_pid; }

private:
    HANDLE m_h = nullptr;
    DWORD m_pid = 0;
};

// Process ids of every running process with this executable name.
std::vector<DWORD> ProcessIds(const wchar_t* exeName);
bool IsProcessRunning(const wchar_t* exeName);
// Full path of a running process's program file, or empty.
std::wstring ProcessImagePath(DWORD pid);
// Terminates every process of this executable name (cleanup between tests).
void KillAll(const wchar_t* exeName);

// ---------------------------------------------------------------- windows and input

// Top-level window of this class and title (either may be null: any), of
// the process pid unless it is 0; visible or not.
HWND FindTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid = 0);
HWND WaitForTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs = 100);
// The same once the window is also visible, when the program may still be
// laying it out behind the scenes.
HWND WaitForVisibleWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs = 100);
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

// The screen's DPI (the prefix's LogPixels when this process started), and
// a point of a layout (pixels at 96 DPI) where the programs, which scale
// their windows to it, draw it.
UINT ScreenDpi();
POINT AtScreenDpi(POINT pt);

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
// command itself; then waits 300 ms.
void PostSysClose(HWND hWnd);

// ---------------------------------------------------------------- pictures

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
// Pixels of the window's screen rectangle (0x00RRGGBB), for comparisons;
// the window is put on top first.
std::vector<DWORD> CapturePixels(HWND hWnd);
// A black window of this process just below the given one and reaching
// margin pixels past it, so that a translucent window shows the same
// picture whatever else is on the screen. DestroyWindow ends it.
HWND MakeBackdrop(HWND hAbove, int margin);
// Handles this thread's messages (the test's own windows) for ms milliseconds.
void PumpFor(DWORD ms);
// Prints a step of a scenario to stdout (the main command shows them).
void Step(const char* format, ...);

// ---------------------------------------------------------------- the suite

// The delivered setup folder of this build (<build>/delivery/KeloPdfReaderSetup),
// or the one named by the environment variable KELO_SETUP_DELIVERY (e.g. a
// signed build's).
std::wstring DeliveryDir();

// Title of a program's window with the default display name.
std::wstring SetupTitle();
std::wstring UninstTitle();
std::wstring UpdateTitle();

}  // namespace e2e
