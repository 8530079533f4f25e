/*
 * Tests the process logger: CLog, WriteLog, the KELO_LOG macros, LogName::FromPretty and
 * LocalFileHandler. All in-process tests share one log file, set up on the first call to TheLog.
 * Each test writes lines tagged with unique Marker strings, then writes a final marker and waits
 * for it to appear, because lines are queued and reach the file later. Each line is found by its
 * marker among the CR LF-split lines and must start with the kPrefix header. The LogProcess tests
 * run common_probe.exe in child processes that have their own loggers, checking order across
 * threads, stop and exit, appending, daily-file pruning and debug output.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "CommonTestUtil.h"
#include "FakeLinks.h"
#include "Log.h"
#include "PathUtils.h"
#include "Waiting.h"

namespace {

// This process's logger writes to one private file for all in-process tests.
struct ProcessLog {
    // The folder lies under a unique temp name and ends in a non-ASCII subfolder; Init receives it
    // in narrow form through ToNarrow.
    std::wstring folder;
    std::wstring path;
};

const ProcessLog& TheLog() {
    // A static local is initialised once, so Init runs only on the first call and every later test
    // shares the same logger and path.
    static ProcessLog s_log = [] {
        wchar_t szTemp[MAX_PATH];
        GetTempPathW(MAX_PATH, szTemp);
        ProcessLog log;
        log.folder = std::wstring(szTemp) + ct::UniqueName(L"kelo_log") + L"\\日志";
        log.path = log.folder + L"\\test.log";
        CLog::GetInstance().Init(ToNarrow(log.folder).c_str(), "test.log");
        return log;
    }();
    return s_log;
}

// Waits until the file holds text; returns the file's bytes.
std::string WaitForText(const std::wstring& path, const std::string& text, DWORD timeoutMs = 15000) {
    std::string bytes;
    // Rereads the file until it holds text or timeoutMs passes. Each read is assigned to bytes, so
    // the last read is returned even on timeout, and the caller's own checks then fail.
    WaitFor([&] { return (bytes = ct::ReadFileBytes(path)).find(text) != std::string::npos; }, timeoutMs, 20);
    return bytes;
}

// Splits on CR LF only, so a bare LF stays inside its line and a trailing CR LF adds no empty
// entry; for example, "a\r\nb\r\n" gives {"a", "b"}.
std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(pos));
            break;
        }
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Returns the first line that contains marker, or an empty string, which callers read as "not
// written".
std::string LineWith(const std::string& bytes, const std::string& marker) {
    for (const std::string& line : SplitCrLf(bytes)) {
        if (line.find(marker) != std::string::npos) {
            return line;
        }
    }
    return std::string();
}

// The running count keeps markers from one run distinct, so LineWith matches only the intended
// line.
std::string Marker(const char* tag) {
    static int n = 0;
    return std::string(tag) + "-" + std::to_string(++n) + "-" + std::to_string(GetTickCount());
}

// Writes through WriteLog with the function name first, matching the message layout the macros
// produce.
void Log(int level, const std::string& text) {
    std::wstring w = ToWide(text);
    WriteLog(level, L"LogTest.cpp", __LINE__, L"LogTest::Log", L"%s %s", L"LogTest::Log", w.c_str());
}

// Groups: 1 is the thread id, 2 to 8 are the local date and time with milliseconds, and 9 is the
// level tag; the message follows the closing bracket directly.
const std::regex kPrefix(R"(^\[(\d+)\]\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]\[([A-Z]+)\])");

TEST(Log, LineHasThreadTimeTagAndMessageInGbkWithCrLf) {
    // The expected message bytes below are in code page 936, so the test needs that ANSI code
    // page.
    ASSERT_EQ(GetACP(), 936u) << "the harness runs Wine with LC_ALL=zh_CN.UTF-8";
    const ProcessLog& log = TheLog();
    std::string marker = Marker("fmt");
    std::wstring wmarker = ToWide(marker);
    SYSTEMTIME before;
    GetLocalTime(&before);
    WriteLog(LOG_INFO, L"InstallMgr.cpp", 42, L"CInstallMgr::CopyInstallFile", L"%s 安装step=%d %s",
             L"CInstallMgr::CopyInstallFile", 3, wmarker.c_str());
    std::string bytes = WaitForText(log.path, marker);
    std::string line = LineWith(bytes, marker);
    ASSERT_FALSE(line.empty()) << "line not written";

    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, kPrefix)) << line;
    // Of the timestamp only the year is compared, since finer fields can change between
    // GetLocalTime and the write.
    EXPECT_EQ(std::stoul(m[1]), GetCurrentThreadId());
    EXPECT_EQ(std::stoi(m[2]), before.wYear);
    EXPECT_EQ(m[9], "INFO");
    // The message follows the tag directly; Chinese arrives as GBK bytes.
    EXPECT_EQ(line.substr(m.length(0)), "CInstallMgr::CopyInstallFile \xB0\xB2\xD7\xB0step=3 " + marker);

    // Text mode: every line ends in CR LF; no bare LF, no byte-order mark.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // Every LF in the whole file must be preceded by a CR.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    // The file must open with neither a UTF-8 byte-order mark nor the first byte of a UTF-16 one.
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(bytes[0], '\xFF');
}

// A class whose member logs through the macro, as the engines do.
class CMacroProbe {
public:
    // KELO_LOG takes the name of the enclosing static member, which the test below expects as
    // "CMacroProbe::ThreadProc".
    static unsigned __stdcall ThreadProc(void* pText) {
        KELO_LOG(LOG_INFO, L"step=%d %s", 5, static_cast<const wchar_t*>(pText));
        return 0;
    }
};

// Returns the message part after the prefix. A line with no prefix, including the empty result of
// a timeout, comes back as "no prefix: " plus the line, so the caller's EXPECT_EQ shows what was
// found.
std::string MessageOf(const std::string& marker, std::string* pTag = nullptr) {
    std::string line = LineWith(WaitForText(TheLog().path, marker), marker);
    std::smatch m;
    if (!std::regex_search(line, m, kPrefix)) return "no prefix: " + line;
    if (pTag) *pTag = m[9];
    return line.substr(m.length(0));
}

TEST(Log, MacroPrefixesTheFunctionName) {
    std::string marker = Marker("macro");
    std::wstring w = ToWide(marker);
    // KELO_LOG_AS is given the function name explicitly instead of taking it from the enclosing
    // function.
    KELO_LOG_AS(LOG_ERROR, L"CUpdateMgr::DownFileThreadProc", L"step=%d %s", 7, w.c_str());
    std::string tag;
    EXPECT_EQ(MessageOf(marker, &tag), "CUpdateMgr::DownFileThreadProc step=7 " + marker);
    EXPECT_EQ(tag, "ERROR");

    marker = Marker("macro");
    w = ToWide(marker);
    CMacroProbe::ThreadProc(const_cast<wchar_t*>(w.c_str()));
    EXPECT_EQ(MessageOf(marker), "CMacroProbe::ThreadProc step=5 " + marker);
}

// Streams the input string on failure, so the failing case is named.
#define EXPECT_QUALIFIED(pretty, name) EXPECT_STREQ(LogName::FromPretty(pretty).text, name) << pretty

// The expected names show the rules: the return type, the parameter list, "{anonymous}::" and a
// trailing "[with …]" are dropped, while parentheses inside template arguments and in operator()
// are kept.
TEST(Log, QualifiedNameDropsReturnTypeParametersAndAnonymousNamespace) {
    EXPECT_QUALIFIED("bool CInstallMgr::AfterInstall(int)", L"CInstallMgr::AfterInstall");
    EXPECT_QUALIFIED("static unsigned int CUninstMgr::UninstProcThread(void*)", L"CUninstMgr::UninstProcThread");
    EXPECT_QUALIFIED("CInstallMgr::CInstallMgr()", L"CInstallMgr::CInstallMgr");
    EXPECT_QUALIFIED("const wchar_t* {anonymous}::SetupFolder()", L"SetupFolder");
    EXPECT_QUALIFIED("int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)", L"wWinMain");
    EXPECT_QUALIFIED("std::map<int, std::basic_string<wchar_t> > Ns::C<int (*)(int)>::Get(int) [with T = int]",
                     L"Ns::C<int (*)(int)>::Get");
    EXPECT_QUALIFIED("bool Probe::operator()(int) const", L"Probe::operator()");
}

TEST(Log, LevelsAndTags) {
    const ProcessLog& log = TheLog();
    // LOG_DEBUG and -1 are expected to be filtered out, while 4 and 100, above LOG_ERROR, are
    // expected under the DEBUG tag.
    struct Case {
        int level;
        const char* tag;  // null: not written
    } cases[] = {
        {LOG_DEBUG, nullptr}, {-1, nullptr}, {LOG_INFO, "INFO"}, {LOG_WARN, "WARN"},
        {LOG_ERROR, "ERROR"}, {4, "DEBUG"},  {100, "DEBUG"},
    };
    std::vector<std::string> markers;
    for (const Case& c : cases) {
        markers.push_back(Marker("lvl"));
        Log(c.level, markers.back());
    }
    // The final INFO line is written after every case, so once it appears each earlier line has
    // had its turn, and a missing line really was dropped.
    std::string last = Marker("last");
    Log(LOG_INFO, last);
    std::string bytes = WaitForText(log.path, last);
    ASSERT_NE(bytes.find(last), std::string::npos);
    for (size_t i = 0; i < markers.size(); ++i) {
        std::string line = LineWith(bytes, markers[i]);
        if (cases[i].tag == nullptr) {
            EXPECT_TRUE(line.empty()) << "level " << cases[i].level << " was written: " << line;
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kPrefix)) << "level " << cases[i].level << ": " << line;
        EXPECT_EQ(m[9], cases[i].tag) << "level " << cases[i].level;
    }
}

TEST(Log, LongMessagesAreCutTo3999Characters) {
    const ProcessLog& log = TheLog();
    // The message is cut to 3999 characters: 3990 and 3999 stay whole, while 4000 and 9000 both
    // keep 3999.
    struct Case {
        size_t length;
        size_t kept;
    } cases[] = {{3990, 3990}, {3999, 3999}, {4000, 3999}, {9000, 3999}};
    std::vector<std::string> markers;
    for (const Case& c : cases) {
        markers.push_back(Marker("cut"));
        // Marker first, so that it survives the cut.
        std::string msg = markers.back() + " ";
        // Pads with 'x' to exactly c.length characters, marker and space included. All of it is
        // ASCII, so characters equal bytes in the file.
        msg += std::string(c.length - msg.size(), 'x');
        std::wstring w = ToWide(msg);
        WriteLog(LOG_INFO, L"LogTest.cpp", __LINE__, L"LogTest", L"%s", w.c_str());
    }
    std::string last = Marker("last");
    Log(LOG_INFO, last);
    std::string bytes = WaitForText(log.path, last);
    for (size_t i = 0; i < markers.size(); ++i) {
        std::string line = LineWith(bytes, markers[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kPrefix)) << markers[i];
        EXPECT_EQ(line.size() - m.length(0), cases[i].kept) << "message of " << cases[i].length;
        // The prefix plus a 3999-character message must still fit in 4095 bytes.
        EXPECT_LE(line.size(), 4095u);
    }
}

TEST(Log, LineBreaksInsideAMessageKeepTheEntryOnOneLine) {
    const ProcessLog& log = TheLog();
    // Each CR, LF or CR LF pair becomes one space and tabs stay. For example, "a\n\r\nb\r" gives
    // "a  b ": the LF, the CR LF and the final CR each become one space.
    struct Case {
        const wchar_t* text;
        const char* logged;
    } cases[] = {
        // The setup's overwrite question.
        {L"您计算机已经安装过\n确定要覆盖安装吗?",
         "\xC4\xFA\xBC\xC6\xCB\xE3\xBB\xFA\xD2\xD1\xBE\xAD\xB0\xB2\xD7\xB0\xB9\xFD "
         "\xC8\xB7\xB6\xA8\xD2\xAA\xB8\xB2\xB8\xC7\xB0\xB2\xD7\xB0\xC2\xF0?"},
        {L"a\r\nb", "a b"},
        {L"a\rb", "a b"},
        {L"a\n\nb", "a  b"},
        {L"a\n\r\nb\r", "a  b "},
        {L"\ttab stays", "\ttab stays"},
    };
    std::vector<std::string> markers;
    for (const Case& c : cases) {
        markers.push_back(Marker("break"));
        const std::wstring w = ToWide(markers.back());
        WriteLog(LOG_INFO, L"LogTest.cpp", __LINE__, L"LogTest", L"%s [%s] end", w.c_str(), c.text);
    }
    const std::string last = Marker("last");
    Log(LOG_INFO, last);
    const std::string bytes = WaitForText(log.path, last);
    for (size_t i = 0; i < markers.size(); ++i) {
        const std::string line = LineWith(bytes, markers[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kPrefix)) << markers[i];
        EXPECT_EQ(line.substr(m.length(0)), markers[i] + " [" + cases[i].logged + "] end");
    }
    // Every physical line is an entry of its own.
    for (const std::string& line : SplitCrLf(bytes)) {
        // A line break left inside a message would start a physical line without the prefix, and
        // the check would fail here.
        EXPECT_TRUE(std::regex_search(line, kPrefix)) << line;
    }
}

TEST(Log, UnmappableCharactersBecomeTheDefaultCharacter) {
    const ProcessLog& log = TheLog();
    std::string marker = Marker("ansi");
    // U+0E01 has no code page 936 form and must come out as '?', while 中 is written as its
    // two-byte code.
    std::wstring w = ToWide(marker) + L" a\u0E01b 中";
    WriteLog(LOG_INFO, L"LogTest.cpp", __LINE__, L"LogTest", L"%s", w.c_str());
    std::string line = LineWith(WaitForText(log.path, marker), marker);
    EXPECT_NE(line.find(marker + " a?b \xD6\xD0"), std::string::npos) << line;
}

TEST(Log, FileDeletedWhileRunningIsCreatedAgain) {
    const ProcessLog& log = TheLog();
    std::string first = Marker("before");
    Log(LOG_INFO, first);
    ASSERT_NE(WaitForText(log.path, first).find(first), std::string::npos);
    // The writer closes the file after each line, so it can be deleted at any time.
    ASSERT_TRUE(DeleteFileW(log.path.c_str())) << GetLastError();
    std::string second = Marker("after");
    Log(LOG_INFO, second);
    std::string bytes = WaitForText(log.path, second);
    EXPECT_NE(bytes.find(second), std::string::npos);
    // The recreated file holds only the later line, so nothing was written through a handle to the
    // deleted file.
    EXPECT_EQ(bytes.find(first), std::string::npos);
}

TEST(Log, NewerLogNameOrder) {
    // Names are compared as numeric tuples: "2021-3-4" and "2021-03-04" tie, so neither is newer.
    // A name without digits reads as all zeros and loses to any dated name, and an extra "-2" part
    // makes a name newer than the same date without it.
    struct Case {
        const char* a;
        const char* b;
        bool aNewer;
    } cases[] = {
        {"2021-03-24.log", "2021-03-23.log", true}, {"2021-03-23.log", "2021-03-24.log", false},
        {"2022-01-01.log", "2021-12-31.log", true}, {"2021-3-4.log", "2021-03-04.log", false},  // equal tuples
        {"2021-03-04.log", "2021-3-4.log", false},  {"install.log", "2001-01-01.log", false},   // reads as 0-0-0-0
        {"2001-01-01.log", "install.log", true},    {"2021-03-24-2.log", "2021-03-24.log", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLog::IsNewerLogName(c.a, c.b), c.aNewer) << c.a << " vs " << c.b;
    }
}

// --- Links. The log lies in the user's temporary folder, where any program of
// the user can put a link or a second name of another file in its place.

TEST(LogFile, AFileWithASecondNameIsNotWrittenThrough) {
    // Wine makes hard links.
    ct::TempDir dir(L"kelo_loghard");
    // install.log becomes a second name of canary.txt. Open must refuse it, Write after the failed
    // Open must fail too, and the canary's bytes stay unchanged.
    const std::wstring canary = dir / L"canary.txt";
    ASSERT_TRUE(ct::WriteFileBytes(canary, "canary"));
    ASSERT_TRUE(CreateHardLinkW((dir / L"install.log").c_str(), canary.c_str(), nullptr));
    LocalFileHandler file;
    EXPECT_FALSE(file.Open(ToNarrow(dir / L"install.log"), "a+"));
    EXPECT_FALSE(file.Write("line\n", 5));
    EXPECT_EQ(ct::ReadFileBytes(canary), "canary");
}

TEST(LogFile, ALinkedFolderOrFileIsNotWrittenThrough) {
    // Wine makes no links: the entries read as links where the program looks.
    ct::TempDir dir(L"kelo_loglink");
    ASSERT_TRUE(CreateDirTree(dir / L"linked"));
    ASSERT_TRUE(CreateDirTree(dir / L"plain"));
    ASSERT_TRUE(ct::WriteFileBytes(dir / L"plain\\linked.log", "target"));
    FakeLinks links;
    links.Mark(dir / L"linked");
    links.Mark(dir / L"plain\\linked.log");

    // Open refuses a path under a linked folder without creating the file there, and it refuses a
    // linked file without writing to it.
    LocalFileHandler file;
    EXPECT_FALSE(file.Open(ToNarrow(dir / L"linked\\install.log"), "a+"));
    EXPECT_FALSE(ct::FileExists(dir / L"linked\\install.log"));
    EXPECT_FALSE(file.Open(ToNarrow(dir / L"plain\\linked.log"), "a+"));
    EXPECT_EQ(ct::ReadFileBytes(dir / L"plain\\linked.log"), "target");

    // An ordinary file beside them is appended to.
    ASSERT_TRUE(ct::WriteFileBytes(dir / L"plain\\install.log", "old\r\n"));
    ASSERT_TRUE(file.Open(ToNarrow(dir / L"plain\\install.log"), "a+"));
    // "new\n" is expected to land as "new\r\n" after the old content, so the handler appends in
    // text mode.
    EXPECT_TRUE(file.Write("new\n", 4));
    file.Close();
    EXPECT_EQ(ct::ReadFileBytes(dir / L"plain\\install.log"), "old\r\nnew\r\n");
}

// --- Separate processes: each has its own logger.

std::wstring Probe() { return ct::BinPath(L"common_probe.exe"); }

// Passes the folder, the file name, the thread count, the lines per thread and the tag, with a
// four-minute limit.
DWORD RunLogProbe(const std::wstring& folder, const std::wstring& name, int threads, int count,
                  const std::wstring& tag) {
    std::wstring cmd = ct::Quote(Probe()) + L" log " + ct::Quote(folder) + L" " + name + L" " +
                       std::to_wstring(threads) + L" " + std::to_wstring(count) + L" " + tag;
    return ct::Run(Probe(), cmd, 240000);
}

// Checks that the file holds exactly threads x count lines of tag, each thread's in order.
void ExpectAllLines(const std::wstring& path, const std::string& tag, int threads, int count) {
    std::vector<std::string> lines = SplitCrLf(ct::ReadFileBytes(path));
    // Maps each thread number to the index expected next; operator[] starts an unseen thread at 0.
    std::map<int, int> next;
    const std::regex body(R"(\]\[INFO\]Probe::LogThread tag=(\S+) t=(\d+) i=(\d+)$)");
    int total = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        // Every line must be a probe line with the right tag; any other line stops the check at
        // once.
        ASSERT_TRUE(std::regex_search(line, m, body)) << line;
        ASSERT_EQ(m[1].str(), tag);
        int t = std::stoi(m[2]);
        int i = std::stoi(m[3]);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order or missing a line";
        next[t] = i + 1;
        ++total;
    }
    // The total plus each thread's final index rule out duplicates and gaps; for example, 4
    // threads × 2500 lines require 10000 lines and next[t] == 2500 for each thread.
    EXPECT_EQ(total, threads * count);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(next[t], count) << "thread " << t;
    }
}

TEST(LogProcess, ALogFileWithASecondNameIsLeftAloneAndTheProgramRunsOn) {
    ct::TempDir dir(L"kelo_loghardproc");
    const std::wstring canary = dir / L"canary.txt";
    ASSERT_TRUE(ct::WriteFileBytes(canary, "canary"));
    ASSERT_TRUE(CreateHardLinkW((dir / L"install.log").c_str(), canary.c_str(), nullptr));
    // Exit code 0 together with an unchanged canary means the logger refused the file and the
    // probe still ran to its end.
    EXPECT_EQ(RunLogProbe(dir.Path(), L"install.log", 2, 50, L"h"), 0u);
    EXPECT_EQ(ct::ReadFileBytes(canary), "canary");
}

TEST(LogProcess, NormalStopWritesEveryQueuedLine) {
    ct::TempDir dir(L"kelo_logstop");
    // Exit code 0: Stop reported that it stopped a running writer.
    ASSERT_EQ(RunLogProbe(dir.Path(), L"install.log", 4, 2500, L"q"), 0u);
    ExpectAllLines(dir / L"install.log", "q", 4, 2500);
}

// The probe numbers its lines in the order they are queued, from many threads
// at once; the file must hold every number once, in that order.
void ExpectSequence(const std::wstring& path, int total) {
    const std::regex body(R"(\]\[INFO\]Probe::Seq seq=(\d+) t=\d+$)");
    int expected = 0;
    for (const std::string& line : SplitCrLf(ct::ReadFileBytes(path))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, body)) << line;
        // The sequence number must equal the line's position, so the third line must carry seq=2.
        ASSERT_EQ(std::stoi(m[1]), expected) << "a line lost or out of the order of queueing";
        ++expected;
    }
    EXPECT_EQ(expected, total);
}

TEST(LogProcess, EveryLineOfManyThreadsArrivesOnceInQueueOrder) {
    // The "exit" cases check that queued lines still reach the file when main returns without
    // calling Stop, for both many threads and a three-line run.
    struct Case {
        const wchar_t* end;  // "stop": CLog::Stop; "exit": main returns and the program ends on its own
        int threads;
        int count;
    } cases[] = {{L"stop", 16, 1000}, {L"exit", 16, 1000}, {L"exit", 1, 3}};
    for (const Case& c : cases) {
        ct::TempDir dir(L"kelo_logseq");
        const std::wstring cmd = ct::Quote(Probe()) + L" logseq " + ct::Quote(dir.Path()) + L" " +
                                 std::to_wstring(c.threads) + L" " + std::to_wstring(c.count) + L" " + c.end;
        ASSERT_EQ(ct::Run(Probe(), cmd, 240000), 0u) << cmd;
        SCOPED_TRACE(cmd);
        ExpectSequence(dir / L"install.log", c.threads * c.count);
    }
}

TEST(LogProcess, TwoProgramsAppendToTheirOwnFiles) {
    ct::TempDir dir(L"kelo_logtwo");
    // Both files exist already: lines are appended, nothing is truncated.
    std::string old = "[1][2000-01-01 00:00:00.000][INFO]old\r\n";
    ASSERT_TRUE(ct::WriteFileBytes(dir / L"install.log", old));
    auto cmd = [&](const wchar_t* name, const wchar_t* tag) {
        return ct::Quote(Probe()) + L" log " + ct::Quote(dir.Path()) + L" " + name + L" 2 400 " + tag;
    };
    // Both probes run at the same time in one folder, each writing its own file.
    ct::Child a, b;
    ASSERT_TRUE(a.Start(Probe(), cmd(L"install.log", L"setup")));
    ASSERT_TRUE(b.Start(Probe(), cmd(L"update.log", L"update")));
    ASSERT_TRUE(a.Wait(120000));
    ASSERT_TRUE(b.Wait(120000));
    EXPECT_EQ(a.ExitCode(), 0u);
    EXPECT_EQ(b.ExitCode(), 0u);
    std::string install = ct::ReadFileBytes(dir / L"install.log");
    // The old line must still open the file. It is then cut off, because ExpectAllLines accepts
    // only probe lines.
    ASSERT_EQ(install.substr(0, old.size()), old);
    ASSERT_TRUE(ct::WriteFileBytes(dir / L"install.log", install.substr(old.size())));
    ExpectAllLines(dir / L"install.log", "setup", 2, 400);
    ExpectAllLines(dir / L"update.log", "update", 2, 400);
}

TEST(LogProcess, DailyFileKeepsTheSevenNewestLogs) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char today[32];
    snprintf(today, sizeof(today), "%d-%02d-%02d.log", st.wYear, st.wMonth, st.wDay);
    // The daily name is the local date: the year unpadded, the month and day padded to two digits,
    // followed by ".log".
    EXPECT_EQ(CLog::MakeDailyFileName(), today);

    // Among the .log files already present, the seven newest by IsNewerLogName stay and the rest
    // are deleted, besides today's new file. In the last case there are nine, so the two oldest
    // go, and notes.txt is kept because it is not a .log name.
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> deleted;
    } cases[] = {
        {{"2001-01-01.log", "2001-01-02.log", "2001-01-03.log", "2001-01-04.log", "2001-01-05.log", "2001-01-06.log",
          "2001-01-07.log"},
         {}},
        {{"2001-01-08.log", "2001-01-01.log", "2001-01-02.log", "2001-01-03.log", "2001-01-04.log", "2001-01-05.log",
          "2001-01-06.log", "2001-01-07.log"},
         {"2001-01-01.log"}},
        {{"install.log", "2001-01-01.log", "2001-01-02.log", "2001-01-03.log", "2001-01-04.log", "2001-01-05.log",
          "2001-01-06.log", "2001-01-07.log"},
         {"install.log"}},
        {{"2000-12-31.log", "1999-05-05.log", "2001-01-02.log", "2001-01-03.log", "2001-01-04.log", "2001-01-05.log",
          "2001-01-06.log", "2001-01-07.log", "2001-01-08.log", "notes.txt"},
         {"1999-05-05.log", "2000-12-31.log"}},
    };
    for (const Case& c : cases) {
        ct::TempDir dir(L"kelo_logdaily");
        for (const std::string& name : c.present) {
            ASSERT_TRUE(ct::WriteFileBytes(dir / ToWide(name), "old\r\n"));
        }
        // With "-" as the name, the probe's three lines are expected in today's daily file, as
        // checked below.
        ASSERT_EQ(RunLogProbe(dir.Path(), L"-", 1, 3, L"daily"), 0u);
        for (const std::string& name : c.present) {
            bool gone = std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
            EXPECT_EQ(ct::FileExists(dir / ToWide(name)), !gone) << name << " of " << c.present.size();
        }
        std::string bytes = ct::ReadFileBytes(dir / ToWide(today));
        EXPECT_EQ(SplitCrLf(bytes).size(), 3u) << "today's file " << today;
    }
}

// Runs the probe under this process as its debugger and collects its debug output.
std::vector<std::string> DebugOutputOf(const std::wstring& cmd, const std::wstring& curDir, DWORD* exitCode) {
    // Starts the probe with DEBUG_ONLY_THIS_PROCESS and runs the debug loop here. Each event must
    // be answered with ContinueDebugEvent, or the child stays suspended. File handles delivered
    // with process and DLL events are closed here, since the debugger receives them.
    std::vector<std::string> out;
    ct::Child child;
    if (!child.Start(Probe(), cmd, curDir, DEBUG_ONLY_THIS_PROCESS)) {
        ADD_FAILURE() << "cannot start the probe under the debugger";
        return out;
    }
    DWORD start = GetTickCount();
    for (;;) {
        DEBUG_EVENT ev = {};
        // Waits in 1-second slices so the 120-second overall limit can be checked; the unsigned
        // subtraction of tick counts still holds across a wraparound.
        if (!WaitForDebugEvent(&ev, 1000)) {
            if (GetTickCount() - start > 120000) {
                ADD_FAILURE() << "probe did not end";
                return out;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile) {
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            }
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile) {
                CloseHandle(ev.u.LoadDll.hFile);
            }
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& info = ev.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T got = 0;
            ReadProcessMemory(child.Process(), info.lpDebugStringData, &text[0], text.size(), &got);
            text.resize(got);
            // Drops the terminating zero when the read included it.
            if (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            // Unicode debug strings are skipped; only ANSI strings are collected.
            if (!info.fUnicode) {
                out.push_back(text);
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The breakpoint raised for a process started under a debugger is continued as
            // handled. Any other exception is passed back to the child's own handlers.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            *exitCode = ev.u.ExitProcess.dwExitCode;
            // The exit event is continued as well, so the system can finish ending the child
            // before the loop returns.
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            return out;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
}

TEST(LogProcess, DebugOutputModeSendsLinesToTheDebuggerAndNothingToDisk) {
    ct::TempDir dir(L"kelo_logdebug");
    DWORD exitCode = ~0u;
    // The probe is asked for five lines and runs with the empty temp folder as its current
    // directory, so any file it created would show up there.
    std::vector<std::string> lines = DebugOutputOf(ct::Quote(Probe()) + L" logdebug 5", dir.Path(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    std::vector<std::string> ours;
    for (const std::string& s : lines) {
        // Debug strings from other sources, such as the system or the runtime, are ignored.
        if (s.find("Probe::Debug") != std::string::npos) {
            ours.push_back(s);
        }
    }
    ASSERT_EQ(ours.size(), 5u);
    for (size_t i = 0; i < ours.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ours[i], m, kPrefix)) << ours[i];
        EXPECT_EQ(m[9], "INFO");
        // Debug-output lines end in a bare LF, unlike the CR LF written to disk.
        EXPECT_EQ(ours[i].substr(m.length(0)), "Probe::Debug \xB5\xF7\xCA\xD4 i=" + std::to_string(i) + "\n");
    }
    // Nothing reached the disk: the current folder stays empty.
    WIN32_FIND_DATAW fd;
    // Counts every entry except "." and ".."; none may exist.
    HANDLE h = FindFirstFileW((dir / L"*").c_str(), &fd);
    int entries = 0;
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n != L"." && n != L"..") {
                ++entries;
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    EXPECT_EQ(entries, 0);
}

}  // namespace
