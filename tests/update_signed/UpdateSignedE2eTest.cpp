// The updater built with an update key (the tests' throwaway key), under
// Wine, started by the stand-in application after it placed "Update.zip",
// "Update.zip.sig" and sometimes an "update.ini" in the installation's
// "Update" folder. A signed, current package is installed as before; every
// other one is refused before anything is unpacked: the strip stays (kind
// 3), the installation is identical file for file, nothing is recorded in
// the product key or "config.ini", the "Update" folder is gone and one line
// of update.log says why. The packages come from the publisher's tool
// (make_signed_packages.sh); the variants are made here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "Product.h"

using namespace e2e;

namespace {

const wchar_t kRoot[] = L"C:\\KeloSignedE2e";
const wchar_t kSeamVar[] = L"KELO_TEST_TRUSTED_SEAM";
const wchar_t kTrustLine[] = L"CheckPackageTrust";

std::wstring Signed(const wchar_t* name) { return ModuleDir() + L"\\update_packages\\signed\\" + name; }
std::wstring KeyedUpdater() { return ModuleDir() + L"\\testkey\\" + Product::kUpdateExe; }

std::wstring UpdateLogPath() {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + Product::kLogFolderName + L"\\" + Product::kUpdateLog;
}

// Every file below dir with its bytes, the "Update" folder left out (the
// application fills it, the updater removes it).
void Snapshot(const std::wstring& dir, const std::wstring& rel, std::map<std::wstring, std::string>* out) {
    WIN32_FIND_DATAW fd;
    const std::wstring at = rel.empty() ? dir : dir + L"\\" + rel;
    HANDLE h = FindFirstFileW((at + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = rel.empty() ? name : rel + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (child == Product::kUpdateFolder) continue;
            (*out)[child + L"\\"] = std::string();
            Snapshot(dir, child, out);
        } else {
            (*out)[child] = ReadFileBytes(dir + L"\\" + child);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

std::map<std::wstring, std::string> Snapshot(const std::wstring& dir) {
    std::map<std::wstring, std::string> files;
    Snapshot(dir, L"", &files);
    return files;
}

// What the application downloads for one case, and how it was made.
enum class Variant {
    kGood,            // the good package and its signature
    kNoSignature,     // no "Update.zip.sig"
    kEmptySignature,  // an empty one
    kOtherKey,        // the good package signed with another key
    kFirstByte,       // one byte of the package changed: the first
    kMiddleByte,      // one in the middle
    kLastByte,        // the last
    kOtherPackage,    // the older package's signature beside the good package
    kLower,           // the older package with its own signature
    kOutsideHigher,   // the older package, and an update.ini beside it claiming 9999
    kDelta,           // the tool's package of the files changed or new since the older delivery
};

struct Case {
    const char* what;
    Variant variant;
    const wchar_t* installedVersion;     // product key "version"
    const wchar_t* installedVersionStr;  // product key "version_str"
    const wchar_t* refusal;              // the update.log line's reason; null: installed
};

// The installation a setup program of 1.0.0.1 leaves: "version_str" only.
const Case kCases[] = {
    {"signed and current", Variant::kGood, L"", L"1.0.0.1", nullptr},
    {"no signature", Variant::kNoSignature, L"", L"1.0.0.1", L"升级包没有签名文件"},
    {"empty signature", Variant::kEmptySignature, L"", L"1.0.0.1", L"升级包签名格式错误"},
    {"signed by another key", Variant::kOtherKey, L"", L"1.0.0.1", L"升级包签名不符"},
    {"first byte changed", Variant::kFirstByte, L"", L"1.0.0.1", L"升级包签名不符"},
    {"middle byte changed", Variant::kMiddleByte, L"", L"1.0.0.1", L"升级包签名不符"},
    {"last byte changed", Variant::kLastByte, L"", L"1.0.0.1", L"升级包签名不符"},
    {"signature of another package", Variant::kOtherPackage, L"", L"1.0.0.1", L"升级包签名不符"},
    {"lower version_str before the first update", Variant::kLower, L"", L"1.0.0.1", L"升级包版本低于已安装版本"},
    {"lower version after an update", Variant::kGood, L"1003", L"1.0.0.3", L"升级包版本低于已安装版本"},
    {"update.ini beside the package claims a higher version", Variant::kOutsideHigher, L"", L"1.0.0.1",
     L"升级包版本低于已安装版本"},
    {"the tool's package of changed and new files", Variant::kDelta, L"1001", L"1.0.0.1", nullptr},
};

std::string FlipByte(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

// Lays out what the application downloads for the variant in folder.
bool LayOutSource(Variant variant, const std::wstring& folder) {
    RemoveTree(folder);
    if (!MakeDirs(folder)) return false;
    const std::string good = ReadFileBytes(Signed(L"good") + L"\\Update.zip");
    const std::string goodSig = ReadFileBytes(Signed(L"good") + L"\\Update.zip.sig");
    const std::string lower = ReadFileBytes(Signed(L"lower") + L"\\Update.zip");
    const std::string lowerSig = ReadFileBytes(Signed(L"lower") + L"\\Update.zip.sig");
    if (good.empty() || goodSig.empty() || lower.empty() || lowerSig.empty()) return false;
    std::string zip = good, sig = goodSig;
    bool withSig = true;
    switch (variant) {
    case Variant::kGood:
        break;
    case Variant::kNoSignature:
        withSig = false;
        break;
    case Variant::kEmptySignature:
        sig.clear();
        break;
    case Variant::kOtherKey:
        sig = ReadFileBytes(Signed(L"otherkey") + L"\\Update.zip.sig");
        break;
    case Variant::kFirstByte:
        zip = FlipByte(good, 0);
        break;
    case Variant::kMiddleByte:
        zip = FlipByte(good, good.size() / 2);
        break;
    case Variant::kLastByte:
        zip = FlipByte(good, good.size() - 1);
        break;
    case Variant::kOtherPackage:
        sig = lowerSig;
        break;
    case Variant::kLower:
        zip = lower, sig = lowerSig;
        break;
    case Variant::kOutsideHigher:
        zip = lower, sig = lowerSig;
        if (!WriteFileBytes(folder + L"\\" + Product::kUpdateIni,
                            "[CONFIG]\r\nversion=9999\r\nversion_str=9.9.9.9\r\n"))
            return false;
        break;
    case Variant::kDelta:
        zip = ReadFileBytes(Signed(L"delta") + L"\\Update.zip");
        sig = ReadFileBytes(Signed(L"delta") + L"\\Update.zip.sig");
        break;
    }
    if (!WriteFileBytes(folder + L"\\" + Product::kUpdateZip, zip)) return false;
    return !withSig || WriteFileBytes(folder + L"\\" + Product::kUpdateSig, sig);
}

class SignedUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(KeyedUpdater())) << "no updater built with the test key";
        ASSERT_TRUE(FileExists(Signed(L"good") + L"\\Update.zip.sig")) << "no signed packages";
        ASSERT_TRUE(DirExists(DeliveryDir())) << "no delivered setup folder";
        MakeDirs(kRoot);
    }
    void TearDown() override {
        KillAll(Product::kUpdateExe);
        KillAll(Product::kMainExe);
        SetEnvironmentVariableW(kUpdateSourceVar, nullptr);
        SetEnvironmentVariableW(kSeamVar, nullptr);
    }

    // The payload and the UI library as the setup program leaves them, with
    // the updater that carries the test key, and the product key's folder
    // and versions.
    std::wstring Installation(const std::wstring& name, const Case& c) {
        const std::wstring dir = std::wstring(kRoot) + L"\\" + name;
        RemoveTree(dir);
        EXPECT_TRUE(CopyTree(DeliveryDir() + L"\\" + Product::kPayloadFolder, dir));
        EXPECT_TRUE(CopyFileW((DeliveryDir() + L"\\DuiLib.dll").c_str(), (dir + L"\\DuiLib.dll").c_str(), FALSE));
        EXPECT_TRUE(CopyFileW(KeyedUpdater().c_str(), (dir + L"\\" + Product::kUpdateExe).c_str(), FALSE));
        EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, dir));
        EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValVersion, c.installedVersion));
        EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValVersionStr, c.installedVersionStr));
        return dir;
    }

    // Starts the application with its download in source, waits for its
    // window and record, and returns the updater's strip after "检查更新".
    HWND StartUpdate(const std::wstring& dir, const std::wstring& source, DWORD* updaterPid) {
        SetEnvironmentVariableW(kUpdateSourceVar, source.c_str());
        Process app;
        app.Start(dir + L"\\" + Product::kMainExe, L"", dir);
        app.Close();
        HWND hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
        EXPECT_TRUE(hApp != nullptr) << "the application has no window";
        if (!hApp) return nullptr;
        m_before = Snapshot(dir);
        PostMessageW(hApp, WM_COMMAND, kStandinCheckUpdate, 0);
        HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 20000);
        EXPECT_TRUE(hStrip != nullptr) << "no update strip";
        *updaterPid = hStrip ? WindowPid(hStrip) : 0;
        return hStrip;
    }

    std::vector<std::wstring> NewLogLines() const {
        std::vector<std::wstring> lines = ReadAnsiLines(UpdateLogPath());
        if (lines.size() <= m_logLines) return {};
        return std::vector<std::wstring>(lines.begin() + static_cast<std::ptrdiff_t>(m_logLines), lines.end());
    }
    bool LogHas(const std::wstring& part) const {
        for (const std::wstring& line : NewLogLines())
            if (Contains(line, part)) return true;
        return false;
    }
    void MarkLog() { m_logLines = ReadAnsiLines(UpdateLogPath()).size(); }

    // The refused run: the extraction line with ret=[0], the "Update" folder
    // removed, the strip still shown; then closed as a user would.
    void ExpectRefused(const std::wstring& dir, HWND hStrip, DWORD updaterPid, const wchar_t* reason) {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaterPid);
        ASSERT_TRUE(h != nullptr);
        EXPECT_TRUE(WaitFor([&] { return LogHas(L"ret=[0]"); }, 60000)) << "no failed extraction in update.log";
        EXPECT_TRUE(WaitFor([&] { return !DirExists(dir + L"\\" + Product::kUpdateFolder); }, 30000))
            << "the Update folder stayed";
        EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the updater ended by itself";
        EXPECT_TRUE(IsWindow(hStrip) && IsWindowVisible(hStrip));
        PostSysClose(hStrip);
        EXPECT_EQ(WaitForSingleObject(h, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(h);

        int trustLines = 0;
        bool bReason = false;
        std::string seen;
        for (const std::wstring& line : NewLogLines()) {
            if (!Contains(line, kTrustLine)) continue;
            ++trustLines;
            seen += ToGbk(line) + "\n";
            bReason = bReason || (Contains(line, L"[ERROR]") && Contains(line, reason));
        }
        EXPECT_EQ(trustLines, 1) << "one line says why:\n" << seen;
        EXPECT_TRUE(bReason) << "update.log does not say: " << ToGbk(reason) << "\n" << seen;
        EXPECT_FALSE(IsProcessRunning(Product::kMainExe)) << "restarted after a refused update";
        EXPECT_TRUE(Snapshot(dir) == m_before) << "the installation changed";
        EXPECT_FALSE(FileExists(dir + L"\\" + Product::kConfigIni)) << "config.ini was written";
    }

    // The installed run: the updater ends by itself, the application is
    // restarted with "-run update", the version is recorded.
    void ExpectInstalled(const std::wstring& dir, DWORD updaterPid) {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaterPid);
        ASSERT_TRUE(h != nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 60000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the updater did not finish";
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        CloseHandle(h);
        EXPECT_EQ(code, 0u);
        const std::wstring record = dir + L"\\" + Product::kMainExe + L".cmdline.txt";
        const std::wstring restart = dir + L"\\" + Product::kMainExe + L" " + Product::kRunUpdateArgs;
        EXPECT_TRUE(WaitFor([&] { return ReadUtf16Lines(record).size() == 2; }, 15000)) << "not restarted";
        EXPECT_EQ(ReadUtf16Lines(record).back(), restart);
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"1002");
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersionStr), L"1.0.0.2");
        wchar_t ini[64] = L"";
        GetPrivateProfileStringW(Product::kSecConfig, Product::kKeyVersion, L"", ini, 64,
                                 (dir + L"\\" + Product::kConfigIni).c_str());
        EXPECT_STREQ(ini, L"1002");
        EXPECT_FALSE(DirExists(dir + L"\\" + Product::kUpdateFolder));
        EXPECT_TRUE(LogHas(L"升级包签名有效")) << "no line of the verified signature";
        EXPECT_EQ(ReadFileBytes(dir + L"\\update_notes.txt"), "KeloPDF 1.0.0.2\r\n");
        EXPECT_EQ(ReadFileBytes(dir + L"\\文档\\说明.txt"), "\xe8\xaf\xb4\xe6\x98\x8e 1.0.0.2\r\n")
            << "the Chinese name written by the tool did not land under its name";
        KillAll(Product::kMainExe);
    }

    std::map<std::wstring, std::string> m_before;
    size_t m_logLines = 0;
};

TEST_F(SignedUpdate, OnlyTheSignedCurrentPackageIsInstalled) {
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Step("signed update: %s", c.what);
        const std::wstring name = L"case" + std::to_wstring(++n);
        const std::wstring dir = Installation(name, c);
        const std::wstring source = std::wstring(kRoot) + L"\\" + name + L"_download";
        ASSERT_TRUE(LayOutSource(c.variant, source));
        MarkLog();
        DWORD updaterPid = 0;
        HWND hStrip = StartUpdate(dir, source, &updaterPid);
        ASSERT_TRUE(hStrip);
        if (c.refusal) {
            ExpectRefused(dir, hStrip, updaterPid, c.refusal);
            EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), c.installedVersion);
            EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersionStr), c.installedVersionStr);
        } else {
            ExpectInstalled(dir, updaterPid);
        }
        if (c.variant == Variant::kDelta) {
            // Only the files that changed or are new since the older delivery:
            // pdfcore.dat, the same in both, is not in the package.
            EXPECT_FALSE(FileExists(dir + L"\\plugins\\pdfcore.dat")) << "an unchanged file was shipped";
        }
        KillAll(Product::kUpdateExe);
        KillAll(Product::kMainExe);
    }
}

// The package is held open from before its check to the end of the switch,
// readable by others but not writable, renamable or deletable, and every
// byte unpacked is read through that one handle: what was verified is what
// lands. At the moment right after the check the test tries what another
// program could: write into the package, put another signed package (an
// older one) in its place, rename it away, delete it. Wine keeps Windows'
// sharing rules between processes (the wineserver checks them), so each
// attempt is refused here as on Windows; whatever the attempts achieve, the
// installed files must be those of the verified package, or the update refused.
TEST_F(SignedUpdate, APackageExchangedAfterItsCheckIsNotWhatLands) {
    const Case c = {"exchanged", Variant::kGood, L"", L"1.0.0.1", nullptr};
    const std::wstring dir = Installation(L"exchanged", c);
    const std::wstring source = std::wstring(kRoot) + L"\\exchanged_download";
    ASSERT_TRUE(LayOutSource(Variant::kGood, source));
    const std::wstring seam = std::wstring(kRoot) + L"\\exchanged_seam";
    RemoveTree(seam);
    ASSERT_TRUE(MakeDirs(seam));
    SetEnvironmentVariableW(kSeamVar, seam.c_str());
    MarkLog();
    DWORD updaterPid = 0;
    HWND hStrip = StartUpdate(dir, source, &updaterPid);
    ASSERT_TRUE(hStrip);
    ASSERT_TRUE(WaitFor([&] { return FileExists(seam + L"\\trusted"); }, 60000)) << "the check never passed";

    const std::wstring package = dir + L"\\" + Product::kUpdateFolder + L"\\" + Product::kUpdateZip;
    const std::wstring older = seam + L"\\older.zip";
    ASSERT_TRUE(CopyFileW((Signed(L"lower") + L"\\Update.zip").c_str(), older.c_str(), FALSE));
    HANDLE w = CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    const bool bWritten = w != INVALID_HANDLE_VALUE;
    if (bWritten) {
        DWORD n = 0;
        WriteFile(w, "XXXX", 4, &n, nullptr);
        CloseHandle(w);
    }
    const bool bReplaced = MoveFileExW(older.c_str(), package.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    const bool bRenamed = !bReplaced && MoveFileW(package.c_str(), (package + L".away").c_str()) != FALSE;
    const bool bDeleted = !bReplaced && !bRenamed && DeleteFileW(package.c_str()) != FALSE;
    EXPECT_FALSE(bWritten) << "the package could be opened for writing";
    EXPECT_FALSE(bReplaced) << "another package could be put in its place";
    EXPECT_FALSE(bRenamed) << "the package could be renamed away";
    EXPECT_FALSE(bDeleted) << "the package could be deleted";
    ASSERT_TRUE(WriteFileBytes(seam + L"\\go", "go"));

    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaterPid);
    ASSERT_TRUE(h != nullptr);
    const bool bEnded = WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
    CloseHandle(h);
    const std::string notes = ReadFileBytes(dir + L"\\update_notes.txt");
    if (bEnded) {
        // Installed: the verified package's bytes, never the older one's.
        EXPECT_EQ(notes, "KeloPDF 1.0.0.2\r\n");
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"1002");
    } else {
        // Refused: the installation as it was.
        EXPECT_TRUE(Snapshot(dir) == m_before) << "the installation changed";
        PostSysClose(hStrip);
    }
    EXPECT_NE(notes, "KeloPDF 1.0.0.0\r\n") << "the exchanged package's bytes were installed";
}

}  // namespace
