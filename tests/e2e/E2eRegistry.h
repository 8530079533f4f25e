// The registry in the programs' view. Part of the end-to-end support (E2eCommon.h).
#pragma once

#include <windows.h>

#include <string>

namespace e2e {

std::wstring ReadHklm(const wchar_t* subKey, const wchar_t* value);
bool HklmKeyExists(const wchar_t* subKey);
bool WriteHklm(const wchar_t* subKey, const wchar_t* value, const std::wstring& text);
void DeleteHklmTree(const wchar_t* subKey);

}  // namespace e2e
