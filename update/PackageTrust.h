// Only the publisher's packages, and none older than what is installed. A
// build given the publisher's update key carries it as the resource
// "UPDATEKEY"; such an updater installs a package only when
//   - its detached signature "Update.zip.sig" beside it verifies over every
//     byte of the package as held open (PackageSignature), and
//   - the package's own version file, "Update/update.ini" inside it, names a
//     version not lower than the installed one.
// A version file beside the package is not trusted then. Without a key
// every package is taken as before.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CPackageFile;

// "version" and "version_str" of section "CONFIG": the product key's, or
// those of a package's version file.
struct VersionPair {
    std::wstring version;
    std::wstring versionStr;
};

// The update key built into this program, or empty without one.
std::vector<unsigned char> BuiltInUpdateKey();

// Orders two versions made of numbers ("1002", "1.0.0.2"): -1, 0 or 1 as a
// is lower, the same or higher; false when either is no such version or
// one is a plain number and the other has parts, which cannot be ordered.
bool CompareVersions(const std::wstring& a, const std::wstring& b, int* order);

// The package may be installed over `installed`: its signature is good and
// its version not lower. The package's version file is compared by
// "version" when the installed "version" is set, else by "version_str"
// (an installation the updater has not yet updated); nothing to compare
// with, or a version that is no number, is refused. On success *package
// holds the package's version file, the values to record. A refusal is
// logged in one line that says why. The package must be open.
bool CheckPackageTrust(const std::vector<unsigned char>& key, const CPackageFile& package, const VersionPair& installed,
                       VersionPair* packageVersion);

// The signature beside a package: "Update.zip.sig" in the package's folder.
std::wstring SignaturePathOf(const std::wstring& packagePath);

// A moment for tests, right after a package was found trustworthy and
// before anything of it is unpacked: there they try to exchange the package
// as another program could. The program sets no hook. Returns the previous one.
using TrustedHook = void (*)(const std::wstring& packagePath);
TrustedHook SetTrustedHook(TrustedHook hook);
