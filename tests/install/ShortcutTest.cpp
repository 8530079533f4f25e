// Shell links on the desktop, in quick launch and in the all-users start
// menu, read back through IShellLinkW. Runs in a prefix of its own: it
// redirects shell folders and writes into the common start menu.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "InstallTestSupport.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Shortcut.h"

using namespace installtest;

namespace {

// Mixes ASCII with CJK characters, so each location is checked with a name outside the ANSI range.
// It is the default name of every link and program folder here, and TearDown deletes it.
const wchar_t kName[] = L"Kelo快捷测试";

// Zeroing first leaves every optional field empty or 0. TheThreeLocationsReadBack reads those back
// as empty arguments and description and a hotkey of 0. Target, uninstall target and working
// directory all point into folder.
ShortcutInfo MakeInfo(const std::wstring& folder, const wchar_t* name = kName) {
    ShortcutInfo info;
    memset(&info, 0, sizeof(info));
    wcscpy(info.szName, name);
    wcscpy(info.szTarget, (folder + L"\\KeloPdfReader.exe").c_str());
    wcscpy(info.szUninstTarget, (folder + L"\\Uninst.exe").c_str());
    wcscpy(info.szWorkingDir, folder.c_str());
    return info;
}

// Gives each test a prefix-local shell, a COM apartment, and an install folder holding the three
// files that links may point at.
class ShortcutTest : public ::testing::Test {
protected:
    // KeepShellInsidePrefix returns the desktop path that TheThreeLocationsReadBack compares
    // against. COM must be up before any link is written, hence the assert before the files are
    // made.
    void SetUp() override {
        m_desktop = KeepShellInsidePrefix();
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        m_install.reset(new TempDir(L"shortcut_install"));
        // The contents do not matter, but the files must exist: OptionalFieldsAreAppliedWhenGiven
        // shows that an icon path with no file behind it is dropped.
        WriteBytes(*m_install / L"KeloPdfReader.exe", "x");
        WriteBytes(*m_install / L"Uninst.exe", "x");
        WriteBytes(*m_install / L"icon.ico", "x");
    }
    // Removes kName from all three locations whatever the test did, so a failed test leaves
    // nothing in the shared prefix for the next one. Deleting where nothing exists reports
    // success, as DeleteRemovesLinksAndTheWholeProgramFolder checks.
    void TearDown() override {
        DeleteShortcut(kName, CSIDL_DESKTOP);
        DeleteShortcut(kName, CSIDL_APPDATA);
        DeleteShortcut(kName, CSIDL_COMMON_STARTMENU);
    }

    std::wstring DesktopLink(const wchar_t* name = kName) const {
        return ShellFolder(CSIDL_DESKTOP) + L"\\" + name + L".lnk";
    }
    // Links made for CSIDL_APPDATA land in the quick launch folder, not in the application data
    // folder itself.
    std::wstring QuickLaunchLink(const wchar_t* name = kName) const {
        return QuickLaunchFolder() + L"\\" + name + L".lnk";
    }
    // The per-program folder under the all-users start menu. sub is "Programs" here, while
    // LocalisedStartMenu builds the "程序" variant by hand.
    std::wstring ProgramFolder(const wchar_t* sub = L"Programs", const wchar_t* name = kName) const {
        return ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\" + sub + L"\\" + name;
    }

    // Declared first, so it is destroyed last, after the TempDir.
    ScopedCoInit m_com;
    std::wstring m_desktop;
    std::unique_ptr<TempDir> m_install;
};

TEST_F(ShortcutTest, TheThreeLocationsReadBack) {
    const std::wstring dir = m_install->Path();
    const ShortcutInfo info = MakeInfo(dir);
    // Stops the test before anything is written if the desktop redirect did not take, so the real
    // desktop stays untouched.
    ASSERT_EQ(ShellFolder(CSIDL_DESKTOP), m_desktop) << "the desktop stays inside the prefix";

    EXPECT_TRUE(CreateShortcut(info, CSIDL_DESKTOP));
    EXPECT_TRUE(CreateShortcut(info, CSIDL_APPDATA));
    EXPECT_TRUE(CreateShortcut(info, CSIDL_COMMON_STARTMENU));

    const std::wstring menu = ProgramFolder();
    // The start-menu link sits inside its own program folder, unlike the other two.
    const std::wstring links[] = {DesktopLink(), QuickLaunchLink(), menu + L"\\" + kName + L".lnk"};
    for (const std::wstring& lnk : links) {
        // Names the link in any failure below.
        SCOPED_TRACE(ToNarrow(lnk));
        const LinkInfo link = ReadLink(lnk);
        ASSERT_TRUE(link.loaded);
        EXPECT_EQ(link.target, dir + L"\\KeloPdfReader.exe");
        EXPECT_EQ(link.workingDir, dir);
        EXPECT_EQ(link.arguments, L"");
        EXPECT_EQ(link.description, L"");
        EXPECT_EQ(link.hotkey, 0);
    }
    // Only the start-menu call also makes an uninstall link, named "卸载 " plus the name, beside the
    // main one.
    const LinkInfo uninst = ReadLink(menu + L"\\卸载 " + kName + L".lnk");
    ASSERT_TRUE(uninst.loaded);
    EXPECT_EQ(uninst.target, dir + L"\\Uninst.exe");
    EXPECT_EQ(uninst.workingDir, dir) << "the uninstall link keeps the other fields";

    // The uninstall link exists only in the start menu.
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_DESKTOP) + L"\\卸载 " + kName + L".lnk"));
    EXPECT_FALSE(Exists(QuickLaunchFolder() + L"\\卸载 " + kName + L".lnk"));
}

TEST_F(ShortcutTest, OptionalFieldsAreAppliedWhenGiven) {
    const std::wstring dir = m_install->Path();
    ShortcutInfo info = MakeInfo(dir);
    wcscpy(info.szArguments, L"-run update");
    wcscpy(info.szIcon, (dir + L"\\icon.ico").c_str());
    info.nIconIndex = 2;
    wcscpy(info.szDescription, L"阅读器");
    // The low byte is the virtual key and the high byte the modifiers. 'K' is 0x4B and
    // HOTKEYF_CONTROL|HOTKEYF_ALT is 0x02|0x04 = 0x06, giving 0x064B, which the link must return
    // unchanged.
    info.wHotkey = MAKEWORD('K', HOTKEYF_CONTROL | HOTKEYF_ALT);
    info.nShowCmd = SW_SHOWMAXIMIZED;
    ASSERT_TRUE(CreateShortcut(info, CSIDL_DESKTOP));
    const LinkInfo link = ReadLink(DesktopLink());
    ASSERT_TRUE(link.loaded);
    EXPECT_EQ(link.arguments, L"-run update");
    EXPECT_EQ(link.icon, dir + L"\\icon.ico");
    EXPECT_EQ(link.iconIndex, 2);
    EXPECT_EQ(link.description, L"阅读器");
    EXPECT_EQ(link.hotkey, info.wHotkey);
    EXPECT_EQ(link.showCmd, SW_SHOWMAXIMIZED);

    // An icon file that does not exist is not applied; the link is still made.
    wcscpy(info.szIcon, (dir + L"\\missing.ico").c_str());
    // Recreating replaces the earlier desktop link, so the old icon does not survive and the field
    // reads empty.
    ASSERT_TRUE(CreateShortcut(info, CSIDL_DESKTOP));
    EXPECT_EQ(ReadLink(DesktopLink()).icon, L"");
}

// A second install into another folder overwrites both start-menu links in place rather than
// failing on the existing files.
TEST_F(ShortcutTest, AnExistingLinkIsReplaced) {
    TempDir other(L"shortcut_other");
    ASSERT_TRUE(CreateShortcut(MakeInfo(m_install->Path()), CSIDL_COMMON_STARTMENU));
    ASSERT_TRUE(CreateShortcut(MakeInfo(other.Path()), CSIDL_COMMON_STARTMENU));
    EXPECT_EQ(ReadLink(ProgramFolder() + L"\\" + kName + L".lnk").target, other.Path() + L"\\KeloPdfReader.exe");
    EXPECT_EQ(ReadLink(ProgramFolder() + L"\\卸载 " + kName + L".lnk").target, other.Path() + L"\\Uninst.exe");
}

TEST_F(ShortcutTest, AnInvalidNameFailsAlone) {
    // '<' and '>' are not allowed in Windows file names, so creation fails in every location.
    const ShortcutInfo bad = MakeInfo(m_install->Path(), L"Kelo<Bad>");
    for (int csidl : {CSIDL_DESKTOP, CSIDL_APPDATA, CSIDL_COMMON_STARTMENU}) {
        EXPECT_FALSE(CreateShortcut(bad, csidl)) << "location " << csidl;
    }
    // No half-made program folder is left behind.
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Programs\\Kelo<Bad>"));
    // The next, valid link is unaffected.
    EXPECT_TRUE(CreateShortcut(MakeInfo(m_install->Path()), CSIDL_DESKTOP));
    EXPECT_TRUE(ReadLink(DesktopLink()).loaded);
}

// Names with separators or dot components are refused by both calls, and the neighbouring folder
// and Programs itself come through unchanged.
TEST_F(ShortcutTest, NamesThatLeaveTheLocationAreRefused) {
    // A folder beside the program folders that such a name would reach.
    const std::wstring programs = ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Programs";
    const std::wstring victim = programs + L"\\KeloVictim";
    CreateDirectoryW(victim.c_str(), nullptr);
    WriteBytes(victim + L"\\keep.txt", "keep");
    // Each name either carries a backslash or a forward slash, or is a bare dot component.
    for (const wchar_t* name : {L"..\\KeloVictim", L"KeloVictim\\..", L"a/b", L"..", L"."}) {
        SCOPED_TRACE(ToNarrow(name));
        EXPECT_FALSE(CreateShortcut(MakeInfo(m_install->Path(), name), CSIDL_COMMON_STARTMENU));
        // Deleting under such a name reports success, but the checks after the loop show it
        // removes nothing outside its location.
        EXPECT_TRUE(DeleteShortcut(name, CSIDL_COMMON_STARTMENU));
    }
    // An empty name would make the program folder Programs itself. It too reports success while
    // Programs stays.
    EXPECT_TRUE(DeleteShortcut(L"", CSIDL_COMMON_STARTMENU));
    EXPECT_TRUE(Exists(victim + L"\\keep.txt"));
    EXPECT_TRUE(IsDir(programs));
    // Created outside the fixture's TempDirs, so it is removed by hand.
    RemoveDirTree(victim);
}

TEST_F(ShortcutTest, DeleteRemovesLinksAndTheWholeProgramFolder) {
    const ShortcutInfo info = MakeInfo(m_install->Path());
    for (int csidl : {CSIDL_DESKTOP, CSIDL_APPDATA, CSIDL_COMMON_STARTMENU}) ASSERT_TRUE(CreateShortcut(info, csidl));
    // A foreign file inside the program folder does not stop the folder from being removed with
    // everything in it.
    WriteBytes(ProgramFolder() + L"\\readme.txt", "placed there by someone else");
    // Only the link with the given name goes; other links on the desktop stay.
    WriteBytes(ShellFolder(CSIDL_DESKTOP) + L"\\KeloOther.lnk", "other");

    for (int csidl : {CSIDL_DESKTOP, CSIDL_APPDATA, CSIDL_COMMON_STARTMENU}) EXPECT_TRUE(DeleteShortcut(kName, csidl));
    EXPECT_FALSE(Exists(DesktopLink()));
    EXPECT_FALSE(Exists(QuickLaunchLink()));
    EXPECT_FALSE(Exists(ProgramFolder()));
    EXPECT_TRUE(Exists(ShellFolder(CSIDL_DESKTOP) + L"\\KeloOther.lnk")) << "other links stay";
    DeleteFileW((ShellFolder(CSIDL_DESKTOP) + L"\\KeloOther.lnk").c_str());

    // Nothing left to delete: still true, nothing changes.
    for (int csidl : {CSIDL_DESKTOP, CSIDL_APPDATA, CSIDL_COMMON_STARTMENU}) EXPECT_TRUE(DeleteShortcut(kName, csidl));
    // The parent Programs folder survives; only the per-program folder is removed.
    EXPECT_TRUE(IsDir(ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Programs"));
}

// A start menu with only a localised "程序" folder, and one that does not exist.
class LocalisedStartMenu : public ShortcutTest {
protected:
    // Base SetUp runs first so COM and the prefix are ready. The current value is saved before
    // Redirect overwrites it.
    void SetUp() override {
        ShortcutTest::SetUp();
        // If m_original is still empty afterwards, there was no value to read, and TearDown then
        // deletes the value instead of restoring it.
        m_original.clear();
        ReadRegString(HKEY_LOCAL_MACHINE, kUserShellFolders, L"Common Start Menu", m_original);
        m_menu.reset(new TempDir(L"startmenu"));
        Redirect(m_menu->Path());
    }
    void TearDown() override {
        // Links are deleted while the redirect still points at m_menu, before the registry is
        // restored.
        ShortcutTest::TearDown();
        if (m_original.empty())
            DeleteRegValue(HKEY_LOCAL_MACHINE, kUserShellFolders, L"Common Start Menu");
        else
            SetRegString(HKEY_LOCAL_MACHINE, kUserShellFolders, L"Common Start Menu", m_original, REG_EXPAND_SZ);
        SetRegString(HKEY_LOCAL_MACHINE, kShellFolders, L"Common Start Menu", m_original);
    }
    void Redirect(const std::wstring& folder) {
        // The User Shell Folders value must be written, and the Shell Folders copy is written as
        // well. ProgramFolderFallsBackToChengxu asserts that ShellFolder then reports the new
        // path.
        ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kUserShellFolders, L"Common Start Menu", folder, REG_EXPAND_SZ));
        SetRegString(HKEY_LOCAL_MACHINE, kShellFolders, L"Common Start Menu", folder);
    }

    std::wstring m_original;
    std::unique_ptr<TempDir> m_menu;
};

TEST_F(LocalisedStartMenu, ProgramFolderFallsBackToChengxu) {
    ASSERT_EQ(ShellFolder(CSIDL_COMMON_STARTMENU), m_menu->Path()) << "the start menu redirect took effect";
    // When the shortcut is made, only "程序" exists, not "Programs".
    ASSERT_TRUE(CreateDirectoryW((*m_menu / L"程序").c_str(), nullptr));

    ASSERT_TRUE(CreateShortcut(MakeInfo(m_install->Path()), CSIDL_COMMON_STARTMENU));
    const std::wstring folder = *m_menu / (std::wstring(L"程序\\") + kName);
    EXPECT_EQ(ReadLink(folder + L"\\" + kName + L".lnk").target, m_install->Path() + L"\\KeloPdfReader.exe");
    EXPECT_EQ(ReadLink(folder + L"\\卸载 " + kName + L".lnk").target, m_install->Path() + L"\\Uninst.exe");
    // The fallback never creates a "Programs" folder.
    EXPECT_FALSE(Exists(*m_menu / L"Programs"));

    EXPECT_TRUE(DeleteShortcut(kName, CSIDL_COMMON_STARTMENU));
    EXPECT_FALSE(Exists(folder));
    // Deletion removes the per-program folder but leaves "程序" itself.
    EXPECT_TRUE(IsDir(*m_menu / L"程序"));
}

TEST_F(LocalisedStartMenu, AMissingLocationFailsAndTouchesNothing) {
    const std::wstring missing = *m_menu / L"absent";
    // Points the start menu at a folder that does not exist.
    Redirect(missing);
    EXPECT_FALSE(CreateShortcut(MakeInfo(m_install->Path()), CSIDL_COMMON_STARTMENU));
    // Unlike an existing location with nothing in it, a missing location makes deletion report
    // failure.
    EXPECT_FALSE(DeleteShortcut(kName, CSIDL_COMMON_STARTMENU));
    EXPECT_FALSE(Exists(missing));
}

}  // namespace
