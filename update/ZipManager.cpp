// CZipManager: the archive over minizip's reader (package file layer in
// ZipFile, header decoding in ZipHeader, name rules in ZipNames, the
// extraction's threads and output files in ZipUnpack).
//
// Entry names pass through the stripping rules and then through a refusal
// check: whatever is left must be a plain relative path whose components stay
// below the extraction root after Windows has canonicalised it. ExtractAll
// looks at every entry before it writes the first byte, so an archive holding
// any entry that could escape changes nothing on disk.
#include "ZipManager.h"

#include <zlib.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FileWalk.h"
#include "Owners.h"
#include "PackageFile.h"
#include "PathUtils.h"
#include "ZipArchive.h"
#include "ZipFile.h"
#include "ZipHeader.h"
#include "ZipNames.h"

using namespace zipnames;

namespace {

DWORD g_dwZipLastResult = UZ_OK;

DWORD Store(DWORD code) {
    g_dwZipLastResult = code;
    return code;
}

// Stored names in the ANSI code page must be shorter than this; UTF-8 names
// (general purpose bit 11) than kStoredNameBytes.
constexpr int kCentralNameBytes = 260;
constexpr int kStoredNameBytes = 1024;
constexpr unsigned long kUtf8NameFlag = 0x800;

// "<message> 错误代码：0x%08x" in the ANSI code page, at most 260 bytes, to the debugger.
void DebugLine(const wchar_t* message, DWORD code) {
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text = message;
    text += L" 错误代码：0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(code >> shift) & 0xF];
    std::string narrow = ToNarrow(text);
    // A line that does not fit the buffer, terminator included, is not cut but left empty.
    if (narrow.size() + 1 >= MAX_PATH) narrow.clear();
    OutputDebugStringA(narrow.c_str());
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> SplitComponents(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// GetFullPathNameW into a bounded result; false when it fails or is too long.
bool FullPath(const std::wstring& path, std::wstring* full) {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    full->assign(buffer, n);
    return true;
}

std::wstring WithBackslashes(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// Composes root + rel and accepts it only when, canonicalised, its leading
// components are exactly those of the canonical root and it names something
// below the root (or the root itself, for folders). The canonical form is
// what gets created, so the checked path is the written path.
DWORD ComposeBelowRoot(const std::wstring& root, const std::wstring& rel, bool folder, std::wstring* out) {
    if (!IsPlainRelativePath(rel, folder)) return UZ_NOFILE;
    std::wstring composed = WithBackslashes(root + rel);
    if (composed.size() > kMaxPathChars) return UZ_NOFILE;
    std::wstring canonicalRoot, canonical;
    if (!FullPath(WithBackslashes(root), &canonicalRoot) || !FullPath(composed, &canonical)) return UZ_NOFILE;
    if (canonical.size() > kMaxPathChars) return UZ_NOFILE;
    std::vector<std::wstring> rootParts = SplitComponents(canonicalRoot);
    std::vector<std::wstring> parts = SplitComponents(canonical);
    if (rootParts.empty() || parts.size() < rootParts.size()) return UZ_NOFILE;
    if (parts.size() == rootParts.size() && !folder) return UZ_NOFILE;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (!EqualNoCase(parts[i], rootParts[i])) return UZ_NOFILE;
    // The leading form ("C:\", "\\server\", "\\?\") must be the root's too.
    if (canonical.compare(0, 2, canonicalRoot, 0, 2) != 0) return UZ_NOFILE;
    *out = canonical;
    return UZ_OK;
}

}  // namespace

DWORD GetZipLastResult() { return g_dwZipLastResult; }

ZipArchive::~ZipArchive() { Close(); }

DWORD ZipArchive::Open(const wchar_t* path, const char* password) {
    if (reader || bEmpty) return UZ_NOTINITED;
    std::unique_ptr<CPackageFile> package(new CPackageFile(path));
    if (!package->Open()) return UZ_NOFILE;
    const DWORD code = Open(*package, password);
    if (code == UZ_OK) ownPackage = std::move(package);
    return code;
}

DWORD ZipArchive::Open(const CPackageFile& package, const char* password) {
    if (reader || bEmpty) return UZ_NOTINITED;
    if (!package.IsOpen()) return UZ_NOFILE;
    wchar_t current[MAX_PATH] = {};
    DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    if (n == 0 || n >= MAX_PATH) current[0] = L'\0';
    current[kMaxPathChars] = L'\0';
    strRoot = current;
    strRoot += L'/';

    // Every byte comes through the package's handle: nothing opens the file again.
    source = &package;
    zipfile::FillPackageFileFuncs(&files);
    reader = unzOpen2_64(&package, &files);
    if (!reader) {
        if (!zipfile::IsEmptyArchive(package)) {
            source = nullptr;
            return UZ_NOFILE;
        }
        bEmpty = true;
        nEntries = 0;
        nPosition = -1;
        bHasPassword = password != nullptr;
        strPassword = password ? password : "";
        return UZ_OK;
    }
    unz_global_info64 info;
    if (unzGetGlobalInfo64(reader, &info) != UNZ_OK) {
        Close();
        return UZ_NOFILE;
    }
    nEntries = info.number_entry > (ZPOS64_T)INT_MAX ? INT_MAX : (int)info.number_entry;
    nPosition = (nEntries > 0 && unzGoToFirstFile(reader) == UNZ_OK) ? 0 : -1;
    bHasPassword = password != nullptr;
    strPassword = password ? password : "";
    return UZ_OK;
}

void ZipArchive::CloseItem() {
    if (nCurrentItem != -1 && reader) unzCloseCurrentFile(reader);
    nCurrentItem = -1;
}

void ZipArchive::Close() {
    CloseItem();
    if (reader) unzClose(reader);
    reader = nullptr;
    bEmpty = false;
    nEntries = 0;
    nPosition = -1;
    nCacheIndex = -1;
    std::vector<char>().swap(buffer);
    std::vector<char>().swap(output);
    std::vector<ZipPiece>().swap(pieces);
    std::vector<ZipSpan>().swap(spans);
    bLayoutDecided = false;
    dwLayout = UZ_OK;
    layoutFault = ZipLayoutFault();
    source = nullptr;
    ownPackage.reset();
}

DWORD ZipArchive::PositionOn(int index) {
    if (nPosition < 0 || index < nPosition) {
        nPosition = -1;
        if (unzGoToFirstFile(reader) != UNZ_OK) return UZ_CORRUPT;
        nPosition = 0;
    }
    while (nPosition < index) {
        if (unzGoToNextFile(reader) != UNZ_OK) {
            nPosition = -1;
            return UZ_CORRUPT;
        }
        ++nPosition;
    }
    return UZ_OK;
}

// What the central directory says of the current entry.
struct CentralRecord {
    unz_file_info64 info = {};
    char rawName[kStoredNameBytes + 1] = {};
    std::vector<unsigned char> extra;
    bool bNameIntact = false;
};

DWORD ZipArchive::ReadCentral(CentralRecord* central) {
    unz_file_info64& info = central->info;
    if (unzGetCurrentFileInfo64(reader, &info, central->rawName, kStoredNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK)
        return UZ_CORRUPT;
    central->rawName[kStoredNameBytes] = '\0';
    central->extra.resize(info.size_file_extra);
    if (!central->extra.empty() && unzGetCurrentFileInfo64(reader, nullptr, nullptr, 0, central->extra.data(),
                                                           (uLong)central->extra.size(), nullptr, 0) != UNZ_OK)
        return UZ_CORRUPT;
    // A name that does not fit, or that hides bytes behind a NUL, would be
    // extracted under a different name than the one stored. UTF-8 takes up
    // to three bytes where the ANSI code page takes two.
    const bool utf8Flag = (info.flag & kUtf8NameFlag) != 0;
    const uLong nameLimit = utf8Flag ? (uLong)kStoredNameBytes : (uLong)kCentralNameBytes;
    central->bNameIntact = info.size_filename < nameLimit && strlen(central->rawName) == info.size_filename;
    return UZ_OK;
}

// Opening raw makes minizip compare the local header with the central one
// (in part: see NoteSpan) and tells where the entry's data begins.
DWORD ZipArchive::ReadLocalExtra(std::vector<unsigned char>* extra, unsigned long long* dataStart) {
    if (unzOpenCurrentFile2(reader, nullptr, nullptr, 1) != UNZ_OK) {
        unzCloseCurrentFile(reader);
        return UZ_CORRUPT;
    }
    *dataStart = unzGetCurrentFileZStreamPos64(reader);
    DWORD code = UZ_OK;
    int extraSize = unzGetLocalExtrafield(reader, nullptr, 0);
    if (extraSize > 0) {
        extra->resize((size_t)extraSize);
        if (unzGetLocalExtrafield(reader, extra->data(), (unsigned)extraSize) != extraSize) code = UZ_READ;
    }
    unzCloseCurrentFile(reader);
    return code;
}

namespace {

// The stored name as the extraction uses it.
struct EntryName {
    std::wstring strSafe;       // after the stripping rules
    bool bRefused = false;      // not the name stored, or a UNC form
    bool bNamesFolder = false;  // the stored name ends in a separator
};

EntryName DecodeName(const CentralRecord& central, const std::vector<unsigned char>& localExtra) {
    // The central extra field first: a Unicode path field there wins over one in the local header.
    std::vector<unsigned char> extras = central.extra;
    extras.insert(extras.end(), localExtra.begin(), localExtra.end());
    bool intact = central.bNameIntact;
    std::wstring wideName;
    if (!DecodeStoredName(std::string(central.rawName, strlen(central.rawName)), central.info.flag, extras, &wideName))
        intact = false;
    // Cut, it would be another name.
    if (wideName.size() > kMaxPathChars) {
        intact = false;
        wideName.resize(kMaxPathChars);
    }
    EntryName name;
    bool uncForm = false;
    name.strSafe = ApplyNameRules(wideName, &uncForm);
    name.bRefused = !intact || uncForm;
    name.bNamesFolder = !wideName.empty() && IsSep(wideName.back());
    return name;
}

ZipEntry DescribeEntry(int index, const CentralRecord& central, const std::vector<unsigned char>& localExtra) {
    const unz_file_info64& info = central.info;
    ZipEntry entry;
    entry.nIndex = index;
    const EntryName name = DecodeName(central, localExtra);
    wcsncpy(entry.szName, name.strSafe.c_str(), kMaxPathChars);
    entry.dwAttributes = zipheader::AttributesOf(info.version, info.external_fa);
    entry.bFolder = (entry.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || name.bNamesFolder;
    entry.bRefused = name.bRefused;
    entry.nCompressedSize = (int)info.compressed_size;
    entry.nUncompressedSize = (int)info.uncompressed_size;
    entry.ullCompressedSize = info.compressed_size;
    entry.ullUncompressedSize = info.uncompressed_size;
    entry.wFlags = (unsigned short)info.flag;
    entry.wMethod = (unsigned short)info.compression_method;
    entry.dwCrc = info.crc;
    entry.dwDosDate = info.dosDate;
    entry.ftAccess = entry.ftCreation = entry.ftWrite = zipheader::DosTimeToFileTime(info.dosDate);
    zipheader::ApplyExtendedTimestamp(localExtra, &entry.ftWrite, &entry.ftAccess, &entry.ftCreation);
    return entry;
}

}  // namespace

DWORD ZipArchive::Lookup(int index, ZipEntry* out) {
    if (index < -1 || index >= nEntries) return UZ_ARGS;
    CloseItem();
    if (index == -1) {
        *out = ZipEntry();
        out->nIndex = nEntries;
        return UZ_OK;
    }
    DWORD code = PositionOn(index);
    if (code != UZ_OK) return code;
    if (index != nCacheIndex) {
        CentralRecord central;
        code = ReadCentral(&central);
        std::vector<unsigned char> localExtra;
        unsigned long long dataStart = 0;
        if (code == UZ_OK) code = ReadLocalExtra(&localExtra, &dataStart);
        if (code != UZ_OK) return code;
        NoteSpan(index, central, localExtra, dataStart);
        cache = DescribeEntry(index, central, localExtra);
        nCacheIndex = index;
    }
    *out = cache;
    return UZ_OK;
}

// Notes where the entry's bytes lie, the first time it is looked up: from
// its local header (the data start less the header, whose name minizip has
// found as long as the central one, and its extra field) to the end of the
// data that the central entry declares. The data descriptor that may follow
// is left out: nothing reads it. The local header's fixed part and name are
// read once more here, for what minizip does not compare.
void ZipArchive::NoteSpan(int index, const CentralRecord& central, const std::vector<unsigned char>& localExtra,
                          unsigned long long dataStart) {
    if ((size_t)index < spans.size() && spans[index].bKnown) return;
    if ((size_t)index >= spans.size()) spans.resize((size_t)index + 1);
    const unz_file_info64& info = central.info;
    ZipSpan& span = spans[index];
    span.bKnown = true;
    const unsigned long long headerBytes = zipheader::kLocalHeaderBytes + info.size_filename + localExtra.size();
    if (dataStart < headerBytes) {
        span.bHeaderAgrees = false;
        span.end = dataStart;
        return;
    }
    span.start = dataStart - headerBytes;
    span.end = info.compressed_size > ULLONG_MAX - dataStart ? ULLONG_MAX : dataStart + info.compressed_size;
    zipheader::CentralFields fields;
    fields.flags = (unsigned)info.flag;
    fields.method = (unsigned)info.compression_method;
    fields.crc = (uint32_t)info.crc;
    fields.compressedSize = info.compressed_size;
    fields.uncompressedSize = info.uncompressed_size;
    fields.nameLength = info.size_filename;
    fields.name = central.rawName;
    // ReadCentral keeps at most kStoredNameBytes of it; a longer name is refused by the name rules.
    fields.nameBytes =
        info.size_filename < (uLong)kStoredNameBytes ? (size_t)info.size_filename : (size_t)kStoredNameBytes;
    std::vector<unsigned char> header(zipheader::kLocalHeaderBytes + fields.nameBytes);
    DWORD got = 0;
    span.bHeaderAgrees = source && source->ReadAt(span.start, header.data(), (DWORD)header.size(), &got) &&
                         zipheader::LocalHeaderAgrees(header.data(), got, localExtra, fields);
}

namespace {

// The entries' spans in the order of their starts (then their ends).
std::vector<int> ByStart(const std::vector<ZipSpan>& spans, int count) {
    std::vector<int> order((size_t)count);
    for (int i = 0; i < count; ++i) order[(size_t)i] = i;
    std::sort(order.begin(), order.end(), [&spans](int a, int b) {
        const ZipSpan &x = spans[(size_t)a], &y = spans[(size_t)b];
        if (x.start != y.start) return x.start < y.start;
        if (x.end != y.end) return x.end < y.end;
        return a < b;
    });
    return order;
}

// Looks at what the spans say, from the most telling fault to the least:
// shared bytes (which would unpack the same data again and again), data in
// the directory, a local header that is not its central entry's.
ZipLayoutFault FirstFault(const std::vector<ZipSpan>& spans, int count, unsigned long long directory) {
    ZipLayoutFault fault;
    // Sorted by their starts, two spans share bytes exactly when one starts
    // before the furthest end of those before it.
    int furthest = -1;
    for (int i : ByStart(spans, count)) {
        const ZipSpan& span = spans[(size_t)i];
        if (furthest >= 0 && span.start < spans[(size_t)furthest].end) {
            fault.kind = ZipLayoutFault::kOverlap;
            fault.nIndex = i > furthest ? i : furthest;
            fault.nOther = i > furthest ? furthest : i;
            return fault;
        }
        if (furthest < 0 || span.end > spans[(size_t)furthest].end) furthest = i;
    }
    for (int i = 0; i < count; ++i) {
        if (spans[(size_t)i].end > directory) {
            fault.kind = ZipLayoutFault::kIntoDirectory;
            fault.nIndex = i;
            return fault;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!spans[(size_t)i].bHeaderAgrees) {
            fault.kind = ZipLayoutFault::kLocalHeader;
            fault.nIndex = i;
            return fault;
        }
    }
    return fault;
}

}  // namespace

// Every entry is looked up once (a pass before has done most of it), then
// their spans are sorted once: O(n log n), and no entry's data is read.
DWORD ZipArchive::Layout(ZipLayoutFault* fault) {
    if (!bLayoutDecided) {
        ZipLayoutFault found;
        DWORD code = UZ_OK;
        unsigned long long directory = 0;
        if (bEmpty || nEntries == 0) {
            code = UZ_OK;
        } else if (!source || !zipfile::LocateDirectory(*source, &directory)) {
            code = UZ_CORRUPT;
        } else {
            for (int i = 0; i < nEntries && code == UZ_OK; ++i) {
                if ((size_t)i < spans.size() && spans[(size_t)i].bKnown) continue;
                ZipEntry entry;
                code = Lookup(i, &entry);
                if (code != UZ_OK) found.nIndex = i;
            }
            if (code == UZ_OK) {
                found = FirstFault(spans, nEntries, directory);
                if (found.kind != ZipLayoutFault::kNone) code = UZ_CORRUPT;
            }
        }
        bLayoutDecided = true;
        dwLayout = code;
        layoutFault = found;
    }
    if (fault) *fault = layoutFault;
    return dwLayout;
}

DWORD ZipArchive::LookupByName(const wchar_t* name, int* index, ZipEntry* out) {
    CloseItem();
    *index = -1;
    *out = ZipEntry();
    if (!reader) return UZ_NOTFOUND;
    // Names are stored in the ANSI code page, or in UTF-8 by tools that flag it.
    const std::string ansi = ToNarrow(name);
    bool found = unzLocateFile(reader, ansi.c_str(), 2) == UNZ_OK;
    if (!found) {
        const std::string utf8 = ToUtf8(name);
        found = !utf8.empty() && utf8 != ansi && unzLocateFile(reader, utf8.c_str(), 2) == UNZ_OK;
    }
    if (!found) {
        // A failed search leaves minizip where it was.
        return UZ_NOTFOUND;
    }
    unz_file_pos pos;
    if (unzGetFilePos(reader, &pos) != UNZ_OK || pos.num_of_file >= (uLong)nEntries) {
        nPosition = -1;
        return UZ_CORRUPT;
    }
    nPosition = (int)pos.num_of_file;
    DWORD code = Lookup(nPosition, out);
    if (code == UZ_OK) *index = out->nIndex;
    return code;
}

namespace {

// A file found at a file entry's target. Windows refuses to replace a
// read-only file; so do we, on every system (ExtractAll before the first
// byte of the archive is written).
DWORD TakenVerdict(DWORD existing) {
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return UZ_NOFILE;
    return UZ_OK;
}

}  // namespace

// Decides where an entry may be written under target, before anything is
// created: the output path and the folder part to create below the root.
// Targets are always relative to the root; an absolute or drive-relative
// one ("C:x.dll" lands in drive C's current folder) is refused. The folders
// on the way that linkFree holds are taken as checked; the entry itself is
// looked at unless the caller meets what lies there (bLookAtTarget).
DWORD ZipArchive::CheckTarget(const ZipEntry& entry, const std::wstring& target, std::wstring* outPath,
                              std::wstring* folderPart, const LinkFreeFolders* linkFree, bool bLookAtTarget) const {
    if (LooksAbsolute(target)) return UZ_NOFILE;
    std::wstring bare;
    if (entry.bFolder)
        *folderPart = target;
    else
        SplitTarget(target, folderPart, &bare);
    DWORD code = ComposeBelowRoot(strRoot, target, entry.bFolder, outPath);
    if (code != UZ_OK) return code;
    // The updater runs elevated over a folder a user may write to: a link on
    // the way (the root and the folders above it included) would carry the
    // file wherever it points.
    const std::wstring holder = FolderAbove(*outPath);
    if (!(linkFree && linkFree->Holds(holder)) && PathCrossesLink(holder)) return UZ_NOFILE;
    if (!bLookAtTarget && !entry.bFolder) return UZ_OK;
    std::wstring self = *outPath;
    while (self.size() > 3 && self.back() == L'\\') self.pop_back();
    const DWORD existing = GetEntryAttributes(LongPathForm(self));
    if (EntryKindOf(existing) == EntryKind::Link) return UZ_NOFILE;
    if (entry.bFolder) return UZ_OK;
    return TakenVerdict(existing);
}

DWORD ZipArchive::CheckTaken(const std::wstring& outPath) const {
    const DWORD existing = GetEntryAttributes(LongPathForm(outPath));
    if (EntryKindOf(existing) == EntryKind::Link) return UZ_NOFILE;
    return TakenVerdict(existing);
}

// Whether a file entry's data can be read here at all.
DWORD ZipArchive::CheckReadable(const ZipEntry& entry) const {
    if (entry.wMethod != 0 && entry.wMethod != Z_DEFLATED) return UZ_FLATE;
    if (entry.wFlags & 0x40) return UZ_FLATE;  // strong encryption: not readable here
    if ((entry.wFlags & 1) && !bHasPassword) return UZ_PASSWORD;
    return UZ_OK;
}

// Decrypts the 12-byte encryption header and compares its last byte with the
// high byte of the CRC, or of the DOS time when a data descriptor follows.
DWORD ZipArchive::CheckPassword(const ZipEntry& entry) {
    if (unzOpenCurrentFile2(reader, nullptr, nullptr, 1) != UNZ_OK) {
        unzCloseCurrentFile(reader);
        return UZ_CORRUPT;
    }
    unsigned char header[12];
    int got = unzReadCurrentFile(reader, header, sizeof(header));
    unzCloseCurrentFile(reader);
    if (got != (int)sizeof(header)) return UZ_FLATE;
    zipheader::PkwareKeys keys(strPassword);
    unsigned char last = 0;
    for (unsigned char b : header) last = keys.Decode(b);
    unsigned char check =
        (entry.wFlags & 8) ? (unsigned char)(entry.dwDosDate >> 8) : (unsigned char)(entry.dwCrc >> 24);
    return last == check ? UZ_OK : UZ_PASSWORD;
}

DWORD ZipInflater::Open(const std::string& password) {
    const bool encrypted = (m_entry.wFlags & 1) != 0;
    m_ullRemaining = m_entry.ullCompressedSize;
    // minizip counts the encryption header, already consumed, in the size.
    if (encrypted) {
        if (m_ullRemaining < 12) return UZ_FLATE;
        m_ullRemaining -= 12;
    }
    int method = 0, level = 0;
    m_bOpen = true;
    if (unzOpenCurrentFile3(m_reader, &method, &level, 1, encrypted ? password.c_str() : nullptr) != UNZ_OK)
        return UZ_CORRUPT;
    if (m_bDeflated) {
        m_bStreamReady = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
        if (!m_bStreamReady) return UZ_FLATE;
    }
    return UZ_OK;
}

DWORD ZipInflater::Next(char* out, unsigned capacity, unsigned* size) {
    *size = 0;
    if (m_dwPending != UZ_OK) return m_dwPending;
    while (*size < capacity && !m_bEnded) {
        unsigned got = 0;
        const DWORD code = Step(out + *size, capacity - *size, &got);
        if (code != UZ_OK) {
            if (*size == 0) return code;
            m_dwPending = code;
            return UZ_OK;
        }
        *size += got;
    }
    return *size ? UZ_OK : Finish();
}

// The next stored piece into the input buffer.
DWORD ZipInflater::Refill() {
    const unsigned want = m_ullRemaining < kReadBufferSize ? (unsigned)m_ullRemaining : kReadBufferSize;
    const int n = unzReadCurrentFile(m_reader, m_input, want);
    if (n <= 0) return UZ_FLATE;
    m_ullRemaining -= (unsigned)n;
    m_stream.next_in = reinterpret_cast<Bytef*>(m_input);
    m_stream.avail_in = (uInt)n;
    return UZ_OK;
}

// One read (stored) or one inflate call (deflated).
DWORD ZipInflater::Step(char* out, unsigned capacity, unsigned* size) {
    if (!m_bDeflated) {
        if (m_ullRemaining == 0) {
            m_bEnded = true;
            return UZ_OK;
        }
        const unsigned want = m_ullRemaining < capacity ? (unsigned)m_ullRemaining : capacity;
        const int n = unzReadCurrentFile(m_reader, out, want);
        if (n <= 0) return UZ_FLATE;
        m_ullRemaining -= (unsigned)n;
        *size = (unsigned)n;
        return Account(out, *size);
    }
    if (m_stream.avail_in == 0) {
        if (m_ullRemaining == 0) return UZ_FLATE;  // the stream ends before its end marker
        const DWORD code = Refill();
        if (code != UZ_OK) return code;
    }
    m_stream.next_out = reinterpret_cast<Bytef*>(out);
    m_stream.avail_out = capacity;
    const int r = inflate(&m_stream, Z_NO_FLUSH);
    if (r == Z_STREAM_END)
        m_bEnded = true;
    else if (r != Z_OK && !(r == Z_BUF_ERROR && m_stream.avail_in == 0))
        return UZ_FLATE;
    *size = capacity - m_stream.avail_out;
    return Account(out, *size);
}

DWORD ZipInflater::Account(const char* data, unsigned size) {
    if (size > m_entry.ullUncompressedSize - m_ullProduced) return UZ_FLATE;  // more data than the entry declares
    m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(data), size);
    m_ullProduced += size;
    return UZ_OK;
}

DWORD ZipInflater::Finish() const {
    return m_ullProduced == m_entry.ullUncompressedSize && m_crc == m_entry.dwCrc ? UZ_OK : UZ_FLATE;
}

DWORD ZipArchive::AppendData(const ZipEntry& entry, std::string* memory) {
    if (buffer.empty()) buffer.resize(kReadBufferSize);
    if (output.empty()) output.resize(kReadBufferSize);
    ZipInflater data(reader, entry, buffer.data());
    DWORD code = data.Open(strPassword);
    unsigned size = 0;
    while (code == UZ_OK && (code = data.Next(output.data(), kReadBufferSize, &size)) == UZ_OK && size != 0)
        memory->append(output.data(), size);
    return code;
}

namespace {

// Folders that the first pass has found to be no links. The pass writes
// nothing and only refuses early: every write is checked again right before
// it is made, so a folder looked at once in the pass needs no second look
// there for each of its entries.
class PassCheckedFolders : public LinkFreeFolders {
public:
    bool Holds(const std::wstring& folder) const override { return m_folders.count(Key(folder)) != 0; }
    void Add(const std::wstring& folder) { m_folders.insert(Key(folder)); }

private:
    static std::wstring Key(std::wstring folder) {
        if (!folder.empty()) CharUpperBuffW(&folder[0], (DWORD)folder.size());
        return folder;
    }
    std::set<std::wstring> m_folders;
};

}  // namespace

// Every entry must be readable and land below the root before the first is written.
DWORD ZipArchive::CheckAll(int count) {
    PassCheckedFolders checked;
    // Below a root that is not there yet no target is taken: one look at the
    // root instead of one per entry. A file that turns up meanwhile is met
    // where the writer creates the file (CREATE_NEW, then the same checks).
    std::wstring root = strRoot;
    while (root.size() > 3 && IsSep(root.back())) root.pop_back();
    const bool lookAtTargets = GetEntryAttributes(LongPathForm(root)) != INVALID_FILE_ATTRIBUTES;
    for (int i = 0; i < count; ++i) {
        ZipEntry entry;
        DWORD code = Lookup(i, &entry);
        if (code == UZ_OK && entry.bRefused) code = UZ_NOFILE;
        std::wstring outPath, folderPart;
        if (code == UZ_OK) code = CheckTarget(entry, entry.szName, &outPath, &folderPart, &checked, lookAtTargets);
        if (code == UZ_OK) checked.Add(FolderAbove(outPath));
        if (code == UZ_OK && !entry.bFolder) code = CheckReadable(entry);
        if (code != UZ_OK) return code;
    }
    return Layout(nullptr);
}

DWORD ZipArchive::Read(int index, std::string* data, unsigned maxBytes) {
    data->clear();
    CloseItem();
    if (index < 0 || index >= nEntries) return UZ_ARGS;
    ZipEntry entry;
    DWORD code = Lookup(index, &entry);
    if (code != UZ_OK) return code;
    if (entry.bFolder || entry.bRefused) return UZ_NOFILE;
    if (entry.wMethod != 0 && entry.wMethod != Z_DEFLATED) return UZ_FLATE;
    if (entry.wFlags & 0x41) return UZ_PASSWORD;  // encrypted: the update reads no such entry
    if (entry.ullUncompressedSize > maxBytes) return UZ_WRITE;
    if (entry.ullUncompressedSize == 0 && entry.ullCompressedSize == 0) return UZ_OK;
    code = AppendData(entry, data);
    if (code != UZ_OK) data->clear();
    return code;
}

// ------------------------------------------------------------------ CZipManager

struct CZipManager::Handle {
    int nKind = 1;  // 1: reading handle
    ZipArchive archive;
};

CZipManager::CZipManager() = default;

CZipManager::~CZipManager() { Close(); }

void CZipManager::Close() {
    delete m_pHandle;
    m_pHandle = nullptr;
    Store(UZ_OK);
}

DWORD CZipManager::CheckHandle() const {
    if (!m_pHandle) return UZ_ARGS;
    if (m_pHandle->nKind != 1) return UZ_MODE;
    return UZ_OK;
}

BOOL CZipManager::Open(const wchar_t* path, const char* password) {
    if (!path) {
        Store(UZ_ARGS);
        DebugLine(L"qnzt: 压缩文件名为NULL.", 0);
        return FALSE;
    }
    return OpenWith(path, nullptr, password);
}

BOOL CZipManager::Open(const CPackageFile& package, const char* password) {
    return OpenWith(package.Path().c_str(), &package, password);
}

BOOL CZipManager::OpenWith(const wchar_t* path, const CPackageFile* package, const char* password) {
    // Default root: the archive path without its extension.
    wcsncpy(m_szDefaultRoot, path, kMaxPathChars);
    m_szDefaultRoot[kMaxPathChars] = L'\0';
    wchar_t* dot = wcsrchr(m_szDefaultRoot, L'.');
    wchar_t* sep = nullptr;
    for (wchar_t* p = m_szDefaultRoot; *p; ++p)
        if (IsSep(*p)) sep = p;
    if (dot && (!sep || dot > sep)) *dot = L'\0';

    if (m_pHandle) Close();
    Handle* handle = new Handle;
    DWORD code = package ? handle->archive.Open(*package, password) : handle->archive.Open(path, password);
    if (code != UZ_OK) {
        delete handle;
        Store(code);
        DebugLine(L"qnzt: 加载压缩文件失败.", 0);
        return FALSE;
    }
    m_pHandle = handle;
    Store(UZ_OK);
    return TRUE;
}

BOOL CZipManager::SetExtractRoot(const wchar_t* folder) {
    DWORD code = CheckHandle();
    if (code == UZ_OK) {
        const wchar_t* source = folder ? folder : m_szDefaultRoot;
        size_t len = wcslen(source);
        // A root that does not fit is refused rather than cut: a cut root is another folder.
        if (len == 0 || len > kMaxPathChars) {
            code = UZ_ARGS;
        } else {
            std::wstring root = source;
            if (!IsSep(root.back())) root += L'/';
            m_pHandle->archive.strRoot = root;
        }
    }
    Store(code);
    if (code != UZ_OK) {
        DebugLine(L"qnzt: 设置压缩路径失败.", code);
        return FALSE;
    }
    return TRUE;
}

BOOL CZipManager::GetItemCount(int* count) {
    DWORD code = CheckHandle();
    ZipEntry summary;
    if (code == UZ_OK) code = m_pHandle->archive.Lookup(-1, &summary);
    if (code == UZ_OK && count) *count = summary.nIndex;
    return Store(code) == UZ_OK;
}

BOOL CZipManager::GetItemName(int index, wchar_t* buffer) {
    DWORD code = CheckHandle();
    ZipEntry entry;
    if (code == UZ_OK) code = m_pHandle->archive.Lookup(index, &entry);
    if (code == UZ_OK && buffer) {
        wcsncpy(buffer, entry.szName, kMaxPathChars);
        buffer[kMaxPathChars] = L'\0';
    }
    return Store(code) == UZ_OK;
}

BOOL CZipManager::CheckLayout(ZipLayoutFault* fault) {
    DWORD code = CheckHandle();
    ZipLayoutFault found;
    if (code == UZ_OK) code = m_pHandle->archive.Layout(&found);
    if (fault) *fault = found;
    return Store(code) == UZ_OK;
}

BOOL CZipManager::GetItemInfo(int index, ZipEntry* entry) {
    DWORD code = CheckHandle();
    ZipEntry found;
    if (code == UZ_OK) code = index < 0 ? UZ_ARGS : m_pHandle->archive.Lookup(index, &found);
    if (code == UZ_OK && entry) *entry = found;
    return Store(code) == UZ_OK;
}

BOOL CZipManager::ReadItem(int index, std::string* data, unsigned maxBytes) {
    DWORD code = CheckHandle();
    if (code == UZ_OK) code = data ? m_pHandle->archive.Read(index, data, maxBytes) : UZ_ARGS;
    return Store(code) == UZ_OK;
}

BOOL CZipManager::ExtractItemByName(const wchar_t* name, wchar_t* bareName) {
    if (!name) {
        Store(UZ_ARGS);
        DebugLine(L"qnzt: 待解压的子项名为NULL.", 0);
        return FALSE;
    }
    DWORD code = CheckHandle();
    int index = -1;
    ZipEntry entry;
    if (code == UZ_OK) code = m_pHandle->archive.LookupByName(name, &index, &entry);
    if (code != UZ_OK) {
        Store(code);
        DebugLine(L"qnzt: 查找待解压的子项失败.", code);
        return FALSE;
    }
    std::wstring given = name;
    size_t sep = given.find_last_of(L"\\/");
    std::wstring bare = sep == std::wstring::npos ? given : given.substr(sep + 1);
    if (bareName) {
        wcsncpy(bareName, bare.c_str(), kMaxPathChars);
        bareName[kMaxPathChars] = L'\0';
    }
    code = m_pHandle->archive.Extract(index, bare);
    Store(code);
    if (code != UZ_OK) {
        DebugLine(L"qnzt: 解压子项失败.", code);
        return FALSE;
    }
    return TRUE;
}

BOOL CZipManager::ExtractItem(int index, const wchar_t* target) {
    DWORD code = CheckHandle();
    if (code == UZ_OK) code = target ? m_pHandle->archive.Extract(index, target) : UZ_ARGS;
    return Store(code) == UZ_OK;
}

// The number of entries of the open archive; UZ_OK or why there is none.
DWORD CZipManager::CountEntries(int* count) {
    *count = 0;
    DWORD code = CheckHandle();
    if (code != UZ_OK) return code;
    ZipEntry entry;
    code = m_pHandle->archive.Lookup(-1, &entry);
    if (code == UZ_OK) *count = entry.nIndex;
    return code;
}

ZipStop CZipManager::Stop() const {
    ZipStop stop;
    stop.hEvent = m_hStop;
    stop.pFlag = m_pStopFlag;
    return stop;
}

BOOL CZipManager::ExtractAll() {
    int count = 0;
    DWORD code = CountEntries(&count);
    if (code == UZ_OK) code = m_pHandle->archive.CheckAll(count);
    if (code == UZ_OK) code = m_pHandle->archive.Unpack(0, count, ZipTargets(), Stop(), count > 0);
    return Store(code) == UZ_OK;
}

BOOL CZipManager::ExtractEach(ZipTargetNamer namer, void* context, int* decidedAt) {
    *decidedAt = -1;
    int count = 0;
    DWORD code = CountEntries(&count);
    ZipTargets targets;
    targets.namer = namer;
    targets.context = context;
    ZipLayoutFault fault;
    if (code == UZ_OK && (code = m_pHandle->archive.Layout(&fault)) != UZ_OK) *decidedAt = fault.nIndex;
    if (code == UZ_OK) code = m_pHandle->archive.Unpack(0, count, targets, Stop(), count > 0, decidedAt);
    return Store(code) == UZ_OK;
}
