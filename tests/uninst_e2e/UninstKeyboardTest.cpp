// The uninstaller used without a mouse: the farewell form filled in and
// submitted with keys typed as a keyboard does (SendInput), the focus read
// from the focus mark the window draws; the report that arrives carries
// what was typed and ticked, and the last page is left with Space.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "Product.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

// The test installs the product through the setup window, starts the uninstaller elevated and
// drives its farewell form with typed keys only, checking after each Tab that the drawn focus mark
// sits on the expected control. kFormOrder lists the form's controls in Tab order and
// kFinishedPage those of the last page; both restrict the focus-mark lookups, which locate the
// named controls through the loaded layout. The report caught by the loopback receiver must carry
// the ticked and typed values, and Space on the last page must end the uninstaller and remove the
// installation folder.
const std::vector<std::wstring> kFormOrder = {L"ck_function",  L"ck_aways_close",  L"ck_direct_uninstall",
                                              L"edit_contact", L"edit_suggestion", L"btnCancel",
                                              L"btnUnInstall", L"closeBtn"};
const std::vector<std::wstring> kFinishedPage = {L"btnOver", L"closeBtn"};

TEST(UninstKeyboard, TheFormIsFilledInAndSubmittedFromTheKeyboard) {
    ASSERT_EQ(GetACP(), 936u) << "the test needs the zh_CN locale (ANSI code page 936)";
    ReportReceiver receiver(KELO_E2E_REPORT_PORT);
    ASSERT_TRUE(receiver.IsListening()) << "loopback port " << KELO_E2E_REPORT_PORT << " is taken";
    const std::wstring delivery = MakeTestDelivery(L"KeloUninstKeys");
    ASSERT_FALSE(delivery.empty());
    Installation inst;
    ASSERT_TRUE(InstallThroughSetup(delivery, L"uninst-keys", inst));
    WaitFor([] { return IsProcessRunning(Product::kMainExe); }, 10000);
    KillAll(Product::kMainExe);
    std::unique_ptr<Layout> layout = Layout::Load(L"UninstSkin", L"UninstDlg.xml");
    ASSERT_TRUE(layout);

    Process p;
    p.StartElevated(ExeFromCommand(inst.uninstallString), L"", L"");
    HWND hDlg = WaitForVisibleWindow(nullptr, UninstTitle().c_str(), 0, 30000);
    ASSERT_TRUE(hDlg);
    ASSERT_TRUE(WaitUninstForm(hDlg)) << "the farewell form was not shown";
    // Before any key is typed no control of the form may carry the mark, which the lookup reports
    // as an empty name.
    EXPECT_EQ(FocusMarkedControl(hDlg, *layout, kFormOrder), L"") << "a mark before any key";

    std::wstring seen;
    // Each call types Tab and waits for the mark on the named control; seen keeps the control last
    // found for the failure message, and as the lambda's ASSERTs only leave the lambda, every call
    // is wrapped in ASSERT_NO_FATAL_FAILURE.
    auto tabTo = [&](const std::wstring& name, bool back = false) {
        ASSERT_TRUE(TypeKey(hDlg, VK_TAB, back));
        ASSERT_TRUE(WaitFocusMark(hDlg, *layout, kFormOrder, name, &seen))
            << "expected the mark on " << ToGbk(name) << ", it is on " << ToGbk(seen);
    };
    // The order of the form, once around.
    for (const std::wstring& name : kFormOrder) ASSERT_NO_FATAL_FAILURE(tabTo(name));
    // One more Tab after closeBtn must wrap round to ck_function.
    ASSERT_NO_FATAL_FAILURE(tabTo(kFormOrder.front()));

    Step("uninstall: ticking two reasons and typing into both fields with the keyboard");
    const std::wstring contact = L"reader@example.com";
    const std::wstring suggestion = L"键盘也能卸载";
    // Space ticks ck_function, where the wrap left the mark.
    ASSERT_TRUE(TypeKey(hDlg, VK_SPACE));
    // ck_aways_close is passed over unticked, so the report must hold false for it.
    ASSERT_NO_FATAL_FAILURE(tabTo(L"ck_aways_close"));
    ASSERT_NO_FATAL_FAILURE(tabTo(L"ck_direct_uninstall"));
    // Three Spaces on ck_direct_uninstall tick, clear and tick it again, leaving true.
    ASSERT_TRUE(TypeKey(hDlg, VK_SPACE));
    ASSERT_TRUE(TypeKey(hDlg, VK_SPACE));  // and cleared again
    ASSERT_TRUE(TypeKey(hDlg, VK_SPACE));
    ASSERT_NO_FATAL_FAILURE(tabTo(L"edit_contact"));
    ASSERT_TRUE(TypeChars(hDlg, contact));
    ASSERT_NO_FATAL_FAILURE(tabTo(L"edit_suggestion"));
    ASSERT_TRUE(TypeChars(hDlg, suggestion));
    ASSERT_NO_FATAL_FAILURE(tabTo(L"btnCancel"));
    ASSERT_NO_FATAL_FAILURE(tabTo(L"btnUnInstall"));
    SaveScreenshot(hDlg, L"uninst-keys-form-filled");

    Step("uninstall: Enter on \"提交并卸载\"");
    ASSERT_TRUE(TypeKey(hDlg, VK_RETURN));
    // The receiver belongs to this test alone, so its first report has index 0.
    ASSERT_TRUE(receiver.WaitForCount(1, 60000)) << "no report arrived";
    const std::string json = ReportJson(receiver.Body(0));
    EXPECT_NE(json.find("\"function_not_good\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"aways_close\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"direct_uninstall\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"phone_or_email\":\"" + ToGbk(contact) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"feedback\":\"" + ToGbk(suggestion) + "\""), std::string::npos) << json;

    // The last page puts the keyboard on "卸载完成" (shown once the page is).
    ASSERT_TRUE(WaitFocusMark(hDlg, *layout, kFinishedPage, L"btnOver", &seen, 20000)) << ToGbk(seen);
    SaveScreenshot(hDlg, L"uninst-keys-finished");
    // Space on btnOver must end the uninstaller with 0, after which the installation folder has to
    // disappear.
    ASSERT_TRUE(TypeKey(hDlg, VK_SPACE));
    EXPECT_EQ(p.WaitExit(20000), 0u);
    p.Close();
    EXPECT_TRUE(WaitFor([&] { return !DirExists(inst.dir); }, 30000)) << "installation folder still there";
    // The delivery folder made for this test is removed again.
    RemoveTree(delivery);
}

}  // namespace
