// The starter run under Wine with a stand-in setup program as its payload
// (tests/starter/SetupProbe.cpp): the folder it unpacks into, the setup's
// working folder, arguments and exit code, and downloads that arrived damaged.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eCommon.h"
#include "PathUtils.h"

using namespace e2e;

namespace {

const DWORD kRunTimeoutMs = 60000;

std::wstring SystemTemp() {
    wchar_t dir[MAX_PATH] = L"";
    GetSystemWindowsDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\Temp";
}

std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = towupper(c);
    return s;
}

class StarterRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_download = NewTempDir(L"download");
        m_starter = m_download + L"\\KeloPdfReader_probe.exe";
        ASSERT_TRUE(CopyFileW((ModuleDir() + L"\\starter_probe.exe").c_str(), m_starter.c_str(), FALSE));
        m_probe = m_download + L"\\probe.txt";
        SetEnvironmentVariableW(L"KELO_STARTER_PROBE", m_probe.c_str());
        ASSERT_TRUE(StarterUnpackFolders().empty());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KELO_STARTER_PROBE", nullptr);
        RemoveTree(m_download);
    }
    std::wstring m_download, m_starter, m_probe;
};

TEST_F(StarterRunTest, TheSetupRunsFromAFreshSystemFolderWithTheArgumentsAndItsExitCodeComesBack) {
    const struct Case {
        const wchar_t* args;
        DWORD exitCode;
    } cases[] = {
        {L"", 0},
        {L"--exit 7", 7},
        {L"--exit 3 \"a  folder\\\"with quotes\"  /S   /D=C:\\x", 3},
        // Ended abruptly, as by a crash: its code, and the folder still goes.
        {L"--abort", 0xC0000005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.args));
        DeleteFileW(m_probe.c_str());
        Process p;
        ASSERT_TRUE(p.Start(m_starter, c.args, m_download));
        EXPECT_EQ(p.WaitExit(kRunTimeoutMs), c.exitCode);
        const std::vector<std::wstring> lines = ReadUtf16Lines(m_probe);
        ASSERT_EQ(lines.size(), 3u) << "the stand-in setup did not run";
        const std::wstring setupExe = lines[0], workDir = lines[1], commandLine = lines[2];
        const std::wstring prefix = Upper(SystemTemp() + L"\\KeloSetup-");
        EXPECT_EQ(Upper(setupExe).compare(0, prefix.size(), prefix), 0) << ToUtf8(setupExe);
        EXPECT_EQ(Upper(workDir) + L"\\KELOPDFREADERSETUP.EXE", Upper(setupExe));
        const std::wstring expected = std::wstring(L"\"") + setupExe + L"\"" + (*c.args ? L" " : L"") + c.args;
        EXPECT_EQ(Upper(commandLine), Upper(expected)) << "the arguments did not reach the setup unchanged";
        EXPECT_TRUE(StarterUnpackFolders().empty()) << "the unpacked folder was left behind";
    }
}

TEST_F(StarterRunTest, ADamagedDownloadWritesNothingAndSaysSoOrEndsUnattended) {
    const std::string whole = ReadFileBytes(m_starter);
    ASSERT_GT(whole.size(), 200000u);
    std::string changed = whole;
    // The payload makes up nearly all of the file: three quarters in lies in it.
    changed[changed.size() * 3 / 4] ^= 0x40;
    // Cut within the payload too; a file cut inside the program's image
    // would not even start.
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short by a quarter", whole.substr(0, whole.size() * 3 / 4)},
        {"cut short by a few bytes", whole.substr(0, whole.size() - 24)},
        {"a byte changed", changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(m_starter, c.bytes));
        DeleteFileW(m_probe.c_str());
        Process p;
        ASSERT_TRUE(p.Start(m_starter, L"", m_download));
        const HWND hBox = WaitForVisibleWindow(L"#32770", L"KeloPDF阅读器", p.Pid(), kRunTimeoutMs);
        ASSERT_TRUE(hBox != nullptr) << "no message box";
        std::wstring text;
        for (HWND h : ChildWindows(hBox)) text += WindowText(h);
        EXPECT_TRUE(Contains(text, L"损坏") && Contains(text, L"重新下载")) << ToUtf8(text);
        // Nothing was written while the box is up, nor after it.
        EXPECT_TRUE(StarterUnpackFolders().empty());
        PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        const DWORD code = p.WaitExit(kRunTimeoutMs);
        EXPECT_NE(code, 0u);
        EXPECT_NE(code, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_TRUE(StarterUnpackFolders().empty());
        EXPECT_FALSE(FileExists(m_probe)) << "the stand-in setup ran";

        // Started unattended, as a deployment tool does: nobody would answer
        // a box, so none comes; it ends by itself with the failure code the
        // tools read, and still writes nothing.
        Process silent;
        ASSERT_TRUE(silent.Start(m_starter, L"/S", m_download));
        EXPECT_EQ(silent.WaitExit(kRunTimeoutMs), 1603u) << "an unattended run waited for someone";
        if (silent.WaitExit(0) == static_cast<DWORD>(STILL_ACTIVE)) silent.Kill();
        EXPECT_TRUE(StarterUnpackFolders().empty());
        EXPECT_FALSE(FileExists(m_probe)) << "the stand-in setup ran";
    }
}

}  // namespace
