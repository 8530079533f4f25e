// The setup wizard's pages, folder choice and questions, driven through its
// window from a private copy of the delivered folder.
#include <gtest/gtest.h>
#include <richedit.h>

#include <algorithm>

#include "Product.h"
#include "AccReader.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

// Upper bound for each wait on a wizard page or a message box to appear, in milliseconds.
const DWORD kPageTimeoutMs = 20000;
// Upper bound for waiting on the setup process to end after a close.
const DWORD kExitTimeoutMs = 20000;
// Long enough for a click that should have had an effect to show it.
const DWORD kSettleMs = 1500;

const wchar_t kMsgInvalid[] = L"安装目录无效，请重新指定!";
// The question expected when the typed folder is the registered one. The line break is part of the
// text, so the screen-reader match against the box's static text must see it too.
const wchar_t kMsgOverwrite[] = L"您计算机已经安装过\n确定要覆盖安装吗?";
// The question expected when a registration exists but another folder was typed. Cases point at
// these arrays, so the check at the screenshot step can compare pointers.
const wchar_t kMsgContinue[] = L"您计算机已经安装过，确定要继续安装吗?";

// EnumChildWindows callback: p carries the std::wstring being filled, and returning TRUE keeps the
// enumeration going over every child.
BOOL CALLBACK AppendChildText(HWND h, LPARAM p) {
    *reinterpret_cast<std::wstring*>(p) += WindowText(h) + L"\n";
    // Never stops early, so every descendant's text ends up in the result.
    return TRUE;
}

// The texts of a dialog's child windows, one per line.
std::wstring ChildTexts(HWND hDlg) {
    std::wstring all;
    // EnumChildWindows also visits grandchildren, so texts nested below group windows are included
    // too.
    EnumChildWindows(hDlg, AppendChildText, reinterpret_cast<LPARAM>(&all));
    return all;
}

// Fixture that adds a scratch folder for test-made install targets, files and fake registrations
// on top of the SetupTest base.
class WizardTest : public SetupTest {
protected:
    WizardTest() : SetupTest(L"wizard") {}
    void SetUp() override {
        // Stops here if the base setup failed, so no scratch folder is made for a run that cannot
        // go on.
        ASSERT_NO_FATAL_FAILURE(SetupTest::SetUp());
        // Typed, registered and planted paths all live below this folder, so one RemoveTree in
        // TearDown clears every case.
        m_scratch = NewTempDir(L"kelo_wizard_folders");
        ASSERT_FALSE(m_scratch.empty());
    }
    void TearDown() override {
        // Removed before the base teardown runs.
        RemoveTree(m_scratch);
        SetupTest::TearDown();
    }

    std::wstring m_scratch;
};

// ---------------------------------------------------------------- the folder shown first

TEST_F(WizardTest, ShowsRegisteredFolderWhileItExistsElseTheDefault) {
    // Kept below m_scratch\Registered so that removing that tree turns the "exists" case into the
    // "deleted" one.
    const std::wstring registered = m_scratch + L"\\Registered\\KeloPdfReader";
    struct Case {
        const char* what;
        bool bRegister;
        bool bCreate;
        std::wstring expected;
    } cases[] = {
        {"nothing registered", false, false, DefaultFolder()},
        {"registered folder exists", true, true, registered},
        {"registered folder deleted", true, false, DefaultFolder()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no earlier registration, so a value written by the previous case
        // cannot decide this one.
        ForgetInstallation();
        // Clears any folder a previous case created, so bCreate alone decides whether the
        // registered path exists.
        RemoveTree(m_scratch + L"\\Registered");
        if (c.bCreate) {
            ASSERT_TRUE(MakeDirs(registered));
        }
        if (c.bRegister) {
            ASSERT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, registered));
        }

        // A fresh setup process per case, because the folder shown is decided when the wizard
        // starts.
        SetupRun run(m_folder);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
        EXPECT_EQ(run.PathText(), c.expected);
        // Closing each run lets the next case start its own copy without meeting this one.
        run.Click(L"closeBtn");
        EXPECT_TRUE(run.WaitExit(kExitTimeoutMs));
    }
}

// ---------------------------------------------------------------- licence and agreement

TEST_F(WizardTest, LicencePageAndAgreementBox) {
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    EXPECT_EQ(run.PathText(), DefaultFolder());
    run.Screenshot(L"setup-page0-folder");
    // The install button's share of teal pixels tells enabled (above one half) from greyed out
    // (below one tenth, checked later).
    EXPECT_GT(run.TealShareOf(L"btnInstall"), 0.5) << "the install button is not drawn enabled";

    // Escape does nothing on the first page.
    PostKey(run.Window(), VK_ESCAPE);
    // Sent to both the window and the edit, so Escape is tried wherever keyboard focus happens to
    // be.
    PostKey(run.PathEdit(), VK_ESCAPE);
    // HoldsFor requires the condition to stay true for the whole settle time, polled every
    // kSetupPollMs, not just once.
    ASSERT_TRUE(HoldsFor([&] { return run.CurrentPage() == Page::Folder; }, kSettleMs, kSetupPollMs))
        << "Escape left the folder page";

    // This button opens the licence page.
    run.Click(L"btnProtocal");
    ASSERT_TRUE(run.WaitPage(Page::License, kPageTimeoutMs));
    HWND hRich = FindChild(run.Window(), L"RichEdit");
    ASSERT_NE(hRich, nullptr);
    const std::wstring licence = WindowText(hRich);
    EXPECT_TRUE(Contains(licence, L"KeloPDF阅读器 软件许可协议")) << "licence text not loaded";
    EXPECT_TRUE(Contains(licence, L"许可范围"));
    // A first visible line of 0 means the rich edit is scrolled to the top of the text.
    EXPECT_EQ(SendMessageW(hRich, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "the licence does not start at its top";
    run.Screenshot(L"setup-page1-licence");

    // Nor on the licence page.
    PostKey(run.Window(), VK_ESCAPE);
    PostKey(hRich, VK_ESCAPE);
    ASSERT_TRUE(HoldsFor([&] { return run.CurrentPage() == Page::License; }, kSettleMs, kSetupPollMs))
        << "Escape left the licence page";

    run.Click(L"btnBack");
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));

    // Clearing the box greys the button out, and it does nothing then.
    run.Click(L"ckOk");
    // The redraw is asynchronous, so this polls for up to 5 s until the teal share falls under
    // 0.1.
    EXPECT_TRUE(WaitFor([&] { return run.TealShareOf(L"btnInstall") < 0.1; }, 5000, kSetupPollMs)) << "not greyed out";
    run.Screenshot(L"setup-page0-agreement-cleared");
    run.Click(L"btnInstall");
    // All three must hold throughout: still on the folder page, no message box, and no default
    // install folder created.
    EXPECT_TRUE(HoldsFor(
        [&] { return run.CurrentPage() == Page::Folder && run.MessageBox() == nullptr && !DirExists(DefaultFolder()); },
        kSettleMs, kSetupPollMs))
        << "the greyed-out button did something";
    // Repeated after the hold, so a failure names which of the three conditions broke.
    EXPECT_EQ(run.CurrentPage(), Page::Folder);
    EXPECT_EQ(run.MessageBox(), nullptr);
    EXPECT_FALSE(DirExists(DefaultFolder())) << "a disabled button started the installation";

    run.Click(L"ckOk");
    EXPECT_TRUE(WaitFor([&] { return run.TealShareOf(L"btnInstall") > 0.5; }, 5000, kSetupPollMs))
        << "not enabled again";

    run.Click(L"closeBtn");
    // Preset to a non-zero value, so the zero check fails if WaitExit never writes the code.
    DWORD code = 1234;
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
    // Closing from the folder page must leave no installation behind.
    EXPECT_FALSE(DirExists(DefaultFolder()));
}

// ---------------------------------------------------------------- typed folders

TEST_F(WizardTest, TypedFolderGetsTheProductFolderAppended) {
    // typed is what goes into the edit; installedInto is where the registry and files must end up.
    // The product folder is appended unless the last component is exactly KeloPdfReader: the
    // lower-case case gets it appended.
    struct Case {
        std::wstring typed;
        std::wstring installedInto;
    } cases[] = {
        {m_scratch + L"\\Apps", m_scratch + L"\\Apps\\KeloPdfReader"},
        {m_scratch + L"\\Apps2\\KeloPdfReader", m_scratch + L"\\Apps2\\KeloPdfReader"},
        {m_scratch + L"\\Apps3\\kelopdfreader", m_scratch + L"\\Apps3\\kelopdfreader\\KeloPdfReader"},
        // A closing backslash does not double the separator.
        {m_scratch + L"\\Apps4\\", m_scratch + L"\\Apps4\\KeloPdfReader"},
        {m_scratch + L"\\Apps5\\KeloPdfReader\\", m_scratch + L"\\Apps5\\KeloPdfReader"},
    };
    for (const Case& c : cases) {
        // Labels the failure with the typed path, narrowed character by character.
        SCOPED_TRACE(testing::Message() << "typed " << std::string(c.typed.begin(), c.typed.end()).c_str());
        // Clears the previous case's registration so the wizard does not question an existing
        // installation.
        ForgetInstallation();
        SetupRun run(m_folder);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
        run.TypePath(c.typed);
        // Installing before the edit holds the whole typed text would test a partial path.
        ASSERT_TRUE(WaitFor([&] { return run.PathText() == c.typed; }, 5000, kSetupPollMs)) << "typing did not arrive";
        InstallAndClose(run);
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValInstallDir), c.installedInto);
        EXPECT_TRUE(FileExists(c.installedInto + L"\\KeloPdfReader.exe"));
        EXPECT_TRUE(FileExists(c.installedInto + L"\\Uninst.exe"));
        // For example, typing Apps2\KeloPdfReader must not produce
        // Apps2\KeloPdfReader\KeloPdfReader.
        EXPECT_FALSE(DirExists(c.installedInto + L"\\KeloPdfReader")) << "the product folder was doubled";
    }
}

TEST_F(WizardTest, InvalidFolderIsRefusedAndThePreviousOneShownAgain) {
    // A drive letter that this machine does not have.
    std::wstring missingDrive;
    // Takes the first letter from Q to Y that has no root directory; the loop stops as soon as one
    // is found.
    for (wchar_t d = L'Q'; d <= L'Y' && missingDrive.empty(); ++d) {
        const std::wstring root = std::wstring(1, d) + L":\\";
        if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) missingDrive = root;
    }
    // Every letter from Q to Y is in use on this machine, so the missing-drive cases cannot be
    // built.
    ASSERT_FALSE(missingDrive.empty());
    const std::wstring aFile = m_scratch + L"\\afile.txt";
    // A plain file, so a folder below it cannot be created.
    ASSERT_TRUE(WriteFileBytes(aFile, "x"));

    // closeWith is the box control that dismisses the refusal; the last case uses the box's close
    // button instead of its OK button.
    struct Case {
        const char* what;
        std::wstring typed;
        const wchar_t* closeWith;
    } cases[] = {
        {"missing drive", missingDrive + L"Apps", L"btnSingleOk"},
        {"below a file", aFile + L"\\Apps", L"btnSingleOk"},
        {"relative folder", L"Apps\\Mine", L"btnSingleOk"},
        {"the product folder is a file", aFile, L"btnSingleOk"},
        {"box closed with its close button", missingDrive + L"Other", L"closeBtn"},
    };
    // The product folder name itself as a file.
    const std::wstring fileNamedLikeProduct = m_scratch + L"\\AsFile\\KeloPdfReader";
    // The parent is a real folder and its KeloPdfReader child is a file, so appending the product
    // folder lands on a file.
    ASSERT_TRUE(MakeDirs(m_scratch + L"\\AsFile"));
    ASSERT_TRUE(WriteFileBytes(fileNamedLikeProduct, "x"));
    // Replaces the placeholder in case 3: typing AsFile makes the appended target
    // AsFile\KeloPdfReader, which is the file just written.
    cases[3].typed = m_scratch + L"\\AsFile";

    // One wizard serves every case, because each refusal returns it to the folder page.
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    // Only the first refusal box is photographed.
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the log check below see only the lines written during this case.
        const size_t logFrom = InstallLogSize();
        run.TypePath(c.typed);
        ASSERT_TRUE(WaitFor([&] { return run.PathText() == c.typed; }, 5000, kSetupPollMs));
        run.Click(L"btnInstall");
        HWND hBox = run.WaitMessageBox(kPageTimeoutMs);
        ASSERT_NE(hBox, nullptr) << "no message box";
        EXPECT_EQ(WindowText(hBox), L"提示");
        // The box's client area is expected to be exactly 320 by 180 pixels.
        const SIZE sz = ClientSize(hBox);
        EXPECT_EQ(sz.cx, 320);
        EXPECT_EQ(sz.cy, 180);
        // The box must be owned by the wizard window.
        EXPECT_EQ(GetWindow(hBox, GW_OWNER), run.Window());
        if (first) {
            SaveScreenshot(hBox, L"setup-msgbox-invalid-folder", 24, 400, Raise::InPlace);
            run.Screenshot(L"setup-msgbox-invalid-folder-owner");
            first = false;
        }
        // The single wide button sits in the middle: on the Yes/No page
        // this point is the gap between the two buttons.
        run.ClickInMessageBox(hBox, c.closeWith);
        // The box must close within 5 s of the click.
        ASSERT_TRUE(WaitFor([&] { return run.MessageBox() == nullptr; }, 5000, kSetupPollMs))
            << "the box did not close";
        // After each refusal the edit goes back to the default folder, which is also the starting
        // text for the next case.
        EXPECT_TRUE(WaitFor([&] { return run.PathText() == DefaultFolder(); }, 5000, kSetupPollMs))
            << "the edit does not show the previous folder again";
        EXPECT_EQ(run.CurrentPage(), Page::Folder);
        // The refusal is the box's alone: the dialog writes no log lines.
        EXPECT_FALSE(Contains(InstallLogSince(logFrom), L"CSetupDlg::"));
    }
    // After all five refusals, nothing is registered and no default folder exists.
    EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
    EXPECT_FALSE(DirExists(DefaultFolder()));
    run.Click(L"closeBtn");
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs));
}

// ---------------------------------------------------------------- the folder browser

TEST_F(WizardTest, FolderBrowserChoiceGetsTheProductFolderAppended) {
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    // Each opening clicks the browse button and waits for the browser window; the handle is null
    // if none appears in time.
    auto openBrowser = [&]() -> HWND {
        run.Click(L"btnSelPath");
        return run.WaitFolderBrowser(kPageTimeoutMs);
    };

    // Cancelled: the folder stays.
    HWND hBrowse = openBrowser();
    ASSERT_NE(hBrowse, nullptr) << "no folder browser";
    // The browser's title is read from the texts of its child windows.
    EXPECT_TRUE(Contains(ChildTexts(hBrowse), L"从下面选文件夹目录:")) << "not the browser's title";
    // Posted as if the Cancel button were clicked.
    PostMessageW(hBrowse, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(hBrowse); }, 10000, kSetupPollMs));
    // The edit must keep the default folder for half a second; the EXPECT_EQ after it reports the
    // final text.
    EXPECT_TRUE(HoldsFor([&] { return run.PathText() == DefaultFolder(); }, 500, kSetupPollMs))
        << "the cancelled browser changed the folder";
    EXPECT_EQ(run.PathText(), DefaultFolder());

    // A drive root: the name is joined without a second backslash. A folder
    // that is itself named KeloPdfReader gets the name once more.
    const std::wstring named = L"C:\\KeloPdfReader";
    // Created on the real C: drive so the browser lists it under that drive; removed again after
    // the loop.
    ASSERT_TRUE(MakeDirs(named));
    struct Choice {
        const wchar_t* folder;  // below the drive, nullptr: the drive itself
        std::wstring shown;
    } choices[] = {{nullptr, L"C:\\KeloPdfReader"}, {L"KeloPdfReader", L"C:\\KeloPdfReader\\KeloPdfReader"}};
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.folder ? "folder named KeloPdfReader" : "drive root");
        hBrowse = openBrowser();
        ASSERT_NE(hBrowse, nullptr);
        // Wraps the browser's tree view so its items can be read and selected from this process.
        RemoteTree tree(FindChild(hBrowse, L"SysTreeView32"));
        HTREEITEM drive = nullptr;
        // Looks for an item containing "C:" one level below each top item. The first top item that
        // has one ends the search.
        for (HTREEITEM top : tree.Children(tree.Root())) {
            for (HTREEITEM d : tree.Children(top))
                if (Contains(tree.Text(d), L"C:")) drive = d;
            if (drive) break;
        }
        ASSERT_NE(drive, nullptr) << "no drive C: in the browser";
        HTREEITEM pick = drive;
        if (c.folder) {
            pick = nullptr;
            for (HTREEITEM f : tree.Children(drive))
                if (tree.Text(f) == c.folder) pick = f;
            ASSERT_NE(pick, nullptr) << "no such folder in the browser";
        }
        tree.Select(pick);
        // Waits until the selection has arrived before confirming it.
        ASSERT_TRUE(WaitFor([&] { return tree.Selected() == pick; }, 5000, kSetupPollMs)) << "not selected";
        if (!c.folder) SaveScreenshot(hBrowse, L"setup-folder-browser-drive", 8, 400, Raise::InPlace);
        // Posted as if the OK button were clicked.
        PostMessageW(hBrowse, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(hBrowse); }, 10000, kSetupPollMs));
        EXPECT_TRUE(WaitFor([&] { return run.PathText() == c.shown; }, 5000, kSetupPollMs))
            << "shows " << std::string(run.PathText().begin(), run.PathText().end()).c_str();
    }
    RemoveTree(named);
    run.Click(L"closeBtn");
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs));
}

TEST_F(WizardTest, WhileTheFolderBrowserIsOpenTheWizardTakesNoClickAndNoClose) {
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    run.Click(L"btnSelPath");
    const HWND hBrowse = run.WaitFolderBrowser(kPageTimeoutMs);
    ASSERT_TRUE(hBrowse != nullptr) << "no folder browser";
    // Kept as a handle, so the checks below can tell whether this very window was destroyed.
    HWND hWizard = run.Window();
    EXPECT_EQ(GetWindow(hBrowse, GW_OWNER), hWizard) << "the browser is not owned by the wizard";
    // A disabled owner is what keeps clicks and closes from the wizard while the browser is open.
    EXPECT_FALSE(IsWindowEnabled(hWizard)) << "the wizard stays usable behind the browser";

    // "立即安装", the close button, WM_CLOSE and Alt+F4 reach the wizard: none has an effect.
    auto unmoved = [&] {
        return run.Proc().IsRunning() && IsWindow(hWizard) && IsWindow(hBrowse) && !DirExists(DefaultFolder());
    };
    run.Click(L"btnInstall");
    EXPECT_TRUE(HoldsFor(unmoved, kSettleMs, kSetupPollMs)) << "\"立即安装\" reached the wizard behind its browser";
    run.Click(L"closeBtn");
    // A direct WM_CLOSE and an Alt+F4, on top of the close button, are three separate routes to
    // closing.
    PostMessageW(hWizard, WM_CLOSE, 0, 0);
    PostAltF4(hWizard);
    EXPECT_TRUE(HoldsFor(unmoved, kSettleMs, kSetupPollMs)) << "a close reached the wizard behind its browser";
    EXPECT_TRUE(run.Proc().IsRunning());
    EXPECT_TRUE(IsWindow(hWizard)) << "the wizard closed under its browser";
    EXPECT_TRUE(IsWindow(hBrowse));
    EXPECT_FALSE(DirExists(DefaultFolder())) << "the installation started behind the browser";
    EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));

    // Cancelled, the browser gives the wizard back as it was.
    PostMessageW(hBrowse, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(hBrowse); }, 10000, kSetupPollMs));
    // If the wizard vanished, the failures were reported above and the remaining steps cannot run.
    if (!IsWindow(hWizard)) return;
    EXPECT_TRUE(IsWindowEnabled(hWizard));
    EXPECT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    EXPECT_EQ(run.PathText(), DefaultFolder());
    run.Click(L"closeBtn");
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs));
}

// ---------------------------------------------------------------- an existing installation

TEST_F(WizardTest, ExistingInstallationIsQuestionedAndOnlyYesGoesOn) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the screen reader's side
    const std::wstring old = m_scratch + L"\\Old\\KeloPdfReader";
    const std::wstring other = m_scratch + L"\\Other";
    // question is compared by pointer with the constants. bInstalls says whether the run must
    // reach the finish page or end without installing.
    struct Case {
        const char* what;
        bool bExePresent;
        std::wstring typed;
        const wchar_t* question;  // nullptr: none expected
        const wchar_t* answer;
        bool bInstalls;
        std::wstring installedInto;
    } cases[] = {
        {"same folder, no", true, old, kMsgOverwrite, L"btnNo", false, L""},
        {"same folder, closed", true, old, kMsgOverwrite, L"closeBtn", false, L""},
        {"same folder, yes", true, old, kMsgOverwrite, L"btnYes", true, old},
        {"other folder, no", true, other, kMsgContinue, L"btnNo", false, L""},
        {"other folder, yes", true, other, kMsgContinue, L"btnYes", true, other + L"\\KeloPdfReader"},
        {"registered program gone", false, other, nullptr, nullptr, true, other + L"\\KeloPdfReader"},
    };
    // Each question's box is photographed once; the checks at the end require that both kinds of
    // box appeared.
    bool shotOverwrite = false, shotContinue = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetInstallation();
        // Rebuilds the old install folder and clears the other target, so every case starts from
        // the same disk state.
        RemoveTree(m_scratch + L"\\Old");
        RemoveTree(other);
        ASSERT_TRUE(MakeDirs(old));
        // Without the program file the registration counts as gone, and no question is expected.
        if (c.bExePresent) {
            ASSERT_TRUE(WriteFileBytes(old + L"\\KeloPdfReader.exe", "old"));
        }
        // Registers the old folder in every case, including the one where the program is gone.
        ASSERT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, old));

        SetupRun run(m_folder);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
        // The registered folder is shown first because it exists.
        EXPECT_EQ(run.PathText(), old);
        run.TypePath(c.typed);
        ASSERT_TRUE(WaitFor([&] { return run.PathText() == c.typed; }, 5000, kSetupPollMs));
        run.Click(L"btnInstall");

        if (c.question) {
            HWND hBox = run.WaitMessageBox(kPageTimeoutMs);
            ASSERT_NE(hBox, nullptr) << "no question";
            EXPECT_EQ(WindowText(hBox), L"提示");
            // The pointer test works because every case points at the same constant arrays.
            if (c.question == kMsgOverwrite && !shotOverwrite) {
                shotOverwrite = SaveScreenshot(hBox, L"setup-msgbox-overwrite", 24, 400, Raise::InPlace);
                run.Screenshot(L"setup-msgbox-overwrite-owner");
            }
            if (c.question == kMsgContinue && !shotContinue)
                shotContinue = SaveScreenshot(hBox, L"setup-msgbox-continue", 24, 400, Raise::InPlace);
            // The question as a screen reader reads it from the box.
            {
                // The reader lives only in this block, so it is closed before the answer is
                // clicked.
                e2e::Reader box;
                ASSERT_TRUE(box.Open(hBox));
                EXPECT_TRUE(e2e::WaitChild(box, c.question, ROLE_SYSTEM_STATICTEXT, 5000))
                    << "not the expected question: " << e2e::Describe(box.Children());
            }
            run.ClickInMessageBox(hBox, c.answer);
        }
        // Every non-install answer must end the program with code 0, with no version, uninstall
        // key or uninstaller written.
        if (!c.bInstalls) {
            DWORD code = 1234;
            ASSERT_TRUE(run.WaitExit(kExitTimeoutMs, &code)) << "the program did not end";
            EXPECT_EQ(code, 0u);
            EXPECT_TRUE(ReadHklm(Product::kRegProductKey, Product::kValVersionStr).empty());
            EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
            EXPECT_FALSE(FileExists(old + L"\\Uninst.exe"));
            EXPECT_FALSE(FileExists(other + L"\\KeloPdfReader\\Uninst.exe"));
            continue;
        }
        // Without a question the finish page proves none was asked: a box
        // would hold the installation until answered.
        ASSERT_TRUE(run.WaitPage(Page::Finish, 60000)) << "no finish page, on " << PageName(run.CurrentPage());
        run.Click(L"closeBtn");
        EXPECT_TRUE(run.WaitExit(kExitTimeoutMs));
        // For the other folder, the product folder is appended; for the same folder, it is not.
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValInstallDir), c.installedInto);
        EXPECT_TRUE(FileExists(c.installedInto + L"\\Uninst.exe"));
    }
    EXPECT_TRUE(shotOverwrite);
    EXPECT_TRUE(shotContinue);
}

// ---------------------------------------------------------------- progress page

TEST_F(WizardTest, FailedCopyLeavesTheBarAtFiveOnTheProgressPage) {
    // Without the payload folder the copy step must fail.
    RemoveTree(m_folder + L"\\" + Product::kPayloadFolder);
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    run.Click(L"btnInstall");
    ASSERT_TRUE(run.WaitPage(Page::Progress, kPageTimeoutMs));
    // 5 of 100 of a bar 648 pixels long.
    EXPECT_TRUE(WaitFor(
        [&] {
            const int n = run.ProgressFill();
            return n >= 28 && n <= 37;
        },
        10000, kSetupPollMs))
        << "filled " << run.ProgressFill() << " pixels";
    // The failed copy leaves the bar where it is.
    EXPECT_TRUE(HoldsFor(
        [&] {
            const int n = run.ProgressFill();
            return run.CurrentPage() == Page::Progress && n >= 28 && n <= 37;
        },
        2000, kSetupPollMs))
        << "the bar or the page moved after the failed copy";
    EXPECT_EQ(run.CurrentPage(), Page::Progress);
    // Read once more after the hold, so a failure prints the actual fill.
    const int fill = run.ProgressFill();
    EXPECT_GE(fill, 28);
    EXPECT_LE(fill, 37);
    run.Screenshot(L"setup-page2-progress-failed-copy");

    // Escape does nothing on the progress page either.
    PostKey(run.Window(), VK_ESCAPE);
    // The process must keep running and stay on the progress page for the settle time.
    EXPECT_TRUE(HoldsFor([&] { return run.Proc().IsRunning() && run.CurrentPage() == Page::Progress; }, kSettleMs,
                         kSetupPollMs))
        << "Escape did something on the progress page";
    EXPECT_TRUE(run.Proc().IsRunning());
    EXPECT_EQ(run.CurrentPage(), Page::Progress);
    EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));

    run.Click(L"closeBtn");
    DWORD code = 1234;
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(WizardTest, AltF4ClosesEvenDuringTheInstallation) {
    // A running reader of the product, in the folder the setup installs
    // into, makes the engine end it and wait 3 s before copying.
    const std::wstring readerExe = DefaultFolder() + L"\\" + Product::kMainExe;
    // Copies the reader from the delivered folder into the default install folder and starts it
    // there.
    ASSERT_TRUE(MakeDirs(DefaultFolder()));
    ASSERT_TRUE(CopyFileW((m_folder + L"\\KeloInstaller\\KeloPdfReader.exe").c_str(), readerExe.c_str(), FALSE));
    Process reader;
    ASSERT_TRUE(reader.Start(readerExe, L"", DefaultFolder()));
    // Waits until a process with the main program's name is listed.
    ASSERT_TRUE(WaitFor([&] { return !ProcessIds(Product::kMainExe).empty(); }, 10000, kSetupPollMs));

    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    run.Click(L"btnInstall");
    ASSERT_TRUE(run.WaitPage(Page::Progress, kPageTimeoutMs));
    // The engine must end the running reader within 5 s of the progress page appearing.
    EXPECT_NE(reader.WaitExit(5000), STILL_ACTIVE) << "the engine did not end the running reader";
    // The engine is in its 3 s pause: the window must go before it ends.
    HWND hWnd = run.Window();
    PostAltF4(hWnd);
    // 2.5 s is shorter than the engine's 3 s pause, so a close that waited for the copy would fail
    // here.
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(hWnd); }, 2500, kSetupPollMs)) << "Alt+F4 waited for the installation";
    DWORD code = 1234;
    ASSERT_TRUE(run.WaitExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
    // The worker ended with the program: nothing is copied after the pause.
    EXPECT_TRUE(HoldsFor(
        [&] { return !FileExists(DefaultFolder() + L"\\Uninst.exe") && !HklmKeyExists(Product::kRegUninstallKey); },
        4000))
        << "the installation went on after the program ended";
    EXPECT_FALSE(FileExists(DefaultFolder() + L"\\Uninst.exe"));
    EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
}

TEST_F(WizardTest, AltF4ClosesTheFolderPage) {
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    // Alt+F4 is posted to the path edit, so it must work with focus in the edit.
    PostAltF4(run.PathEdit());
    DWORD code = 1234;
    ASSERT_TRUE(run.WaitExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
}

// ---------------------------------------------------------------- one running copy

TEST_F(WizardTest, SecondStartRestoresTheMinimisedFirstAndEnds) {
    SetupRun first(m_folder);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitPage(Page::Folder, kPageTimeoutMs));
    // Minimises the first copy so that restoring it can be seen.
    first.Click(L"minBtn");
    ASSERT_TRUE(WaitFor([&] { return IsIconic(first.Window()) != FALSE; }, 5000, kSetupPollMs)) << "not minimised";

    Process second;
    // Started directly rather than through SetupRun, as a plain second process.
    ASSERT_TRUE(second.Start(m_folder + L"\\" + Product::kSetupExe, L"", m_folder));
    // The second copy must end by itself with exit code 0.
    EXPECT_EQ(second.WaitExit(kExitTimeoutMs), 0u);
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(first.Window()); }, 5000, kSetupPollMs))
        << "the first copy was not restored";
    // The second copy must never have shown a setup window of its own.
    EXPECT_EQ(FindTopWindow(kSetupClass, kSetupTitle, second.Pid()), nullptr);
    EXPECT_TRUE(first.Proc().IsRunning());
    // The restored first copy is still on its folder page.
    EXPECT_TRUE(first.WaitPage(Page::Folder, kPageTimeoutMs));
    first.Screenshot(L"setup-restored-after-second-start");
    first.Click(L"closeBtn");
    EXPECT_TRUE(first.WaitExit(kExitTimeoutMs));
}

}  // namespace
