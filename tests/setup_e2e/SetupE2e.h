// Driving the delivered setup program from outside, as a user would: the
// program is started from a private copy of the delivered folder, its window
// is found by its title, clicks are posted at the positions that the skin's
// layout gives the controls, text is typed into the native path edit, keys
// are posted. Also what the tests look at afterwards beyond the common
// end-to-end support: the log, the shell's folder tree and the skin's teal
// in the window's pixels.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "E2eCommon.h"

namespace e2e {

// The setup tests look every 50 ms: the wizard's pages and boxes change
// within moments of a click.
constexpr DWORD kSetupPollMs = 50;

// Program-files folder the setup program defaults to, for this build's bitness.
std::wstring ExpectedProgramFiles();
// The folder it installs into by default ("<program files>\KeloPdfReader").
std::wstring DefaultFolder();
// Removes the product key and the uninstall entry.
void ForgetInstallation();

// ---------------------------------------------------------------- the skins' layouts

// Rectangles of the named controls of a layout file, computed the way the UI
// library lays them out (floating positions, fixed and flexible sizes,
// padding, insets) for a given client size, at the screen's DPI (the
// programs scale their layouts to it).
class Layout {
public:
    // "SetupDlg.xml", "MsgBoxDlg.xml" of the setup skin in the source tree.
    static std::unique_ptr<Layout> Load(const std::wstring& fileName);
    // A layout of another skin folder of the source tree ("UninstSkin").
    static std::unique_ptr<Layout> Load(const std::wstring& skin, const std::wstring& fileName);
    bool Has(const std::wstring& name, int cx, int cy);
    RECT Rect(const std::wstring& name, int cx, int cy);
    POINT Center(const std::wstring& name, int cx, int cy);

    struct Node;

private:
    std::shared_ptr<Node> m_root;
};

// The layouts the tests drive, loaded once: the wizard ("SetupDlg.xml"), its
// message box ("MsgBoxDlg.xml") and the uninstaller ("UninstDlg.xml").
Layout& SetupLayout();
Layout& MsgBoxLayout();
Layout& UninstLayout();
// A named control of the window's layout clicked at its centre; then afterMs pass.
void ClickControl(HWND hWnd, Layout& layout, const std::wstring& name, DWORD afterMs = 0);
// Share of the skin's teal inside a named control, within its rounded
// corners (an enabled button face is teal).
double TealShareOf(HWND hWnd, Layout& layout, const std::wstring& name);

// ---------------------------------------------------------------- the shell's folder tree

// A tree view of another process: items by their texts, read through a
// buffer in that process (the control's messages carry pointers).
class RemoteTree {
public:
    explicit RemoteTree(HWND hTree);
    ~RemoteTree();
    RemoteTree(const RemoteTree&) = delete;
    RemoteTree& operator=(const RemoteTree&) = delete;
    HTREEITEM Root() const;
    std::vector<HTREEITEM> Children(HTREEITEM item) const;  // expands it first
    std::wstring Text(HTREEITEM item) const;
    void Select(HTREEITEM item) const;
    HTREEITEM Selected() const;

private:
    HWND m_hTree;
    HANDLE m_hProcess = nullptr;
    void* m_pRemote = nullptr;
};

// ---------------------------------------------------------------- pictures

// Screen pixels (0x00RRGGBB) of the window's client area.
class Pixels {
public:
    static Pixels Grab(HWND hWnd);
    DWORD At(int x, int y) const;
    int Width() const { return m_cx; }
    int Height() const { return m_cy; }
    // Share of the pixels in rc that are the setup skin's teal (green well
    // above red, as in the install buttons and the progress bar).
    double TealShare(const RECT& rc) const;
    // Longest run of teal pixels on row y starting at x0.
    int TealRun(int x0, int y) const;
    // Share of the pixels on the outline of rc that have the colour (0x00RRGGBB).
    double OutlineShare(const RECT& rc, DWORD colour) const;

private:
    int m_cx = 0;
    int m_cy = 0;
    std::vector<DWORD> m_px;
};
// The control whose focus mark (a near-black line inside a white one, just
// around the control, kept inside the window) the window shows, among the
// named controls of its layout; empty when none shows it.
std::wstring FocusMarkedControl(HWND hWnd, Layout& layout, const std::vector<std::wstring>& names);
// Waits until the mark is on `name`; false (with what was last seen in
// `seen`) when it does not get there.
bool WaitFocusMark(HWND hWnd, Layout& layout, const std::vector<std::wstring>& names, const std::wstring& name,
                   std::wstring* seen = nullptr, DWORD timeoutMs = 5000);

// ---------------------------------------------------------------- the setup program

// Texts of the setup program (as the user sees them).
extern const wchar_t kSetupTitle[];   // "KeloPDF阅读器安装程序"
extern const wchar_t kSetupClass[];   // "SetupDlg"
extern const wchar_t kMsgBoxClass[];  // "MsgBoxDlg"

// A private copy of the delivered folder.
std::wstring CopyDelivery(const std::wstring& tag);

enum class Page { Folder, License, Progress, Finish, Unknown };
const char* PageName(Page page);
// The wizard page a setup window shows, from its native edits' visibility
// and its pixels.
Page SetupPageOf(HWND hWnd);
bool WaitSetupPage(HWND hWnd, Page page, DWORD timeoutMs);

// One run of the setup program.
class SetupRun {
public:
    explicit SetupRun(const std::wstring& folder);
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    // Starts the program (directly, or through a launcher program that
    // starts it as its child) and waits for its window. The working folder
    // is the setup folder unless another is given.
    bool Start(const std::wstring& workDir = L"");
    bool StartThrough(const std::wstring& launcherExe);
    // Starts another program that brings up the wizard itself (the starter,
    // which unpacks the setup folder elsewhere) and waits for the window.
    bool StartProgram(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir);

    HWND Window() const { return m_hWnd; }
    Process& Proc() { return m_proc; }
    // The program that started the setup (StartThrough, StartProgram).
    Process& Launcher() { return m_launcher; }
    const std::wstring& Folder() const { return m_folder; }
    HWND PathEdit() const;
    std::wstring PathText() const;

    // A control of "SetupDlg.xml" clicked at its centre.
    void Click(const wchar_t* control);
    void TypePath(const std::wstring& text);
    // The page shown now, from the native edits' visibility and the pixels.
    Page CurrentPage() const;
    bool WaitPage(Page page, DWORD timeoutMs);
    // Share of teal in a control's rectangle (an enabled install button is teal).
    double TealShareOf(const wchar_t* control) const;
    // Length in pixels of the progress bar's filled part.
    int ProgressFill() const;
    // A key typed into the wizard (TypeKey), and where its focus mark is
    // among the controls of "SetupDlg.xml".
    bool Key(UINT vk, bool shift = false);
    std::wstring FocusMarked() const;
    bool WaitFocusMark(const std::wstring& name, std::wstring* seen = nullptr) const;
    // The same in the shown message box ("MsgBoxDlg.xml") with its button
    // page (0 no/yes, 1 yes, 2 cancel/ok, 3 ok).
    std::wstring FocusMarkedInBox(HWND hBox, int page) const;
    bool WaitFocusMarkInBox(HWND hBox, int page, const std::wstring& name, std::wstring* seen = nullptr) const;
    bool Screenshot(const std::wstring& name) const;

    // The message box this run shows, if any.
    HWND MessageBox() const;
    HWND WaitMessageBox(DWORD timeoutMs) const;
    // A button of "MsgBoxDlg.xml" clicked at its centre in the shown box.
    void ClickInMessageBox(HWND hBox, const wchar_t* control) const;
    // The shell's folder browser this run shows, once its folder tree is there.
    HWND WaitFolderBrowser(DWORD timeoutMs) const;

    bool WaitExit(DWORD timeoutMs, DWORD* pExitCode = nullptr);

private:
    std::wstring m_folder;
    Process m_proc;
    Process m_launcher;
    HWND m_hWnd = nullptr;
    DWORD m_pid = 0;
};

// A test of the setup program on a private copy of the delivered folder
// (m_folder), with no installation before or after it: the product key,
// the uninstall entry and the default folder are removed, the reader a
// finish page started is ended.
class SetupTest : public ::testing::Test {
protected:
    explicit SetupTest(const wchar_t* tag) : m_tag(tag) {}
    void SetUp() override;
    void TearDown() override;
    // Clicks "立即安装", waits for the finish page and closes the wizard with
    // its close button (which does not start the reader); it ends with 0.
    static void InstallAndClose(SetupRun& run);

    std::wstring m_folder;

private:
    const wchar_t* m_tag;
};

// Lines of %TEMP%\KeloPdfReader\install.log that were added since `from` bytes.
std::wstring InstallLogSince(size_t from);
size_t InstallLogSize();

}  // namespace e2e
