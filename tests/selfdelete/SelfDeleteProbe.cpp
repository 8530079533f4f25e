// A program that schedules its own removal and exits, as the uninstaller and
// the updater do when they close. Arguments, each optional:
//   own        removes only its own files and then its folder when empty (the
//              updater's way); without it the folder goes with everything in it
//   load=NAME  first loads the library NAME from its own folder, as the
//              updater loads its UI library
//   tries=N    the script's tries
#include <windows.h>

#include <cwchar>
#include <string>

#include "PathUtils.h"
#include "SelfDelete.h"

int wmain(int argc, wchar_t** argv) {
    SelfDeleteFolder removal = SelfDeleteFolder::WithEverything;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"own") {
            removal = SelfDeleteFolder::OnlyIfEmpty;
        } else if (arg.compare(0, 5, L"load=") == 0) {
            if (LoadLibraryW(PathJoin(GetModuleDir(), arg.substr(5)).c_str()) == nullptr) return 2;
        } else if (arg.compare(0, 6, L"tries=") == 0) {
            SetSelfDeleteTries(_wtoi(arg.c_str() + 6));
        } else {
            return 1;
        }
    }
    ScheduleSelfDelete(std::wstring(), removal);
    return 0;
}
