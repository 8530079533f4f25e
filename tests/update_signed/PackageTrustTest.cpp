// The trust check on its own, in process: how versions are ordered, how the
// version file inside a signed package is read (as the INI functions would
// read it), and what is refused when there is nothing sound to compare or
// no usable key. The packages are signed with the tests' update key
// (make_signed_packages.sh, folder "trust").
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackageFile.h"
#include "PackageSignature.h"
#include "PackageTrust.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

std::wstring SignedDir() {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L'\\')) + L"\\update_packages\\signed";
}

std::vector<unsigned char> UpdateKey() {
    const std::string bytes = ReadFileBytes(SignedDir() + L"\\update.blob");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Signs the file at path as the publisher's tool does (SHA-256, PKCS #1
// v1.5, the signature most significant byte first, in the signature file
// beside it), with a new RSA key of the given size made by the system's
// provider; *publicBlob receives the public half as the updater carries it.
bool SignWithNewKey(DWORD bits, const std::wstring& path, std::vector<unsigned char>* publicBlob) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    const std::string bytes = ReadFileBytes(path);
    std::vector<unsigned char> signature;
    DWORD cb = 0;
    bool ok = CryptGenKey(provider, AT_SIGNATURE, bits << 16, &key) &&
              CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &cb);
    publicBlob->resize(cb);
    ok = ok && CryptExportKey(key, 0, PUBLICKEYBLOB, 0, publicBlob->data(), &cb) &&
         CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
         CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), (DWORD)bytes.size(), 0);
    cb = 0;
    ok = ok && CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &cb);
    signature.resize(cb);
    ok = ok && CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &cb);
    if (hash != 0) CryptDestroyHash(hash);
    if (key != 0) CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    return ok && !bytes.empty() &&
           WriteFileBytes(SignaturePathOf(path), std::string(signature.rbegin(), signature.rend()));
}

struct OrderCase {
    const wchar_t* a;
    const wchar_t* b;
    bool comparable;
    int order;
};

TEST(PackageTrust, VersionsAreOrderedAsNumbers) {
    const OrderCase cases[] = {
        {L"1002", L"1001", true, 1},
        {L"1002", L"1002", true, 0},
        {L"999", L"1000", true, -1},
        {L"1.0.0.2", L"1.0.0.10", true, -1},
        {L"1.2", L"1.2.0.0", true, 0},
        {L"01.2", L"1.2", true, 0},
        {L"2.0", L"1.9.9", true, 1},
        {L"2", L"1.9.9", false, 0},  // a number and a dotted version
        {L"1.0 beta", L"1.0", false, 0},
        {L"", L"1", false, 0},
        {L"1..2", L"1.2", false, 0},
        {L"1.", L"1", false, 0},
        {L"-1", L"1", false, 0},
        {L" 1", L"1", false, 0},
        {L"1234567890123456789", L"1", false, 0},  // past 18 digits
    };
    for (const OrderCase& c : cases) {
        int order = 7;
        EXPECT_EQ(CompareVersions(c.a, c.b, &order), c.comparable) << Narrow(c.a) << " / " << Narrow(c.b);
        if (c.comparable) {
            EXPECT_EQ(order, c.order) << Narrow(c.a) << " / " << Narrow(c.b);
        }
    }
}

struct FileCase {
    const wchar_t* package;
    bool trusted;
    const wchar_t* version;
    const wchar_t* versionStr;
};

// Installed 1001 / 1.0.0.1.
TEST(PackageTrust, TheVersionFileInsideIsReadAsTheIniFunctionsReadIt) {
    const FileCase cases[] = {
        {L"utf16", true, L"1003", L"1.0.0.3"},            // UTF-16 with its byte-order mark
        {L"utf8_bom_spaced", true, L"1004", L"1.0.0.4"},  // UTF-8 mark, names in any case, blanks, quotes
        {L"later_section", true, L"1005", L"1.0.0.5"},    // the first [CONFIG] counts
        {L"first_section_only", true, L"1009", L""},      // a later one is not read even for what it lacks
        {L"backslash_name", true, L"1008", L"1.0.0.8"},   // stored as "Update\update.ini"
        {L"no_config", false, L"", L""},
        {L"only_version_str", false, L"", L""},
        {L"not_a_number", false, L"", L""},
        {L"missing", false, L"", L""},
        {L"two_version_files", false, L"", L""},  // which one would land?
    };
    const std::vector<unsigned char> key = UpdateKey();
    ASSERT_EQ(PublicKeyBits(key), 3072u);
    for (const FileCase& c : cases) {
        SCOPED_TRACE(Narrow(c.package));
        CPackageFile package(SignedDir() + L"\\trust\\" + c.package + L"\\Update.zip");
        ASSERT_TRUE(package.Open());
        VersionPair found;
        EXPECT_EQ(CheckPackageTrust(key, package, VersionPair{L"1001", L"1.0.0.1"}, &found), c.trusted);
        EXPECT_EQ(Narrow(found.version), Narrow(c.version));
        EXPECT_EQ(Narrow(found.versionStr), Narrow(c.versionStr));
    }
}

// However sound its signature, a key below 3072 bits is no key: the same
// package, signed the same way with a new key of each size, is taken with
// the larger key only.
TEST(PackageTrust, AKeyBelowTheMinimumSizeIsRefusedThoughItsSignatureHolds) {
    const struct {
        DWORD bits;
        bool taken;
    } cases[] = {{2048, false}, {3072, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        TempFolder dir(L"kelo_trust_key");
        const std::wstring path = dir / L"Update.zip";
        ASSERT_TRUE(CopyFileW((SignedDir() + L"\\trust\\utf16\\Update.zip").c_str(), path.c_str(), FALSE));
        std::vector<unsigned char> key;
        ASSERT_TRUE(SignWithNewKey(c.bits, path, &key)) << GetLastError();
        EXPECT_EQ(PublicKeyBits(key), c.taken ? c.bits : 0u);
        CPackageFile package(path);
        ASSERT_TRUE(package.Open());
        VersionPair found;
        EXPECT_EQ(CheckPackageTrust(key, package, VersionPair{L"1001", L"1.0.0.1"}, &found), c.taken);
    }
}

TEST(PackageTrust, WithoutAnInstalledVersionNothingIsTrusted) {
    CPackageFile package(SignedDir() + L"\\trust\\utf16\\Update.zip");
    ASSERT_TRUE(package.Open());
    VersionPair found;
    EXPECT_FALSE(CheckPackageTrust(UpdateKey(), package, VersionPair{L"", L""}, &found));
    // Before the first update only "version_str" is recorded: it is compared.
    EXPECT_TRUE(CheckPackageTrust(UpdateKey(), package, VersionPair{L"", L"1.0.0.3"}, &found));
    EXPECT_FALSE(CheckPackageTrust(UpdateKey(), package, VersionPair{L"", L"1.0.0.4"}, &found));
    // A package is judged by its "version" whatever the installation
    // records: one whose file holds only "version_str" is refused, though
    // that string alone would compare as newer.
    CPackageFile strOnly(SignedDir() + L"\\trust\\only_version_str\\Update.zip");
    ASSERT_TRUE(strOnly.Open());
    EXPECT_FALSE(CheckPackageTrust(UpdateKey(), strOnly, VersionPair{L"", L"1.0.0.1"}, &found));
}

// A key resource that is no usable key refuses every package rather than
// taking any; so does a package that is not open.
TEST(PackageTrust, NoUsableKeyOrPackageRefusesEverything) {
    CPackageFile package(SignedDir() + L"\\good\\Update.zip");
    ASSERT_TRUE(package.Open());
    const std::vector<unsigned char> key = UpdateKey();
    VersionPair found;
    ASSERT_TRUE(CheckPackageTrust(key, package, VersionPair{L"1001", L"1.0.0.1"}, &found));

    std::vector<unsigned char> cut(key.begin(), key.end() - 1);
    std::vector<unsigned char> weak = key;
    weak[12] = 0x00;  // bit length 2048 (0x800), the modulus still 3072 bits long
    weak[13] = 0x08;
    const std::vector<std::vector<unsigned char>> broken = {{}, {0}, cut, weak};
    for (const std::vector<unsigned char>& b : broken) {
        EXPECT_EQ(PublicKeyBits(b), 0u);
        EXPECT_FALSE(CheckPackageTrust(b, package, VersionPair{L"1001", L"1.0.0.1"}, &found));
    }
    CPackageFile closed(SignedDir() + L"\\good\\Update.zip");
    EXPECT_FALSE(CheckPackageTrust(key, closed, VersionPair{L"1001", L"1.0.0.1"}, &found));
}

}  // namespace
