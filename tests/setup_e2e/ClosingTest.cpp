// The setup program always ends: closed at any moment of its copy its window
// goes, then the program ends with 0, and the next start shows its window; a
// second start whose first copy's window no longer answers still ends with 0.
#include <gtest/gtest.h>

#include "FolderCount.h"
#include "Owners.h"
#include "Product.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

const DWORD kPageTimeoutMs = 20000;
// A close is followed through the states the program passes: its window
// goes (the copy is stopped and waited for on the way), then the process
// ends. Neither is a measure of speed: under Wine on a display without a
// window manager the system's own taking down of the window lasts about two
// seconds before the program hears of it, and a busy machine stretches
// every step. The bounds are only
// there for a program that never gets there, and leave the whole loop
// within its time-out when one start does not.
const DWORD kWindowGoneMs = 30000;
const DWORD kExitMs = 30000;

class SetupClosing : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetInstallation();
        m_folder = CopyDelivery(L"closing");
        ASSERT_FALSE(m_folder.empty()) << "no copy of the delivered folder";
        m_scratch = NewTempDir(L"kelo_setup_closing");
        ASSERT_FALSE(m_scratch.empty());
    }
    void TearDown() override {
        KillAll(Product::kSetupExe);
        KillAll(Product::kMainExe);
        RemoveTree(m_folder);
        RemoveTree(m_scratch);
        ForgetInstallation();
    }
    std::wstring m_folder;
    std::wstring m_scratch;
};

TEST_F(SetupClosing, ClosingDuringTheCopyEndsTheProgramEveryTime) {
    // A payload whose copy takes several seconds.
    const std::wstring bulk = m_folder + L"\\" + Product::kPayloadFolder + L"\\bulk";
    ASSERT_TRUE(MakeDirs(bulk));
    const size_t kFiles = 3000;
    for (size_t i = 0; i < kFiles; ++i)
        ASSERT_TRUE(WriteFileBytes(bulk + L"\\f" + std::to_wstring(i) + L".dat", std::string(2048, 'k')));

    const int kCloses = 10;
    for (int i = 0; i <= kCloses; ++i) {
        SCOPED_TRACE(testing::Message() << "start " << i);
        ForgetInstallation();
        SetupRun run(m_folder);
        ASSERT_TRUE(run.Start()) << "no window after the earlier close";
        ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
        const HWND hWnd = run.Window();
        std::wstring copied;
        size_t atClose = 0;
        if (i < kCloses) {
            const std::wstring target = m_scratch + L"\\run" + std::to_wstring(i);
            run.TypePath(target);
            run.Click(L"btnInstall");
            copied = target + L"\\KeloPdfReader\\bulk";
            // A later point of the copy at each run, told by the files
            // copied: from the first file to about four in five of them.
            const size_t moment = 1 + static_cast<size_t>(i) * (kFiles * 4 / 5) / kCloses;
            ASSERT_TRUE(WaitFor([&] { return CountFiles(copied) >= moment; }, 60000, 20))
                << "the copy did not reach " << moment << " files";
            atClose = CountFiles(copied);
            // The close button, WM_CLOSE and Alt+F4 in turn.
            if (i % 3 == 0)
                run.Click(L"closeBtn");
            else if (i % 3 == 1)
                PostMessageW(hWnd, WM_CLOSE, 0, 0);
            else
                PostAltF4(hWnd);
            EXPECT_LT(atClose, kFiles) << "the copy had ended before the close";
        } else {
            run.Click(L"closeBtn");
        }
        const bool windowGone = WaitFor([&] { return !IsWindow(hWnd); }, kWindowGoneMs, kSetupPollMs);
        DWORD code = 1234;
        const bool ended = run.WaitExit(windowGone ? kExitMs : 0, &code);
        EXPECT_TRUE(windowGone && ended)
            << (windowGone ? "the window went, but the program still ran after that"
                           : "the window was still there after the close")
            << "; files copied: " << atClose << " at the close, " << (copied.empty() ? 0 : CountFiles(copied))
            << " now";
        EXPECT_EQ(code, 0u);
        KillAll(Product::kSetupExe);
    }
}

// A window of the setup program's class and title on a thread that never
// handles its messages, as a hung first copy leaves it.
class HungFirstCopy {
public:
    HungFirstCopy() {
        m_hRelease.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_hReady.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_hThread.Reset(CreateThread(nullptr, 0, &HungFirstCopy::ThreadProc, this, 0, nullptr));
        WaitForSingleObject(m_hReady.Get(), 10000);
    }
    ~HungFirstCopy() {
        SetEvent(m_hRelease.Get());
        WaitForSingleObject(m_hThread.Get(), 10000);
    }
    HWND Window() const { return m_hWnd; }

private:
    static DWORD WINAPI ThreadProc(LPVOID param) {
        HungFirstCopy* self = static_cast<HungFirstCopy*>(param);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kSetupClass;
        RegisterClassW(&wc);
        self->m_hWnd = CreateWindowExW(0, kSetupClass, kSetupTitle, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                       wc.hInstance, nullptr);
        SetEvent(self->m_hReady.Get());
        // Hangs: no message of this thread is handled until the test ends.
        WaitForSingleObject(self->m_hRelease.Get(), INFINITE);
        DestroyWindow(self->m_hWnd);
        return 0;
    }
    AutoCloseHandle m_hRelease;
    AutoCloseHandle m_hReady;
    AutoCloseHandle m_hThread;
    HWND m_hWnd = nullptr;
};

TEST_F(SetupClosing, SecondStartWithAHungFirstCopyStillEndsWithZero) {
    // The first copy's mutex and its window that does not answer.
    const AutoCloseHandle mutex(CreateMutexW(nullptr, FALSE, Product::kSetupMutex));
    ASSERT_TRUE(mutex);
    HungFirstCopy first;
    ASSERT_NE(first.Window(), nullptr);

    Process second;
    ASSERT_TRUE(second.Start(m_folder + L"\\" + Product::kSetupExe, L"", m_folder));
    EXPECT_EQ(second.WaitExit(15000), 0u) << "the second start hung on the first copy's window";
    EXPECT_EQ(FindTopWindow(kSetupClass, kSetupTitle, second.Pid()), nullptr);
    second.Kill();
}

}  // namespace
