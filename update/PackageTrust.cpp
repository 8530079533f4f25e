#include "PackageTrust.h"

#include <cstring>

#include "IniSettings.h"
#include "Log.h"
#include "Owners.h"
#include "PackageFile.h"
#include "PackageSignature.h"
#include "PathUtils.h"
#include "Product.h"
#include "ZipManager.h"
#include "ZipNames.h"

namespace {

// The signature's check is a step of CheckPackageTrust and logs under its name.
const wchar_t kTrustLogName[] = L"CheckPackageTrust";

const wchar_t kKeyResource[] = L"UPDATEKEY";
// The package's own version file, where the switch puts it: the update folder.
const wchar_t kVersionEntry[] = L"Update\\update.ini";
// Far more than a signature or a version file needs; a larger file is none.
constexpr DWORD kMaxSignatureBytes = 64 * 1024;
constexpr unsigned kMaxVersionFileBytes = 64 * 1024;

TrustedHook g_pfnTrustedHook = nullptr;

enum class SigFile { kRead, kMissing, kTooLarge, kUnreadable };

// The signature file as it lies beside the package; a link or a folder under
// its name counts as unreadable.
SigFile ReadSignatureFile(const std::wstring& path, std::vector<unsigned char>* bytes, DWORD* error) {
    bytes->clear();
    *error = 0;
    const AutoCloseHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        *error = GetLastError();
        return *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND ? SigFile::kMissing
                                                                                : SigFile::kUnreadable;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
        *error = GetLastError();
        return SigFile::kUnreadable;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        *error = ERROR_ACCESS_DENIED;
        return SigFile::kUnreadable;
    }
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxSignatureBytes) return SigFile::kTooLarge;
    bytes->resize(info.nFileSizeLow);
    DWORD got = 0;
    if (!bytes->empty() &&
        (!ReadFile(file.Get(), bytes->data(), (DWORD)bytes->size(), &got, nullptr) || got != bytes->size())) {
        *error = GetLastError();
        return SigFile::kUnreadable;
    }
    return SigFile::kRead;
}

// The text of a version file as the INI functions would read it: UTF-16
// with its byte-order mark, UTF-8 with its mark, else the ANSI code page.
std::wstring IniText(const std::string& bytes) {
    if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
        std::wstring text((bytes.size() - 2) / 2, L'\0');
        if (!text.empty()) memcpy(&text[0], bytes.data() + 2, text.size() * 2);
        return text;
    }
    UINT codePage = CP_ACP;
    size_t skip = 0;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        codePage = CP_UTF8;
        skip = 3;
    }
    return ToWide(codePage, bytes.data() + skip, bytes.size() - skip);
}

std::wstring Trim(const std::wstring& s) {
    const size_t first = s.find_first_not_of(L" \t\r");
    if (first == std::wstring::npos) return std::wstring();
    return s.substr(first, s.find_last_not_of(L" \t\r") - first + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

// A key of a section the way GetPrivateProfileString finds it: the first
// section of that name, its first key of that name, names without case,
// blanks around them and around the value dropped, one pair of quotation
// marks around the value taken off, cut to the engine's reading capacity.
std::wstring IniValue(const std::wstring& text, const wchar_t* section, const wchar_t* key) {
    bool inSection = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] == L'[') {
            if (inSection) break;
            const size_t close = line.find(L']');
            inSection = close != std::wstring::npos && SameName(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        const size_t eq = line.find(L'=');
        if (!inSection || eq == std::wstring::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
        std::wstring value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (value.size() > kIniValueChars - 1) value.resize(kIniValueChars - 1);
        return value;
    }
    return std::wstring();
}

// The package's own version file, read through the package's handle.
bool ReadPackageVersion(const CPackageFile& package, VersionPair* version) {
    CZipManager zip;
    int count = 0;
    if (!zip.Open(package) || !zip.GetItemCount(&count)) return false;
    const std::wstring wanted = zipnames::TargetKey(kVersionEntry);
    int found = -1;
    for (int i = 0; i < count; ++i) {
        ZipEntry entry;
        if (!zip.GetItemInfo(i, &entry)) return false;
        if (entry.bFolder || zipnames::TargetKey(zipnames::NormalizeRelative(entry.szName)) != wanted) continue;
        if (found >= 0) return false;  // two of them: which one would land is no question to answer here
        found = i;
    }
    std::string bytes;
    if (found < 0 || !zip.ReadItem(found, &bytes, kMaxVersionFileBytes)) return false;
    const std::wstring text = IniText(bytes);
    version->version = IniValue(text, Product::kSecConfig, Product::kKeyVersion);
    version->versionStr = IniValue(text, Product::kSecConfig, Product::kKeyVersionStr);
    return true;
}

// Parts of a version: numbers of at most 18 digits separated by dots.
bool VersionParts(const std::wstring& text, std::vector<unsigned long long>* parts) {
    parts->clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find(L'.', start);
        const std::wstring part = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        if (part.empty() || part.size() > 18 || part.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        unsigned long long value = 0;
        for (wchar_t digit : part) value = value * 10 + (unsigned long long)(digit - L'0');
        parts->push_back(value);
        if (dot == std::wstring::npos) return true;
        start = dot + 1;
    }
}

// Why a package's version may not replace the installed one; null when it may.
const wchar_t* VersionRefusal(const VersionPair& package, const VersionPair& installed, const std::wstring** theirs,
                              const std::wstring** ours) {
    if (package.version.empty()) return L"升级包的版本文件中没有版本号";
    const bool byVersion = !installed.version.empty();
    *theirs = byVersion ? &package.version : &package.versionStr;
    *ours = byVersion ? &installed.version : &installed.versionStr;
    if ((*ours)->empty()) return L"已安装的版本未知，无法比较";
    int order = 0;
    if (!CompareVersions(**theirs, **ours, &order)) return L"版本号不是数字，无法比较";
    if (order < 0) return L"升级包版本低于已安装版本";
    return nullptr;
}

const wchar_t* SignatureRefusal(SignatureResult result) {
    switch (result) {
    case SignatureResult::kValid:
        return nullptr;
    case SignatureResult::kMalformed:
        return L"升级包签名格式错误";
    case SignatureResult::kMismatch:
        return L"升级包签名不符（不是发布者签名的这个升级包）";
    case SignatureResult::kUnreadable:
        return L"升级包读取失败";
    case SignatureResult::kNoCrypto:
        break;
    }
    return L"无法验证升级包签名";
}

bool CheckSignature(const std::vector<unsigned char>& key, const CPackageFile& package) {
    const std::wstring sigPath = SignaturePathOf(package.Path());
    std::vector<unsigned char> signature;
    DWORD error = 0;
    switch (ReadSignatureFile(sigPath, &signature, &error)) {
    case SigFile::kRead:
        break;
    case SigFile::kMissing:
        KELO_LOG_AS(LOG_ERROR, kTrustLogName, L"升级包没有签名文件，拒绝升级 sig=[%s]", sigPath.c_str());
        return false;
    case SigFile::kTooLarge:
        KELO_LOG_AS(LOG_ERROR, kTrustLogName, L"升级包签名格式错误，拒绝升级 sig=[%s] size=[too large]",
                    sigPath.c_str());
        return false;
    case SigFile::kUnreadable:
        KELO_LOG_AS(LOG_ERROR, kTrustLogName, L"升级包签名文件无法读取，拒绝升级 sig=[%s] error=[%u]", sigPath.c_str(),
                    (unsigned)error);
        return false;
    }
    const SignatureResult result = VerifyPackageSignature(package, key, signature, &error);
    if (result == SignatureResult::kValid) return true;
    KELO_LOG_AS(LOG_ERROR, kTrustLogName,
                L"%s，拒绝升级 strZipFile=[%s] sig=[%s] size=[%u] key=[RSA-%u] error=[0x%08x]",
                SignatureRefusal(result), package.Path().c_str(), sigPath.c_str(), (unsigned)signature.size(),
                (unsigned)PublicKeyBits(key), (unsigned)error);
    return false;
}

}  // namespace

std::wstring SignaturePathOf(const std::wstring& packagePath) {
    const size_t sep = packagePath.find_last_of(L"\\/");
    return (sep == std::wstring::npos ? std::wstring() : packagePath.substr(0, sep + 1)) + Product::kUpdateSig;
}

TrustedHook SetTrustedHook(TrustedHook hook) {
    const TrustedHook previous = g_pfnTrustedHook;
    g_pfnTrustedHook = hook;
    return previous;
}

std::vector<unsigned char> BuiltInUpdateKey() {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, kKeyResource, RT_RCDATA);
    if (!found) return {};
    const DWORD size = SizeofResource(self, found);
    HGLOBAL loaded = LoadResource(self, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // A key resource that cannot be read still means a key: an empty-but-present
    // key is answered below by refusing every package, never by taking any.
    if (!data || size == 0) return std::vector<unsigned char>(1, 0);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + size);
}

bool CompareVersions(const std::wstring& a, const std::wstring& b, int* order) {
    std::vector<unsigned long long> pa, pb;
    if (!VersionParts(a, &pa) || !VersionParts(b, &pb)) return false;
    // "1002" against "1.0.0.2" says nothing.
    if ((pa.size() == 1) != (pb.size() == 1)) return false;
    pa.resize(pa.size() > pb.size() ? pa.size() : pb.size(), 0);
    pb.resize(pa.size(), 0);
    *order = pa < pb ? -1 : pa > pb ? 1 : 0;
    return true;
}

bool CheckPackageTrust(const std::vector<unsigned char>& key, const CPackageFile& package, const VersionPair& installed,
                       VersionPair* packageVersion) {
    if (PublicKeyBits(key) == 0) {
        KELO_LOG(LOG_ERROR, L"程序内的升级密钥无效，拒绝一切升级包 strZipFile=[%s]", package.Path().c_str());
        return false;
    }
    if (!package.IsOpen()) {
        KELO_LOG(LOG_ERROR, L"升级包无法打开，拒绝升级 strZipFile=[%s]", package.Path().c_str());
        return false;
    }
    if (!CheckSignature(key, package)) return false;

    VersionPair inside;
    if (!ReadPackageVersion(package, &inside)) {
        KELO_LOG(LOG_ERROR, L"签名的升级包中没有唯一可读的版本文件，拒绝升级 strZipFile=[%s] entry=[%s]",
                 package.Path().c_str(), kVersionEntry);
        return false;
    }
    const std::wstring *theirs = &inside.version, *ours = &installed.version;
    if (const wchar_t* why = VersionRefusal(inside, installed, &theirs, &ours)) {
        KELO_LOG(LOG_ERROR, L"%s，拒绝升级 strZipFile=[%s] version=[%s] installed=[%s]", why, package.Path().c_str(),
                 theirs->c_str(), ours->c_str());
        return false;
    }
    KELO_LOG(LOG_INFO, L"升级包签名有效，版本可以安装 strZipFile=[%s] key=[RSA-%u SHA-256] version=[%s] installed=[%s]",
             package.Path().c_str(), (unsigned)PublicKeyBits(key), theirs->c_str(), ours->c_str());
    *packageVersion = inside;
    if (g_pfnTrustedHook != nullptr) g_pfnTrustedHook(package.Path());
    return true;
}
