#include "E2eRegistry.h"

#include "E2eFiles.h"
#include "Owners.h"

namespace e2e {

namespace {
// The default view of a process of this build's bitness, as the programs
// open their keys: for the i686 build on 64-bit Windows that is the 32-bit
// view (WOW6432Node); the x86_64 test build sees the native one.
const REGSAM kView = 0;
}  // namespace

std::wstring ReadHklm(const wchar_t* subKey, const wchar_t* value) {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | kView, key.Receive()) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t buf[1024] = L"";
    DWORD cb = sizeof(buf) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    if (r != ERROR_SUCCESS || type != REG_SZ) return std::wstring();
    return buf;
}

bool HklmKeyExists(const wchar_t* subKey) {
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | kView, key.Receive()) == ERROR_SUCCESS;
}

bool WriteHklm(const wchar_t* subKey, const wchar_t* value, const std::wstring& text) {
    ScopedRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE | kView, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(key.Get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    return r == ERROR_SUCCESS;
}

void DeleteHklmTree(const wchar_t* subKey) {
    {
        ScopedRegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS | kView, key.Receive()) != ERROR_SUCCESS)
            return;
        for (;;) {
            wchar_t name[256];
            DWORD n = 256;
            if (RegEnumKeyExW(key.Get(), 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            DeleteHklmTree((std::wstring(subKey) + L"\\" + name).c_str());
        }
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subKey, kView, 0);
}

}  // namespace e2e
