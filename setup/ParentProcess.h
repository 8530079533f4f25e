// The setup program's parent process: the channel rule takes the name of the
// program that started the setup (a download's renamed starter).
#pragma once

#include <windows.h>

#include <string>

// The parent's process id and its image file name in the kernel's device
// form ("\Device\HarddiskVolume2\...\name.exe"); each is left as it was
// when it cannot be read.
void GetParentPIDAndName(DWORD& dwParentId, std::wstring& strName);

// The parent's file name without folder and without its last four
// characters (".exe"); a name without a backslash (or with its only one at
// the start) is kept whole.
std::wstring ParentNameForChannel(const std::wstring& strImage);
