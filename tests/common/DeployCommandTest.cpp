// The deployment command line as tools write it: NSIS-style switches, a
// folder with spaces and no quotation marks at the end, and everything that
// must leave the program doing nothing.
#include <gtest/gtest.h>

#include "DeployCommand.h"
#include "PathUtils.h"

namespace {

// The rows show that /S is read in any case and may repeat, and that /D= takes the rest of the
// line as the folder, so "/D=D:\My Programs /S" is not silent. Trailing blanks are cut off,
// quotation marks around the folder are removed, and a UNC path or a drive root is taken. A line
// that is empty or holds only blanks is not given.
TEST(DeployCommand, ReadsTheSwitchesAsToolsWriteThem) {
    struct Case {
        const wchar_t* args;
        bool folderAllowed;
        bool given;
        bool silent;
        const wchar_t* folder;
    } cases[] = {
        {L"", true, false, false, L""},
        {L"   \t ", true, false, false, L""},
        {L"/S", true, true, true, L""},
        {L"/s", false, true, true, L""},
        {L"  /S  /S ", false, true, true, L""},
        {L"/S /D=C:\\Apps\\Kelo Pdf", true, true, true, L"C:\\Apps\\Kelo Pdf"},
        {L"/S /d=C:\\Apps\\Kelo Pdf  ", true, true, true, L"C:\\Apps\\Kelo Pdf"},
        {L"/D=D:\\My Programs /S", true, true, false, L"D:\\My Programs /S"},
        {L"/S /D=\"C:\\Program Files\\Kelo\"", true, true, true, L"C:\\Program Files\\Kelo"},
        {L"/S /D=\\\\server\\apps\\kelo", true, true, true, L"\\\\server\\apps\\kelo"},
        {L"/D=E:\\", true, true, false, L"E:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.args));
        const DeployCommand command = ParseDeployCommand(c.args, c.folderAllowed);
        EXPECT_TRUE(command.understood) << ToNarrow(command.notUnderstood);
        EXPECT_EQ(command.given, c.given);
        EXPECT_EQ(command.silent, c.silent);
        EXPECT_EQ(command.folder, c.folder);
    }
}

// Each row names the word that is reported: a whole token such as "/S/D=C:\x" or a quoted folder
// without /D=. A /D= is refused when it is not allowed, when it is empty or relative, when it is
// relative to a drive, or when it holds "|" or a colon after the drive. A "\\?\" prefix and an
// unclosed quotation mark are refused too.
TEST(DeployCommand, NamesWhatItDoesNotUnderstand) {
    struct Case {
        const wchar_t* args;
        bool folderAllowed;
        const wchar_t* notUnderstood;
    } cases[] = {
        {L"/VERYSILENT", true, L"/VERYSILENT"},
        {L"/S /quiet", true, L"/quiet"},
        {L"/S/D=C:\\x", true, L"/S/D=C:\\x"},
        {L"-S", true, L"-S"},
        {L"\"/S\"", true, L"\"/S\""},
        {L"/S \"C:\\a b\" /S", true, L"\"C:\\a b\""},
        {L"/S /D=C:\\Apps", false, L"/D=C:\\Apps"},
        {L"/S /D=", true, L"/D="},
        {L"/S /D=Apps\\Kelo", true, L"/D=Apps\\Kelo"},
        {L"/S /D=C:Apps", true, L"/D=C:Apps"},
        {L"/S /D=C:\\a|b", true, L"/D=C:\\a|b"},
        {L"/S /D=C:\\a\\b:c", true, L"/D=C:\\a\\b:c"},
        {L"/S /D=\\\\?\\C:\\x", true, L"/D=\\\\?\\C:\\x"},
        {L"/S /D=\"C:\\x", true, L"/D=\"C:\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.args));
        const DeployCommand command = ParseDeployCommand(c.args, c.folderAllowed);
        // Every row held something, so given is true even though the command is not understood.
        EXPECT_TRUE(command.given);
        EXPECT_FALSE(command.understood);
        EXPECT_EQ(command.notUnderstood, c.notUnderstood);
    }
}

}  // namespace
