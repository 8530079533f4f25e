#include "Starter.h"

#include <sddl.h>
#include <wincrypt.h>

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Owners.h"
#include "Product.h"

namespace starter {

// Written by make_starter.py after the link. Not const and read through a
// volatile access, so that the compiler keeps it in the image's data and
// never folds the build's placeholder values into the code.
extern "C" {
PayloadMark g_keloPayloadMark __attribute__((used)) = {
    {'K', 'e', 'l', 'o', 'S', 't', 'a', 'r', 't', 'e', 'r', 'M', 'a', 'r', 'k', '1'}, 0, 0, {0}};
}

namespace {

// Read and write in chunks of this size: the payload is never held whole.
constexpr DWORD kChunk = 256 * 1024;
// The decoder's memory: the payload is compressed with an 8 MiB dictionary;
// a stream that wants more is refused rather than allowed to grow.
constexpr uint64_t kDecoderMemLimit = 24ull << 20;
// Longest name in the list, in UTF-16 units.
constexpr uint32_t kMaxNameChars = 1024;
// Tries for a folder name that is not taken.
constexpr int kFolderTries = 16;
constexpr wchar_t kFolderPrefix[] = L"KeloSetup-";

bool SystemRandom(BYTE* buffer, DWORD size) {
    HCRYPTPROV hProv = 0;
    if (!::CryptAcquireContextW(&hProv, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) return false;
    const BOOL ok = ::CryptGenRandom(hProv, size, buffer);
    ::CryptReleaseContext(hProv, 0);
    return ok != FALSE;
}

BOOL CreateFolderWithList(const std::wstring& path, SECURITY_ATTRIBUTES* sa) {
    return ::CreateDirectoryW(path.c_str(), sa);
}

RandomSource g_random = SystemRandom;
FolderCreator g_creator = CreateFolderWithList;

bool SeekTo(HANDLE hFile, uint64_t offset) {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(hFile, li, NULL, FILE_BEGIN) != FALSE;
}

bool FileCovers(HANDLE hFile, const PayloadMark& mark) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(hFile, &size) || size.QuadPart < 0) return false;
    const uint64_t fileSize = static_cast<uint64_t>(size.QuadPart);
    return mark.length > 0 && mark.offset <= fileSize && mark.length <= fileSize - mark.offset;
}

// The payload's compressed bytes decoded on demand: Read() takes exactly as
// many bytes of the list as asked for, or fails.
class PayloadReader {
public:
    PayloadReader(HANDLE hFile, const PayloadMark& mark, UnpackProgress progress, void* context)
        : m_hFile(hFile), m_left(mark.length), m_total(mark.length), m_progress(progress), m_context(context),
          m_in(kChunk), m_out(kChunk) {}
    ~PayloadReader() { lzma_end(&m_strm); }
    PayloadReader(const PayloadReader&) = delete;
    PayloadReader& operator=(const PayloadReader&) = delete;

    bool Open(uint64_t offset) {
        if (!SeekTo(m_hFile, offset)) return false;
        return lzma_stream_decoder(&m_strm, kDecoderMemLimit, 0) == LZMA_OK;
    }

    bool Read(void* pv, size_t n) {
        BYTE* dst = static_cast<BYTE*>(pv);
        while (n > 0) {
            if (m_outPos == m_outEnd && !Fill()) return false;
            const size_t take = std::min(n, m_outEnd - m_outPos);
            memcpy(dst, m_out.data() + m_outPos, take);
            m_outPos += take;
            dst += take;
            n -= take;
        }
        return true;
    }

    // After the list's end: the stream must end there too, with nothing after it.
    bool AtCleanEnd() {
        if (m_outPos != m_outEnd) return false;
        while (!m_ended) {
            if (!Fill()) break;
            if (m_outPos != m_outEnd) return false;
        }
        // Nothing of the payload after the stream either.
        return m_ended && m_outPos == m_outEnd && m_left == 0 && m_strm.avail_in == 0;
    }

private:
    // Decodes the next piece into the output buffer; false at the stream's
    // end or on any error.
    bool Fill() {
        m_outPos = m_outEnd = 0;
        while (m_outEnd == 0) {
            if (m_ended) return false;
            if (m_strm.avail_in == 0 && m_left > 0) {
                const DWORD want = static_cast<DWORD>(std::min<uint64_t>(m_left, kChunk));
                DWORD got = 0;
                if (!::ReadFile(m_hFile, m_in.data(), want, &got, NULL) || got != want) return false;
                m_left -= got;
                m_strm.next_in = m_in.data();
                m_strm.avail_in = got;
                if (m_progress != nullptr) m_progress(m_context, m_total - m_left, m_total);
            }
            m_strm.next_out = m_out.data();
            m_strm.avail_out = m_out.size();
            const lzma_ret r = lzma_code(&m_strm, m_left == 0 ? LZMA_FINISH : LZMA_RUN);
            m_outEnd = m_out.size() - m_strm.avail_out;
            if (r == LZMA_STREAM_END) {
                m_ended = true;
            } else if (r != LZMA_OK) {
                return false;
            } else if (m_outEnd == 0 && m_strm.avail_in == 0 && m_left == 0) {
                return false;  // cut short inside the stream
            }
        }
        return true;
    }

    HANDLE m_hFile;
    uint64_t m_left;
    uint64_t m_total;
    UnpackProgress m_progress;
    void* m_context;
    lzma_stream m_strm = LZMA_STREAM_INIT;
    std::vector<BYTE> m_in;
    std::vector<BYTE> m_out;
    size_t m_outPos = 0;
    size_t m_outEnd = 0;
    bool m_ended = false;
};

bool IsDeviceName(const std::wstring& part) {
    // The part before the first dot counts: "nul.txt" is the device too.
    std::wstring base = part.substr(0, part.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : kDevices)
        if (_wcsicmp(base.c_str(), d) == 0) return true;
    if (base.size() == 4 && (_wcsnicmp(base.c_str(), L"COM", 3) == 0 || _wcsnicmp(base.c_str(), L"LPT", 3) == 0)) {
        const wchar_t c = base[3];
        // Windows also takes the superscript digits ¹ ² ³.
        return (c >= L'0' && c <= L'9') || c == L'\u00b9' || c == L'\u00b2' || c == L'\u00b3';
    }
    return false;
}

bool IsSafePart(const std::wstring& part) {
    if (part.empty() || part == L"." || part == L"..") return false;
    if (part.back() == L'.' || part.back() == L' ') return false;
    for (wchar_t c : part) {
        if (c < 32 || wcschr(L"<>:\"/|?*", c) != nullptr) return false;
    }
    return !IsDeviceName(part);
}

// Creates the folders on the way to a file of the list (they inherit the
// unpacking folder's list).
bool CreateParents(const std::wstring& folder, const std::wstring& name) {
    size_t pos = 0;
    while ((pos = name.find(L'\\', pos)) != std::wstring::npos) {
        const std::wstring dir = folder + L"\\" + name.substr(0, pos);
        if (!::CreateDirectoryW(dir.c_str(), NULL) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        ++pos;
    }
    return true;
}

std::wstring HexOf(const BYTE* p, size_t n) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

}  // namespace

PayloadMark OwnPayloadMark() {
    PayloadMark mark;
    const volatile BYTE* src = reinterpret_cast<const volatile BYTE*>(&g_keloPayloadMark);
    BYTE* dst = reinterpret_cast<BYTE*>(&mark);
    for (size_t i = 0; i < sizeof(mark); ++i) dst[i] = src[i];
    return mark;
}

bool VerifyPayload(HANDLE hFile, const PayloadMark& mark) {
    if (!FileCovers(hFile, mark) || !SeekTo(hFile, mark.offset)) return false;
    HCRYPTPROV hProv = 0;
    if (!::CryptAcquireContextW(&hProv, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) return false;
    HCRYPTHASH hHash = 0;
    bool ok = ::CryptCreateHash(hProv, CALG_SHA_256, 0, 0, &hHash) != FALSE;
    std::vector<BYTE> chunk(kChunk);
    uint64_t left = mark.length;
    while (ok && left > 0) {
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, kChunk));
        DWORD got = 0;
        ok = ::ReadFile(hFile, chunk.data(), want, &got, NULL) && got == want &&
             ::CryptHashData(hHash, chunk.data(), got, 0);
        left -= got;
    }
    BYTE digest[32] = {0};
    DWORD cb = sizeof(digest);
    ok = ok && ::CryptGetHashParam(hHash, HP_HASHVAL, digest, &cb, 0) && cb == sizeof(digest) &&
         memcmp(digest, mark.sha256, sizeof(digest)) == 0;
    if (hHash) ::CryptDestroyHash(hHash);
    ::CryptReleaseContext(hProv, 0);
    return ok;
}

bool IsSafeRelativeName(const std::wstring& name) {
    if (name.empty() || name.size() > kMaxNameChars) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find(L'\\', start);
        if (!IsSafePart(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start))) return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

StartResult UnpackPayload(HANDLE hFile, const PayloadMark& mark, const std::wstring& folder, UnpackProgress progress,
                          void* context) {
    if (!FileCovers(hFile, mark)) return StartResult::Damaged;
    PayloadReader reader(hFile, mark, progress, context);
    if (!reader.Open(mark.offset)) return StartResult::Damaged;
    char magic[4];
    if (!reader.Read(magic, sizeof(magic)) || memcmp(magic, "KPK1", 4) != 0) return StartResult::Damaged;
    std::vector<BYTE> buffer(kChunk);
    for (;;) {
        uint32_t nameBytes = 0;
        if (!reader.Read(&nameBytes, sizeof(nameBytes))) return StartResult::Damaged;
        if (nameBytes == 0) break;
        if (nameBytes % 2 != 0 || nameBytes / 2 > kMaxNameChars) return StartResult::Damaged;
        std::wstring name(nameBytes / 2, L'\0');
        uint64_t size = 0;
        if (!reader.Read(&name[0], nameBytes) || !reader.Read(&size, sizeof(size))) return StartResult::Damaged;
        if (!IsSafeRelativeName(name)) return StartResult::Damaged;
        if (!CreateParents(folder, name)) return StartResult::WriteFailed;
        const std::wstring path = folder + L"\\" + name;
        AutoCloseHandle hOut(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL));
        if (!hOut) return ::GetLastError() == ERROR_FILE_EXISTS ? StartResult::Damaged : StartResult::WriteFailed;
        while (size > 0) {
            const DWORD n = static_cast<DWORD>(std::min<uint64_t>(size, buffer.size()));
            if (!reader.Read(buffer.data(), n)) return StartResult::Damaged;
            DWORD written = 0;
            if (!::WriteFile(hOut.Get(), buffer.data(), n, &written, NULL) || written != n)
                return StartResult::WriteFailed;
            size -= n;
        }
    }
    return reader.AtCleanEnd() ? StartResult::Ok : StartResult::Damaged;
}

RandomSource SetRandomSource(RandomSource source) {
    RandomSource previous = g_random;
    g_random = source != nullptr ? source : SystemRandom;
    return previous;
}

FolderCreator SetFolderCreator(FolderCreator creator) {
    FolderCreator previous = g_creator;
    g_creator = creator != nullptr ? creator : CreateFolderWithList;
    return previous;
}

std::wstring CreateUnpackFolder(const std::wstring& parent, DWORD* error) {
    DWORD dummy = 0;
    DWORD& err = error != nullptr ? *error : dummy;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kUnpackFolderSddl, SDDL_REVISION_1, &sd, NULL)) {
        err = ::GetLastError();
        return std::wstring();
    }
    SECURITY_ATTRIBUTES sa = {sizeof(sa), sd, FALSE};
    std::wstring made;
    err = ERROR_ALREADY_EXISTS;
    for (int i = 0; i < kFolderTries && made.empty(); ++i) {
        BYTE random[8] = {0};
        if (!g_random(random, sizeof(random))) {
            err = ::GetLastError() != 0 ? ::GetLastError() : ERROR_GEN_FAILURE;
            break;
        }
        const std::wstring path = parent + L"\\" + kFolderPrefix + HexOf(random, sizeof(random));
        if (g_creator(path, &sa)) {
            made = path;
            err = 0;
        } else {
            err = ::GetLastError();
            // Only a name that is taken is worth another try.
            if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS && err != ERROR_ACCESS_DENIED) break;
        }
    }
    ::LocalFree(sd);
    return made;
}

std::wstring SystemTempFolder() {
    wchar_t dir[MAX_PATH] = {0};
    const UINT n = ::GetSystemWindowsDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring s(dir, n);
    if (!s.empty() && s.back() == L'\\') s.pop_back();
    return s + L"\\Temp";
}

std::wstring ArgumentsOf(const wchar_t* commandLine) {
    if (commandLine == nullptr) return std::wstring();
    const wchar_t* p = commandLine;
    // The program's name ends at the closing quote, or at the first blank
    // when it is not quoted (the rules of the C run-time's argv[0]).
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

bool RunSetup(const std::wstring& folder, const std::wstring& arguments, DWORD* exitCode) {
    const std::wstring exe = folder + L"\\" + Product::kSetupExe;
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!arguments.empty()) cmd += L" " + arguments;
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(exe.c_str(), buf.data(), NULL, NULL, FALSE, 0, NULL, folder.c_str(), &si, &pi)) return false;
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = kExitFailed;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    if (exitCode != nullptr) *exitCode = code;
    return true;
}

namespace {

// Deletes what is in dir, then dir; with schedule, what is busy is left for
// the restart. The folder holds only what the starter wrote there (files and
// folders, no links: nobody but administrators can write into it).
bool RemoveTree(const std::wstring& dir, bool schedule) {
    bool gone = true;
    WIN32_FIND_DATAW fd;
    ScopedFindHandle hFind(::FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (hFind) {
        do {
            if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
            const std::wstring path = dir + L"\\" + fd.cFileName;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                gone = RemoveTree(path, schedule) && gone;
                continue;
            }
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            const BOOL removed = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                                 : ::DeleteFileW(path.c_str());
            if (!removed) {
                if (schedule) ::MoveFileExW(path.c_str(), NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
                gone = false;
            }
        } while (::FindNextFileW(hFind.Get(), &fd));
    }
    if (!::RemoveDirectoryW(dir.c_str())) {
        // Registered after its contents, so that it is empty when its turn comes.
        if (schedule) ::MoveFileExW(dir.c_str(), NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        gone = false;
    }
    return gone;
}

}  // namespace

bool RemoveUnpackFolder(const std::wstring& folder) {
    if (folder.empty()) return true;
    // A program the setup started may still be closing its files.
    for (int i = 0; i < 10; ++i) {
        if (RemoveTree(folder, false)) return true;
        ::Sleep(200);
    }
    return RemoveTree(folder, true);
}

}  // namespace starter
