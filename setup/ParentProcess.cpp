#include "ParentProcess.h"

#include "Owners.h"

namespace {

// The first members of the kernel's PROCESS_BASIC_INFORMATION (pointer-sized
// fields: 24 bytes for a 32-bit process, 48 for a 64-bit one).
struct ProcessBasicInfo {
    LONG_PTR ExitStatus;
    PVOID PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG_PTR BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

struct UnicodeText {
    USHORT Length;  // bytes, without the terminating zero
    USHORT MaximumLength;
    PWSTR Buffer;
};

const ULONG kProcessBasicInformation = 0;
const ULONG kProcessImageFileName = 27;
const size_t kImageNameBytes = 512;

typedef LONG(WINAPI* NtQueryInformationProcessFn)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// NtQueryInformationProcess looked up for this one query; -1 when ntdll or
// the function cannot be had.
LONG QueryProcess(HANDLE hProcess, ULONG infoClass, PVOID pInfo, ULONG cbInfo) {
    const ScopedModule ntdll(::LoadLibraryW(L"ntdll.dll"));
    if (!ntdll) return -1;
    NtQueryInformationProcessFn pfn = reinterpret_cast<NtQueryInformationProcessFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll.Get(), "NtQueryInformationProcess")));
    return pfn != NULL ? pfn(hProcess, infoClass, pInfo, cbInfo, NULL) : -1;
}

}  // namespace

void GetParentPIDAndName(DWORD& dwParentId, std::wstring& strName) {
    AutoCloseHandle self(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, ::GetCurrentProcessId()));
    if (self.Get() == NULL) return;
    ProcessBasicInfo pbi = {};
    if (QueryProcess(self.Get(), kProcessBasicInformation, &pbi, sizeof(pbi)) < 0) return;
    dwParentId = static_cast<DWORD>(pbi.InheritedFromUniqueProcessId);

    AutoCloseHandle parent(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, dwParentId));
    if (parent.Get() == NULL) return;
    // The text follows the UNICODE_STRING inside the buffer; the extra
    // character keeps it terminated whatever the kernel wrote.
    union {
        UnicodeText text;
        BYTE bytes[kImageNameBytes + sizeof(wchar_t)];
    } buffer;
    ZeroMemory(&buffer, sizeof(buffer));
    if (QueryProcess(parent.Get(), kProcessImageFileName, &buffer, kImageNameBytes) < 0) return;
    const BYTE* pBegin = buffer.bytes;
    const BYTE* pEnd = buffer.bytes + kImageNameBytes;
    const BYTE* pText = reinterpret_cast<const BYTE*>(buffer.text.Buffer);
    if (pText < pBegin + sizeof(UnicodeText) || pText >= pEnd) return;
    const size_t nMaxChars = static_cast<size_t>(pEnd - pText) / sizeof(wchar_t);
    const wchar_t* pChars = reinterpret_cast<const wchar_t*>(pText);
    size_t n = 0;
    while (n < nMaxChars && n * sizeof(wchar_t) < buffer.text.Length && pChars[n] != 0) ++n;
    strName.assign(pChars, n);
}

std::wstring ParentNameForChannel(const std::wstring& strImage) {
    const size_t pos = strImage.rfind(L'\\');
    if (pos == std::wstring::npos || pos == 0) return strImage;
    std::wstring strFile = strImage.substr(pos + 1);
    if (strFile.size() >= 4)
        strFile.erase(strFile.size() - 4);
    else
        strFile.clear();
    return strFile;
}
