// The zip code's own insides, shared by ZipManager.cpp (the archive:
// lookups, names, checks, reading entry data) and ZipUnpack.cpp (the
// extraction on two threads). Nothing outside update/Zip* includes it.
#pragma once

#include <windows.h>

#include <zlib.h>
#include <minizip/unzip.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FileWalk.h"
#include "ZipManager.h"

class CPackageFile;
struct CentralRecord;

// Stored entry data is read and inflated in pieces of this size: a quarter
// of the calls that 16 KB pieces take.
constexpr unsigned kReadBufferSize = 65536;

// The extraction's pool (ZipUnpack.cpp): 1 MB in flight between its threads.
constexpr int kPieceCount = 4;
constexpr unsigned kPieceBytes = 256 * 1024;

// What the reading side hands on: the start of an entry with its first data,
// more of its data, or the end of the run (done, or stopped on request).
struct ZipPiece {
    enum Kind { kEntry, kMore, kDone, kStopped };
    Kind kind = kDone;
    // kEntry: the entry, where it goes and the reading side's verdicts
    // before any of its data.
    ZipEntry entry;
    std::wstring strTarget;
    int nIndex = -1;  // also kStopped: the entry the stop was met before
    DWORD dwLookup = UZ_OK;
    DWORD dwBeforeData = UZ_OK;  // readable here, right password
    // kEntry and kMore: data; the piece that ends the entry carries the
    // verdict on all its data (read, inflated, size and CRC).
    std::vector<char> data;
    unsigned nSize = 0;
    bool bEnds = false;
    DWORD dwEnd = UZ_OK;

    void Start(Kind k) {
        kind = k;
        dwLookup = dwBeforeData = dwEnd = UZ_OK;
        nSize = 0;
        bEnds = false;
    }
    void End(DWORD code) {
        bEnds = true;
        dwEnd = code;
    }
};

// What asks a run to stop. Both sides look before every entry; a flag that
// its owner sets together with the event (StopSignal) is read from memory,
// which meets the stop before the same entry as a look at the event, without
// a call into the system for each entry.
struct ZipStop {
    HANDLE hEvent = nullptr;
    const std::atomic<bool>* pFlag = nullptr;

    bool IsSet() const {
        if (pFlag) return pFlag->load();
        return hEvent != nullptr && WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0;
    }
};

// Where the entries of one run go: one target for a single entry, else
// what the namer says, else the entry's own name.
struct ZipTargets {
    const wchar_t* single = nullptr;
    ZipTargetNamer namer = nullptr;
    void* context = nullptr;

    // False when the namer skips the entry.
    bool For(const ZipEntry& entry, std::wstring* target) const;
};

// Where one entry's bytes lie in the package: from its local header to the
// end of its data, as its lookup found them.
struct ZipSpan {
    unsigned long long start = 0;
    unsigned long long end = 0;
    bool bKnown = false;
    bool bHeaderAgrees = true;  // the local header tells what the central entry tells
};

// The reading state of one open archive.
struct ZipArchive {
    unzFile reader = nullptr;
    int nEntries = 0;
    int nCurrentItem = -1;  // entry open for reading
    int nPosition = -1;     // minizip's current entry; -1 when unknown
    std::wstring strRoot;   // always ends in a separator
    ZipEntry cache;
    int nCacheIndex = -1;
    bool bHasPassword = false;
    std::string strPassword;
    std::vector<char> buffer;  // stored data on its way to inflate
    std::vector<char> output;  // inflated data read into memory
    std::vector<ZipPiece> pieces;
    bool bEmpty = false;  // a valid archive without entries, which minizip cannot open
    zlib_filefunc64_def files = {};
    // The package read: one opened here for a path, or the caller's.
    std::unique_ptr<CPackageFile> ownPackage;
    const CPackageFile* source = nullptr;
    // The entries looked up so far, by index, and the verdict on all of them.
    std::vector<ZipSpan> spans;
    bool bLayoutDecided = false;
    DWORD dwLayout = UZ_OK;
    ZipLayoutFault layoutFault;

    ~ZipArchive();

    DWORD Open(const wchar_t* path, const char* password);
    DWORD Open(const CPackageFile& package, const char* password);
    void Close();
    void CloseItem();
    DWORD PositionOn(int index);
    DWORD ReadCentral(CentralRecord* central);
    DWORD ReadLocalExtra(std::vector<unsigned char>* extra, unsigned long long* dataStart);
    void NoteSpan(int index, const CentralRecord& central, const std::vector<unsigned char>& localExtra,
                  unsigned long long dataStart);
    DWORD Layout(ZipLayoutFault* fault);
    DWORD Lookup(int index, ZipEntry* out);
    DWORD LookupByName(const wchar_t* name, int* index, ZipEntry* out);
    // bLookAtTarget false: the caller meets whatever lies at the target
    // itself (a file is created only where nothing is, see ZipUnpack.cpp).
    DWORD CheckTarget(const ZipEntry& entry, const std::wstring& target, std::wstring* outPath,
                      std::wstring* folderPart, const LinkFreeFolders* linkFree = nullptr,
                      bool bLookAtTarget = true) const;
    // What lies at a file's target, met when its creation found the name
    // taken: UZ_OK for a plain file that may be replaced.
    DWORD CheckTaken(const std::wstring& outPath) const;
    DWORD CheckReadable(const ZipEntry& entry) const;
    DWORD CheckPassword(const ZipEntry& entry);
    DWORD CheckAll(int count);
    DWORD AppendData(const ZipEntry& entry, std::string* memory);
    DWORD Extract(int index, const std::wstring& target);
    // Entries first .. first + count - 1 where targets puts them; a stop ends
    // the run before its next entry. *decidedAt (when given): the entry that
    // ended the run, -1 when it ran to its end.
    DWORD Unpack(int first, int count, const ZipTargets& targets, const ZipStop& stop, bool twoThreads,
                 int* decidedAt = nullptr);
    std::vector<ZipPiece>& Pieces();
    DWORD Read(int index, std::string* data, unsigned maxBytes);
};

// One entry's data as it is read: the stored bytes come through minizip (raw,
// decrypted) and are inflated here, so that the declared size and the CRC are
// enforced on 64-bit counts: data past the declared size is refused before it
// is handed on, data ending before it and a CRC mismatch fail the entry.
class ZipInflater {
public:
    // input: the stored bytes' buffer, kReadBufferSize bytes.
    ZipInflater(unzFile reader, const ZipEntry& entry, char* input)
        : m_reader(reader), m_entry(entry), m_input(input), m_bDeflated(entry.wMethod == Z_DEFLATED) {}
    ~ZipInflater() {
        if (m_bOpen) unzCloseCurrentFile(m_reader);
        if (m_bStreamReady) inflateEnd(&m_stream);
    }
    ZipInflater(const ZipInflater&) = delete;
    ZipInflater& operator=(const ZipInflater&) = delete;

    DWORD Open(const std::string& password);
    // The next piece of the data, capacity bytes unless the entry ends, into
    // out. UZ_OK with *size 0: the entry ended whole. A failure after some
    // data hands that data on first and is returned by the next call.
    DWORD Next(char* out, unsigned capacity, unsigned* size);

private:
    DWORD Refill();
    DWORD Step(char* out, unsigned capacity, unsigned* size);
    DWORD Account(const char* data, unsigned size);
    DWORD Finish() const;

    unzFile m_reader;
    const ZipEntry& m_entry;
    char* m_input;
    const bool m_bDeflated;
    bool m_bOpen = false;
    bool m_bStreamReady = false;
    bool m_bEnded = false;
    z_stream m_stream = {};
    unsigned long long m_ullRemaining = 0;  // stored bytes not yet read
    unsigned long long m_ullProduced = 0;
    uLong m_crc = crc32(0L, Z_NULL, 0);
    DWORD m_dwPending = UZ_OK;
};
