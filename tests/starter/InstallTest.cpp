// The delivered starter end to end: downloaded under a channel's name into a
// folder that also holds DLLs named like a system one and like the UI library
// (decoys that leave a mark when loaded, tests/setup_e2e/Decoy.cpp; Wine is
// told to prefer such native DLLs), started as a user starts it, the wizard
// driven through the installation. The product key carries the channel of
// the starter's name; the unpacked folder is gone afterwards; no decoy was
// loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PathUtils.h"
#include "Product.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

const DWORD kPageTimeoutMs = 60000;
const wchar_t* const kDecoys[] = {L"version.dll", L"DuiLib.dll"};

class StarterInstallTest : public SetupTest {
protected:
    StarterInstallTest() : SetupTest(L"starter") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupTest::SetUp());
        m_starter = DeliveredStarter();
        ASSERT_FALSE(m_starter.empty()) << "no KeloPdfReader_<channel>.exe beside " << ToUtf8(DeliveryDir());
        m_download = NewTempDir(L"download");
        m_marks = NewTempDir(L"marks");
        SetEnvironmentVariableW(L"KELO_DECOY_MARKS", m_marks.c_str());
        for (const wchar_t* name : kDecoys)
            ASSERT_TRUE(CopyFileW((ModuleDir() + L"\\kelo_decoy.dll").c_str(), (m_download + L"\\" + name).c_str(),
                                  FALSE));
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KELO_DECOY_MARKS", nullptr);
        RemoveTree(m_download);
        RemoveTree(m_marks);
        SetupTest::TearDown();
    }
    std::string Marks() const {
        std::string out;
        for (const std::wstring& m : FilesEndingWith(m_marks, L".loaded"))
            for (const std::wstring& l : ReadUtf16Lines(m_marks + L"\\" + m)) out += ToUtf8(m + L": " + l) + "\n";
        return out;
    }
    std::wstring m_starter, m_download, m_marks;
};

// The decoys work: a program that loads the two names from its own folder
// picks both up there.
TEST_F(StarterInstallTest, ControlTheDecoysAreTakenByAProgramThatSearchesItsFolder) {
    const std::wstring loader = m_download + L"\\naive_loader.exe";
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"\\setup_e2e_naive_loader.exe").c_str(), loader.c_str(), FALSE));
    Process p;
    ASSERT_TRUE(p.Start(loader, L"version.dll DuiLib.dll", m_download));
    EXPECT_EQ(p.WaitExit(30000), 0u);
    for (const wchar_t* name : kDecoys)
        EXPECT_EQ(ReadUtf16Lines(m_marks + L"\\" + name + L".loaded").size(), 1u) << ToUtf8(name);
}

TEST_F(StarterInstallTest, InstallsWithTheChannelOfItsNameLoadingNothingBesideItAndLeavesNoFolder) {
    const struct Case {
        const wchar_t* name;
        const wchar_t* channel;
    } cases[] = {
        {L"KeloPdfReader_360.exe", L"360"},
        {L"KeloPdfReader.exe", Product::kDefaultChannel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.name));
        ForgetInstallation();
        RemoveTree(DefaultFolder());
        const std::wstring exe = m_download + L"\\" + c.name;
        ASSERT_TRUE(CopyFileW(m_starter.c_str(), exe.c_str(), FALSE));
        SetupRun run(m_folder);
        ASSERT_TRUE(run.StartProgram(exe, L"", m_download)) << "no wizard; decoys loaded: " << Marks();
        ASSERT_TRUE(run.WaitPage(Page::Folder, kPageTimeoutMs));
        ASSERT_NO_FATAL_FAILURE(InstallAndClose(run));
        EXPECT_EQ(run.Launcher().WaitExit(30000), 0u) << "the starter did not give back the setup's exit code";
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValChannel), c.channel);
        EXPECT_TRUE(FileExists(DefaultFolder() + L"\\" + Product::kMainExe));
        EXPECT_TRUE(StarterUnpackFolders().empty()) << "the unpacked folder was left behind";
        EXPECT_EQ(Marks(), "") << "a DLL beside the starter was loaded";
    }
}

}  // namespace
