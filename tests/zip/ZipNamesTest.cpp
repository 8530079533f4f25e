// The name rules on their own: what the stripping rules leave of a stored
// name, which relative paths may be written below a root, and when two
// targets are the same file. No archive is built.
#include <gtest/gtest.h>

#include "ZipNames.h"
#include "ZipTestUtil.h"

using namespace zipnames;
using ziptest::Narrow;

namespace {

struct StripCase {
    const wchar_t* stored;
    const wchar_t* stripped;
    bool unc;
};

// Each case goes through ApplyNameRules until no rule applies: "a\..\..\x" collapses only its
// first pair and keeps "..\x" for the later refusal, and "//?/C:/x" loses only its leading
// separators, so the drive inside stays and the name is flagged UNC.
TEST(ZipNames, StrippingRulesRepeatUntilNoneApplies) {
    const StripCase cases[] = {
        {L"C:\\Windows\\x.dll", L"Windows\\x.dll", false},
        {L"C:evil.dll", L"evil.dll", false},
        {L"\\a\\b.txt", L"a\\b.txt", false},
        {L"a\\..\\b.txt", L"b.txt", false},
        {L"x/../y/../z.txt", L"z.txt", false},
        {L"a\\..\\..\\x", L"..\\x", false},  // left for the refusal check
        {L"\\\\server\\share\\x", L"server\\share\\x", true},
        {L"//?/C:/x", L"?/C:/x", true},
        {L"", L"", false},
    };
    for (const StripCase& c : cases) {
        // Starting at false lets a case that expects false pass whether the call writes false or
        // leaves the flag alone.
        bool unc = false;
        // Narrow turns the wide names into narrow text that gtest can print beside a failure.
        EXPECT_EQ(Narrow(ApplyNameRules(c.stored, &unc)), Narrow(c.stripped)) << Narrow(c.stored);
        EXPECT_EQ(unc, c.unc) << Narrow(c.stored);
    }
}

// folder tells IsPlainRelativePath that the path names a folder; only then may it end in a
// separator, as the two "dir/" cases show.
struct PathCase {
    const wchar_t* rel;
    bool folder;
    bool plain;
};

TEST(ZipNames, OnlyPlainRelativePathsMayBeWritten) {
    // "COM10" passes while "COM0", "com0.tar.gz" and "CON .txt" are refused, so device names are
    // matched ahead of the first dot and with one digit only. The literal "a\x01" is split from
    // "b" because a \x escape would otherwise take the hex digit b as well.
    const PathCase cases[] = {
        {L"a\\b.txt", false, true},
        {L"sub/dir/file.txt", false, true},
        {L"./dot/here.txt", false, true},
        {L"dir/", true, true},
        {L"dir/", false, false},
        {L".", false, false},
        {L"C:evil.dll", false, false},
        {L"C:\\evil.dll", false, false},
        {L"\\evil.dll", false, false},
        {L"/evil.dll", false, false},
        {L"..\\x", false, false},
        {L"a/../../x", false, false},
        {L"...\\x", false, false},
        {L"x.txt:stream", false, false},
        {L"NUL", false, false},
        {L"dir\\com1.log", false, false},
        {L"CON .txt", false, false},
        {L"x.", false, false},
        {L"COM0", false, false},
        {L"dir\\lpt0.txt", false, false},
        {L"com0.tar.gz", false, false},
        {L"COM10", false, true},
        {L"x ", false, false},
        {L"a*b", false, false},
        {L"a\x01"
         L"b",
         false, false},
        {L"", false, false},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(IsPlainRelativePath(c.rel, c.folder), c.plain) << Narrow(c.rel) << " folder=" << c.folder;
}

struct Utf8Case {
    const char* bytes;
    const wchar_t* text;  // null: refused
};

// Overlong forms, encoded surrogates, values past U+10FFFF, lone continuation bytes and cut
// sequences are all refused, and so are the GBK bytes; no other code page is tried.
TEST(ZipNames, OnlyStrictUtf8IsDecoded) {
    const Utf8Case cases[] = {
        {"plain.txt", L"plain.txt"},
        {"\xe6\x96\x87\xe6\xa1\xa3/\xe8\xaf\xb4\xe6\x98\x8e.txt", L"\u6587\u6863/\u8bf4\u660e.txt"},
        {"\xc3\xa9", L"\u00e9"},
        {"\xf0\x9f\x93\x84.pdf", L"\U0001F4C4.pdf"},  // outside the BMP: a surrogate pair
        {"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
        {"\xc0\xae\xc0\xae/x", nullptr},  // overlong "." (two bytes)
        {"\xe0\x80\xae", nullptr},        // overlong "." (three bytes)
        {"\xf0\x80\x80\xae", nullptr},    // overlong "." (four bytes)
        {"\xed\xa0\x80", nullptr},        // an encoded surrogate
        {"\xf4\x90\x80\x80", nullptr},    // past U+10FFFF
        {"a\x80", nullptr},               // a lone continuation byte
        {"\xe6\x96", nullptr},            // cut short
        {"\xce\xc4\xb5\xb5", nullptr},    // GBK bytes
    };
    for (const Utf8Case& c : cases) {
        std::wstring text;
        const bool ok = DecodeUtf8(c.bytes, &text);
        EXPECT_EQ(ok, c.text != nullptr) << c.bytes;
        // The text is compared only when decoding succeeded and a result was expected, so a
        // wrongly accepted case never compares against null.
        if (ok && c.text) {
            EXPECT_TRUE(text == c.text) << c.bytes;
        }
    }
}

// LooksAbsolute also catches drive-relative and rooted names; IsFullyAbsolute needs a drive letter
// followed by either slash, so "C:x" and a UNC root fail it.
TEST(ZipNames, AbsoluteAndDriveRelativeFormsAreTold) {
    EXPECT_TRUE(LooksAbsolute(L"C:evil.dll"));
    EXPECT_TRUE(LooksAbsolute(L"\\x"));
    EXPECT_FALSE(LooksAbsolute(L"x\\C:"));
    EXPECT_TRUE(IsFullyAbsolute(L"C:\\x"));
    EXPECT_TRUE(IsFullyAbsolute(L"d:/x"));
    EXPECT_FALSE(IsFullyAbsolute(L"C:x"));
    EXPECT_FALSE(IsFullyAbsolute(L"\\\\server\\share"));
}

TEST(ZipNames, TargetsAreComparedWithoutCaseAfterNormalising) {
    // Normalising drops "." and empty segments, turns "/" into "\" and removes a trailing
    // separator.
    EXPECT_EQ(Narrow(NormalizeRelative(L"./a//b/./c.txt")), "a\\b\\c.txt");
    EXPECT_EQ(Narrow(NormalizeRelative(L"dir/")), "dir");
    EXPECT_EQ(TargetKey(NormalizeRelative(L"Plugins/Render.DLL")),
              TargetKey(NormalizeRelative(L"plugins\\render.dll")));
    // Case is folded beyond ASCII as well.
    EXPECT_EQ(TargetKey(L"\u00e9t\u00e9.txt"), TargetKey(L"\u00c9T\u00c9.TXT"));
    EXPECT_NE(TargetKey(L"a\\b"), TargetKey(L"a\\c"));
    std::wstring folder, bare;
    // The split comes after the last separator of either kind, and the folder part keeps its
    // separators as written; a name without one leaves the folder empty.
    SplitTarget(L"a/b\\c.txt", &folder, &bare);
    EXPECT_EQ(Narrow(folder), "a/b\\");
    EXPECT_EQ(Narrow(bare), "c.txt");
    SplitTarget(L"c.txt", &folder, &bare);
    EXPECT_EQ(folder, L"");
    EXPECT_EQ(Narrow(bare), "c.txt");
}

}  // namespace
