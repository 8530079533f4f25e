// The command line that deployment tools give the setup and the uninstaller,
// in the form administrators know from NSIS installers:
//   /S              run without any window (silent)
//   /D=<folder>     the installation folder (setup only); the last
//                   argument, taken up to the end of the line, so that it may
//                   hold spaces without quotation marks
// Switches are read in either letter case. Anything else is not understood,
// and the program then does nothing but say so.
#pragma once

#include <string>

// Exit codes that deployment tools read (the ones of Windows Installer).
constexpr int kExitDeployOk = 0;
constexpr int kExitDeployNotUnderstood = 1;
constexpr int kExitDeployFailed = 1603;
constexpr int kExitDeployAlreadyRunning = 1618;
constexpr int kExitDeployRestartNeeded = 3010;

struct DeployCommand {
    bool given = false;          // any argument at all; without one the program runs as it always has
    bool understood = true;      // false: nothing may be done
    bool silent = false;         // "/S"
    std::wstring folder;         // the text of "/D=", quotation marks around it taken off
    std::wstring notUnderstood;  // the first argument that was not understood, as written
};

// Reads the arguments (the command line after the program's name). folderAllowed:
// whether "/D=" is one of the program's switches. A "/D=" folder must be a
// full path (a drive's "X:\..." or a share's "\\server\share...") with no
// character that a file name cannot hold.
DeployCommand ParseDeployCommand(const wchar_t* args, bool folderAllowed);
