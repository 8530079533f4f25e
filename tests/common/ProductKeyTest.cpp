// Runs in a private prefix: it reads and writes the product's fixed key.
#include <gtest/gtest.h>

#include <windows.h>

#include "Product.h"
#include "RegSettings.h"

namespace {

// The key is opened only to learn whether it exists, and it is closed again at once.
bool ProductKeyExists() {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Product::kRegProductKey, 0, KEY_READ, &h) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(h);
    return true;
}

// The first assertion requires that no product key exists yet. The first read creates the empty
// key, and the values then read back as defaults.
TEST(ProductKey, ReadingCreatesTheEmptyKeyAndYieldsDefaults) {
    ASSERT_FALSE(ProductKeyExists());
    EXPECT_EQ(ReadProductValue(Product::kValAppName), L"KeloPDF阅读器");
    EXPECT_TRUE(ProductKeyExists());
    EXPECT_EQ(ReadProductValue(Product::kValVersionStr), L"1.0.0.0");
    EXPECT_EQ(ReadProductValue(Product::kValChannel), L"");
    EXPECT_EQ(ReadProductValue(Product::kValMachineId), L"");
    EXPECT_EQ(ReadProductValue(Product::kValInstallDir), L"");

    // A 255-character value round-trips whole, which shows the version read has room for 255
    // characters plus a terminator.
    std::wstring version(255, L'9');
    ASSERT_TRUE(WriteProductValue(Product::kValVersionStr, version.c_str()));
    EXPECT_EQ(ReadProductValue(Product::kValVersionStr), version);
    // "appname" is read into 128 characters.
    ASSERT_TRUE(WriteProductValue(Product::kValAppName, std::wstring(127, L'n').c_str()));
    // 127 characters plus the terminator fill the 128-character read exactly, so nothing is cut.
    EXPECT_EQ(ReadProductValue(Product::kValAppName), std::wstring(127, L'n'));

    // Deleting the whole product tree from the software key brings back the state the first
    // assertion needs, so the test can run again.
    CRegSettings software(HKEY_LOCAL_MACHINE, Product::kRegSoftware);
    EXPECT_EQ(software.DeleteKeyTree(Product::kRegProductName), 0);
    EXPECT_FALSE(ProductKeyExists());
}

}  // namespace
