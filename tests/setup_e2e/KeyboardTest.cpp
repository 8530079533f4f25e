// The setup program used without a mouse: keys typed into its window as a
// keyboard does (SendInput), the focus read from the focus mark the window
// draws. Installs from the first page to the finish page with Tab, Space
// and Enter only, answers the message box and the folder browser from the
// keyboard, and checks each page's focus order against a table.
#include <gtest/gtest.h>

#include <map>

#include "Product.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

const DWORD kPageTimeoutMs = 20000;
const DWORD kExitTimeoutMs = 20000;

std::string Narrow(const std::wstring& s) { return ToGbk(s); }

// Where Tab goes on each page, from the page's first control once around.
const std::map<Page, std::vector<std::wstring>> kFocusOrder = {
    {Page::Folder, {L"editPath", L"btnSelPath", L"btnInstall", L"ckOk", L"btnProtocal", L"minBtn", L"closeBtn"}},
    {Page::License, {L"btnBack", L"editProtocal", L"minBtn", L"closeBtn"}},
    {Page::Finish, {L"btnStartExe", L"minBtn", L"closeBtn"}},
};

class SetupKeyboardTest : public SetupTest {
protected:
    SetupKeyboardTest() : SetupTest(L"keyboard") {}

    // Tab (or Shift+Tab) and the control the mark moves to.
    void TabTo(SetupRun& run, const std::wstring& name, bool back = false) {
        ASSERT_TRUE(run.Key(VK_TAB, back)) << "the wizard cannot be put in front";
        std::wstring seen;
        ASSERT_TRUE(run.WaitFocusMark(name, &seen))
            << "expected the mark on " << Narrow(name) << ", it is on " << Narrow(seen);
    }

    // Tab once around the page from where the mark is; the order is kept for the table.
    void RecordRound(SetupRun& run, Page page) {
        std::vector<std::wstring>& order = m_seenOrder[page];
        order.clear();
        const std::wstring first = run.FocusMarked();
        order.push_back(first);
        for (int i = 0; i < 12; ++i) {
            run.Key(VK_TAB);
            std::wstring now;
            WaitFor([&] { return !(now = run.FocusMarked()).empty() && now != order.back(); }, 5000, 50);
            if (now == first || now.empty()) break;
            order.push_back(now);
        }
    }

    std::map<Page, std::vector<std::wstring>> m_seenOrder;
};

TEST_F(SetupKeyboardTest, InstallsFromTheFirstPageToTheFinishPageWithTabSpaceAndEnterOnly) {
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    EXPECT_EQ(run.FocusMarked(), L"") << "a mark before any key";

    // The first Tab shows where the keyboard starts: the path edit.
    TabTo(run, L"editPath");
    RecordRound(run, Page::Folder);
    ASSERT_EQ(run.FocusMarked(), L"editPath");
    run.Screenshot(L"setup-keyboard-page0-path");

    // Clearing the agreement greys "立即安装" out, and Tab passes it by.
    TabTo(run, L"btnSelPath");
    TabTo(run, L"btnInstall");
    TabTo(run, L"ckOk");
    run.Key(VK_SPACE);
    EXPECT_TRUE(WaitFor([&] { return run.TealShareOf(L"btnInstall") < 0.1; }, 5000, kSetupPollMs))
        << "not greyed out by Space on the box";
    run.Screenshot(L"setup-keyboard-page0-agreement-cleared");
    TabTo(run, L"btnSelPath", true);
    TabTo(run, L"ckOk");
    run.Key(VK_SPACE);
    EXPECT_TRUE(WaitFor([&] { return run.TealShareOf(L"btnInstall") > 0.5; }, 5000, kSetupPollMs))
        << "not enabled again by Space on the box";
    TabTo(run, L"btnInstall", true);
    TabTo(run, L"ckOk");

    // The licence link opens its page with Enter; Space on "返回" goes back.
    TabTo(run, L"btnProtocal");
    run.Key(VK_RETURN);
    ASSERT_TRUE(run.WaitPage(Page::License, kPageTimeoutMs));
    std::wstring seen;
    EXPECT_TRUE(run.WaitFocusMark(L"btnBack", &seen)) << "the licence page's first control, not " << Narrow(seen);
    RecordRound(run, Page::License);
    run.Screenshot(L"setup-keyboard-page1-back");
    run.Key(VK_SPACE);
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    EXPECT_TRUE(run.WaitFocusMark(L"editPath", &seen)) << "the first page's first control, not " << Narrow(seen);

    // Escape on either page closes nothing.
    run.Key(VK_ESCAPE);
    EXPECT_TRUE(HoldsFor([&] { return IsWindow(run.Window()) != FALSE; }, 1000, kSetupPollMs));

    TabTo(run, L"btnSelPath");
    TabTo(run, L"btnInstall");
    run.Key(VK_RETURN);
    ASSERT_TRUE(run.WaitPage(Page::Finish, 60000)) << "no finish page, on " << PageName(run.CurrentPage());
    EXPECT_TRUE(run.WaitFocusMark(L"btnStartExe", &seen)) << "the finish page's first control, not " << Narrow(seen);
    RecordRound(run, Page::Finish);
    run.Screenshot(L"setup-keyboard-page3-finish");
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValInstallDir), DefaultFolder());

    // "安装完成" with Enter starts the reader and ends the wizard.
    run.Key(VK_RETURN);
    DWORD code = 1234;
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(WaitFor([] { return IsProcessRunning(Product::kMainExe); }, 20000)) << "the reader was not started";

    for (const auto& page : kFocusOrder) {
        SCOPED_TRACE(PageName(page.first));
        EXPECT_EQ(m_seenOrder[page.first], page.second);
    }
}

TEST_F(SetupKeyboardTest, TheQuestionAboutAnInstallationIsAnsweredFromTheKeyboard) {
    // A registered installation with its program: "立即安装" asks first.
    ASSERT_TRUE(MakeDirs(DefaultFolder()));
    ASSERT_TRUE(WriteFileBytes(DefaultFolder() + L"\\KeloPdfReader.exe", "old"));
    struct Case {
        const char* what;
        std::vector<std::pair<UINT, bool>> keys;  // after the box shows, key and Shift
        bool installs;
    } cases[] = {
        {"Space on the first button: no", {{VK_SPACE, false}}, false},
        {"Tab to yes, Enter", {{VK_TAB, false}, {VK_RETURN, false}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetInstallation();
        ASSERT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, DefaultFolder()));
        SetupRun run(m_folder);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
        TabTo(run, L"editPath");
        TabTo(run, L"btnSelPath");
        TabTo(run, L"btnInstall");
        run.Key(VK_SPACE);
        HWND hBox = run.WaitMessageBox(kPageTimeoutMs);
        ASSERT_NE(hBox, nullptr) << "no question";
        std::wstring seen;
        // Opened from the keyboard, the box shows its focus at once, on its first answer.
        EXPECT_TRUE(run.WaitFocusMarkInBox(hBox, 0, L"btnNo", &seen)) << "not on 否 but " << Narrow(seen);
        SaveScreenshot(hBox, L"setup-keyboard-msgbox", 24, 300, Raise::InPlace);
        for (const auto& k : c.keys) {
            ASSERT_TRUE(TypeKey(hBox, k.first, k.second));
            if (k.first == VK_TAB) {
                EXPECT_TRUE(run.WaitFocusMarkInBox(hBox, 0, L"btnYes", &seen)) << Narrow(seen);
            }
        }
        if (!c.installs) {
            EXPECT_TRUE(run.WaitExit(kExitTimeoutMs)) << "否 did not end the program";
            EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
            continue;
        }
        ASSERT_TRUE(run.WaitPage(Page::Finish, 60000)) << "no finish page, on " << PageName(run.CurrentPage());
        EXPECT_TRUE(HklmKeyExists(Product::kRegUninstallKey));
        TabTo(run, L"minBtn");
        TabTo(run, L"closeBtn");
        run.Key(VK_SPACE);
        EXPECT_TRUE(run.WaitExit(kExitTimeoutMs)) << "Space on the close button";
        EXPECT_FALSE(IsProcessRunning(Product::kMainExe)) << "closing does not start the reader";
    }
}

TEST_F(SetupKeyboardTest, TheFolderBrowserOpensAndCancelsFromTheKeyboard) {
    SetupRun run(m_folder);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
    TabTo(run, L"editPath");
    TabTo(run, L"btnSelPath");
    run.Key(VK_SPACE);
    const HWND hBrowse = run.WaitFolderBrowser(kPageTimeoutMs);
    ASSERT_TRUE(hBrowse != nullptr) << "Space on the browse button opened no folder browser";
    // The browser takes the keyboard: Escape cancels it.
    ASSERT_TRUE(TypeKey(hBrowse, VK_ESCAPE));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(hBrowse); }, 10000, kSetupPollMs)) << "Escape did not close it";
    EXPECT_EQ(run.PathText(), DefaultFolder());
    // Back in the wizard, the keyboard is where it was.
    std::wstring seen;
    EXPECT_TRUE(run.WaitFocusMark(L"btnSelPath", &seen)) << Narrow(seen);
    TabTo(run, L"btnInstall");
    run.Click(L"closeBtn");
    EXPECT_TRUE(run.WaitExit(kExitTimeoutMs));
}

}  // namespace
