/*
 * These tests cover the registry and INI settings helpers. RegFixture gives each registry test its
 * own key under HKLM\SOFTWARE and deletes that tree afterwards. ExistsNative looks through the
 * 64-bit view to see where a key really landed. The CRegSettings tests cover creating a key and
 * which view it lands in, a missing key opened without creating, REG_SZ storage, bounded reads
 * with defaults, and recursive deletion. The INI tests work in a temporary folder and through a
 * copied probe program, and the last test traces the order of sources ResolveChannel uses.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>

#include "CommonTestUtil.h"
#include "IniSettings.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Product.h"
#include "RegSettings.h"

namespace {

// Every test works below a key of its own under HKLM\SOFTWARE.
class RegFixture : public ::testing::Test {
protected:
    // Only m_name is needed for cleanup, because TearDown deletes it relative to SOFTWARE.
    void SetUp() override {
        m_name = ct::UniqueName(L"KeloTest");
        m_key = std::wstring(L"SOFTWARE\\") + m_name;
    }
    // SOFTWARE is opened in the program's own view, where the tests created their keys, and
    // without creating anything. The return of DeleteKeyTree is ignored, so a test that never made
    // its key passes teardown.
    void TearDown() override {
        CRegSettings software(HKEY_LOCAL_MACHINE, L"SOFTWARE", false, false);
        software.DeleteKeyTree(m_name.c_str());
    }
    // Opens the key the way a 32-bit program's view places it, seen from the native view.
    static bool ExistsNative(const std::wstring& path) {
        ScopedRegKey h;
        // KEY_WOW64_64KEY forces the 64-bit view in any build, so a key redirected for a 32-bit
        // process shows up under WOW6432Node.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, h.Receive()) !=
            ERROR_SUCCESS) {
            return false;
        }
        return true;
    }
    std::wstring m_name;
    std::wstring m_key;
};

TEST_F(RegFixture, OpenCreatesTheKeyInTheProgramsView) {
    {
        CRegSettings reg(HKEY_LOCAL_MACHINE, m_key.c_str());
        ASSERT_TRUE(reg.IsOpen());
        EXPECT_EQ(reg.GetAccess(), static_cast<REGSAM>(0xF003F));
        EXPECT_TRUE(reg.WriteString(L"probe", L"1"));
    }
#ifdef _WIN64
    // A 64-bit build sees the native view.
    EXPECT_TRUE(ExistsNative(m_key));
    // A 64-bit process is not redirected, so nothing may appear in the redirected branch.
    EXPECT_FALSE(ExistsNative(L"SOFTWARE\\WOW6432Node\\" + m_name));
#else
    // The 32-bit programs land in the redirected branch on 64-bit Windows.
    BOOL wow64 = FALSE;
    // On 32-bit Windows wow64 stays FALSE, and there is only one view, so the key is found at its
    // plain path.
    IsWow64Process(GetCurrentProcess(), &wow64);
    if (wow64) {
        EXPECT_TRUE(ExistsNative(L"SOFTWARE\\WOW6432Node\\" + m_name));
        EXPECT_FALSE(ExistsNative(m_key));
    } else {
        EXPECT_TRUE(ExistsNative(m_key));
    }
#endif
    // A true third argument changes only the access mask that GetAccess reports. The key already
    // exists from the block above.
    CRegSettings view64(HKEY_LOCAL_MACHINE, m_key.c_str(), true, false);
    EXPECT_EQ(view64.GetAccess(), static_cast<REGSAM>(0xF013F));
}

TEST_F(RegFixture, WithoutCreateAMissingKeyStaysClosed) {
    CRegSettings reg(HKEY_LOCAL_MACHINE, m_key.c_str(), false, false);
    // With creation off, the open fails and the object stays closed, so every call below fails
    // without touching the registry.
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_FALSE(reg.WriteString(L"v", L"x"));
    wchar_t buf[16] = {0};
    EXPECT_FALSE(reg.ReadString(L"v", buf, 16));
    EXPECT_STREQ(buf, L"");
    // The defaulting read copies the default even though the key is closed.
    reg.ReadString(L"v", buf, 16, L"dflt");
    EXPECT_STREQ(buf, L"dflt");
    // A closed object reports ERROR_INVALID_HANDLE instead of trying the deletion.
    EXPECT_EQ(reg.DeleteKeyTree(L"x"), static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ExistsNative(m_key));
}

TEST_F(RegFixture, WriteStringStoresSzWithTerminatorAndReadsBack) {
    CRegSettings reg(HKEY_LOCAL_MACHINE, m_key.c_str());
    const wchar_t* texts[] = {L"", L"abc", L"KeloPDF阅读器", L"C:\\Program Files (x86)\\KeloPdfReader"};
    for (const wchar_t* text : texts) {
        ASSERT_TRUE(reg.WriteString(L"value", text));
        DWORD type = 0, cb = 0;
        ASSERT_EQ(RegQueryValueExW(reg.GetKey(), L"value", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // The stored size counts the terminator: "abc" gives (3 + 1) * 2 = 8 bytes, and the empty
        // text gives 2.
        EXPECT_EQ(cb, (wcslen(text) + 1) * 2) << ToNarrow(text);
        wchar_t buf[kRegFolderChars] = {0};
        EXPECT_TRUE(reg.ReadString(L"value", buf, kRegFolderChars));
        EXPECT_STREQ(buf, text);
    }
}

TEST_F(RegFixture, ReadStringFillsAtMostTheBufferAndAlwaysTerminates) {
    CRegSettings reg(HKEY_LOCAL_MACHINE, m_key.c_str());
    struct Case {
        size_t length;
        bool withTerminator;
        const wchar_t* expected;  // null: the whole value
    } cases[] = {
        {255, true, nullptr},   // a 255-character "version_str" fits the 256-character buffer
        {256, false, nullptr},  // no terminator stored, exactly the buffer: cut to 255, terminated
        {256, true, L""},       // too long: nothing
        {300, true, L""},
    };
    for (const Case& c : cases) {
        std::wstring value(c.length, L'7');
        // Example: 256 characters without a terminator give 512 bytes, and with a terminator 514
        // bytes.
        DWORD cb = static_cast<DWORD>((c.length + (c.withTerminator ? 1 : 0)) * 2);
        ASSERT_EQ(RegSetValueExW(reg.GetKey(), Product::kValVersionStr, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(value.c_str()), cb),
                  ERROR_SUCCESS);
        // A guard area after the buffer shows any overrun.
        wchar_t area[kRegValueChars + 8];
        // Only kRegValueChars is passed to ReadString, so any write past it would overwrite the
        // '#' guard characters.
        wmemset(area, 0, kRegValueChars);
        wmemset(area + kRegValueChars, L'#', 8);
        reg.ReadString(Product::kValVersionStr, area, kRegValueChars);
        EXPECT_EQ(std::wstring(area + kRegValueChars, 8), std::wstring(8, L'#')) << "overrun, length " << c.length;
        // This bounded length check comes first because building got from an unterminated buffer
        // would read into the guard.
        ASSERT_LT(wcsnlen(area, kRegValueChars), static_cast<size_t>(kRegValueChars)) << "unterminated";
        std::wstring got = area;
        // For a stored terminator the whole value is expected. Without one, a 256-character value
        // may come back cut to 255 characters or empty. In the other cases an empty result is
        // expected.
        if (c.expected == nullptr && c.withTerminator) {
            EXPECT_EQ(got, value);
        } else if (c.expected == nullptr) {
            // Windows hands over the unterminated data (then cut), Wine refuses it.
            EXPECT_TRUE(got == value.substr(0, kRegValueChars - 1) || got.empty()) << ToNarrow(got);
        } else {
            EXPECT_EQ(got, c.expected) << "length " << c.length;
        }
    }
    // A missing value leaves the buffer empty; the defaulting read fills the default.
    wchar_t buf[kRegAppNameChars] = {0};
    // A failed read leaves the buffer empty, and without a default argument it reports false.
    EXPECT_FALSE(reg.ReadString(L"missing", buf, kRegAppNameChars));
    EXPECT_STREQ(buf, L"");
    reg.ReadString(L"missing", buf, kRegAppNameChars, Product::kDefaultAppName);
    EXPECT_STREQ(buf, L"KeloPDF阅读器");
    ASSERT_TRUE(reg.WriteString(L"empty", L""));
    // A stored empty string counts as missing for the defaulting read, so the default version
    // appears.
    reg.ReadString(L"empty", buf, kRegAppNameChars, Product::kDefaultVersion);
    EXPECT_STREQ(buf, L"1.0.0.0");
}

TEST_F(RegFixture, DeleteKeyTreeRemovesAllLevels) {
    CRegSettings reg(HKEY_LOCAL_MACHINE, m_key.c_str());
    const wchar_t* keys[] = {L"A", L"A\\B1", L"A\\B1\\C", L"A\\B2", L"Sibling"};
    for (const wchar_t* k : keys) {
        CRegSettings sub(HKEY_LOCAL_MACHINE, (m_key + L"\\" + k).c_str());
        ASSERT_TRUE(sub.WriteString(L"v", k));
    }
    // Zero means the nested B1\C and B2 went with A, while Sibling must survive.
    EXPECT_EQ(reg.DeleteKeyTree(reg.GetKey(), L"A"), 0);
    ScopedRegKey h;
    EXPECT_EQ(RegOpenKeyExW(reg.GetKey(), L"A", 0, KEY_READ, h.Receive()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(reg.GetKey(), L"Sibling", 0, KEY_READ, h.Receive()), ERROR_SUCCESS);

    // A missing key: ERROR_FILE_NOT_FOUND, and nothing else changes.
    EXPECT_EQ(reg.DeleteKeyTree(reg.GetKey(), L"Missing"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegOpenKeyExW(reg.GetKey(), L"Sibling", 0, KEY_READ, h.Receive()), ERROR_SUCCESS);
    // A null parent is refused with ERROR_INVALID_HANDLE, and Sibling is left in place.
    EXPECT_EQ(reg.DeleteKeyTree(nullptr, L"Sibling"), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

class IniFixture : public ::testing::Test {
protected:
    ct::TempDir dir{L"kelo_ini"};
};

TEST_F(IniFixture, ReadsWithBufferSizesAndDefaults) {
    std::wstring ini = PathJoin(dir.Path(), Product::kConfigIni);
    // The file does not exist yet, so each read yields its default.
    EXPECT_EQ(ReadIniString(ini, Product::kSecMachine, Product::kKeyMachineId, L"", kIniMachineIdChars), L"");
    EXPECT_EQ(ReadIniString(ini, Product::kSecConfig, L"x", L"dflt"), L"dflt");

    // All 255 characters come back through kIniMachineIdChars, so that buffer holds at least 256.
    ASSERT_TRUE(WriteIniString(ini, Product::kSecMachine, Product::kKeyMachineId, std::wstring(255, L'm').c_str()));
    ASSERT_TRUE(WriteIniString(ini, Product::kSecConfig, Product::kKeyAppName, std::wstring(200, L'a').c_str()));
    ASSERT_TRUE(WriteIniString(ini, Product::kSecConfig, Product::kKeyVersion, L"2.3.4.5"));
    ASSERT_TRUE(WriteIniString(ini, Product::kSecConfig, L"cn", L"阅读器"));
    EXPECT_TRUE(ct::FileExists(ini));

    EXPECT_EQ(ReadIniString(ini, Product::kSecMachine, Product::kKeyMachineId, L"", kIniMachineIdChars),
              std::wstring(255, L'm'));
    // 128-character buffer: 127 characters of a longer value.
    EXPECT_EQ(ReadIniString(ini, Product::kSecConfig, Product::kKeyAppName, L""), std::wstring(127, L'a'));
    EXPECT_EQ(ReadIniString(ini, Product::kSecConfig, Product::kKeyVersion, L""), L"2.3.4.5");
    EXPECT_EQ(ReadIniString(ini, Product::kSecConfig, L"cn", L""), L"阅读器");
    EXPECT_EQ(ReadIniString(ini, Product::kSecConfig, L"missing", L"dflt"), L"dflt");
}

TEST_F(IniFixture, InstallIniBesideTheProgramWithDefaults) {
    ASSERT_TRUE(CopyFileW(ct::BinPath(L"common_probe.exe").c_str(), (dir / L"setup.exe").c_str(), FALSE));
    std::wstring out = dir / L"out.txt";
    // The probe, copied under the name setup.exe, runs in its installini mode. It reads the
    // install ini beside itself and writes the name, the version and the channel, one per line.
    auto run = [&] {
        std::wstring exe = dir / L"setup.exe";
        EXPECT_EQ(ct::Run(exe, ct::Quote(exe) + L" installini " + ct::Quote(out)), 0u);
        return ct::ReadFileWide(out);
    };
    // With no ini the defaults appear, and the channel line is empty.
    EXPECT_EQ(run(), L"KeloPDF阅读器\n1.0.0.0\n");
    std::wstring ini = dir / Product::kInstallIni;
    // An empty app name still yields the default, while the written channel 3001 appears.
    WriteIniString(ini, Product::kSecConfig, Product::kKeyAppName, L"");
    WriteIniString(ini, Product::kSecConfig, Product::kKeyChannel, L"3001");
    EXPECT_EQ(run(), L"KeloPDF阅读器\n1.0.0.0\n3001");
    // Values that are not empty replace both defaults.
    WriteIniString(ini, Product::kSecConfig, Product::kKeyAppName, L"可乐PDF");
    WriteIniString(ini, Product::kSecConfig, Product::kKeyVersionStr, L"3.1.0.7");
    EXPECT_EQ(run(), L"可乐PDF\n3.1.0.7\n3001");
}

TEST(ChannelRule, IniThenParentSuffixThenTen) {
    struct Case {
        const wchar_t* ini;
        const wchar_t* parent;
        const wchar_t* channel;
    } cases[] = {
        {L"", L"KeloPdfReaderSetup_2035", L"2035"},
        {L"", L"explorer", L"10"},
        {L"", L"dl_", L"10"},
        {L"", L"a_b_c", L"b_c"},
        {L"", L"_x", L"x"},
        {L"", L"", L"10"},
        {L"77", L"down_5", L"77"},
    };
    // A non-empty ini value wins, as with 77. Otherwise the text after the parent name's first
    // underscore is used: "a_b_c" gives "b_c". Nothing after the underscore, no underscore, or an
    // empty name gives 10.
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveChannel(c.ini, c.parent), c.channel) << ToNarrow(c.ini) << " / " << ToNarrow(c.parent);
    }
}

}  // namespace
