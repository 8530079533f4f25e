// The extraction on two threads, and the file layer below it: where the
// folders and files of the entries are created and how their data and times
// are written.
//
// The calling thread looks the entries up, reads and inflates their data and
// checks sizes and CRCs (ZipManager.cpp); a writer thread checks each target
// right before it writes (links on the way), creates the folders and files
// and writes the data, in entry order. Per file it asks the system for no
// more than writing alone needs: the creation (which meets anything already
// at the name, see CreateOutput), the writes, the times, the close. They
// pass the pieces of a fixed pool through a bounded queue (CChunkQueue), so
// the memory taken is the same for any number of entries.
#include <string>
#include <vector>

#include "ChunkQueue.h"
#include "Owners.h"
#include "ZipArchive.h"
#include "ZipNames.h"

using namespace zipnames;

namespace {

ZipFileTimeSetter g_pfnSetFileTime = SetFileTime;

BOOL WINAPI WriteWhole(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) {
    return WriteFile(file, data, size, written, overlapped);
}

ZipFileWriter g_pfnWriteFile = WriteWhole;

bool FolderExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Creates root (one level) and root + every leading part of path; failures
// are left to the file creation that follows.
void EnsureFolderPath(const wchar_t* root, const std::wstring& path) {
    std::wstring base;
    if (root) {
        base = root;
        if (base.size() > kMaxPathChars) base.resize(kMaxPathChars);
    }
    // Everything above an existing entry exists too: for every entry after
    // the first of its folder one look is enough.
    if (!path.empty() && base.size() + path.size() <= kMaxPathChars && FolderExists(base + path)) return;
    if (root) {
        std::wstring top = base;
        if (!top.empty() && IsSep(top.back())) top.pop_back();
        if (!top.empty() && !FolderExists(top)) CreateDirectoryW(top.c_str(), nullptr);
    }
    if (path.empty()) return;
    size_t last = path.find_last_of(L"\\/");
    if (last != std::wstring::npos && last != 0) EnsureFolderPath(root, path.substr(0, last));
    std::wstring full = base + path;
    if (full.size() > kMaxPathChars) return;
    if (!FolderExists(full)) CreateDirectoryW(full.c_str(), nullptr);
}

// Always a new file, with its attributes given at its creation: CREATE_NEW
// fails on anything under the name (a file, a folder, a link, planted or
// left), so nothing needs a look before it where nothing is. What is found
// is judged as the first pass judges it (no link, no read-only file, no
// folder); a plain file is removed first, never written into, since it may
// be a second name (hard link) of a file that somebody else owns and keeps.
// One that cannot be removed (held open) is a file that cannot be created.
DWORD CreateOutput(const ZipArchive& archive, const std::wstring& path, DWORD entryAttributes,
                   AutoCloseHandle* file) {
    DWORD attributes = entryAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                          FILE_ATTRIBUTE_ARCHIVE);
    if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
    file->Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (file->IsValid()) return UZ_OK;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
        return UZ_NOFILE;
    const DWORD verdict = archive.CheckTaken(path);
    if (verdict != UZ_OK) return verdict;
    if (!DeleteFileW(path.c_str())) return UZ_NOFILE;
    file->Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    return file->IsValid() ? UZ_OK : UZ_NOFILE;
}

// The writing side: takes the pieces in order and meets every verdict where
// one thread doing all the work would have met it. The first failure (or a
// stop) decides the run; nothing after it is written.
class PieceWriter {
public:
    // bPin: many entries to come, worth holding the folders written into.
    PieceWriter(const ZipArchive& archive, const ZipStop& stop, bool bPin)
        : m_archive(archive), m_stop(stop), m_bPin(bPin) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // False once the run is decided.
    bool Consume(const ZipPiece& piece);
    DWORD Result() const { return m_dwResult; }
    int DecidedAt() const { return m_nDecidedAt; }

private:
    bool BeginEntry(const ZipPiece& piece);
    bool Write(const ZipPiece& piece);
    bool EndEntry(const ZipPiece& piece);
    bool Decide(DWORD code);

    const ZipArchive& m_archive;
    const ZipStop& m_stop;
    const bool m_bPin;
    // The folders written into, held until the run ends.
    CFolderPins m_pins;
    ZipEntry m_entry;  // the one being written
    int m_nCurrent = -1;
    int m_nDecidedAt = -1;
    AutoCloseHandle m_file;
    // A reading side that went away without a word ends the run as stopped.
    DWORD m_dwResult = UZ_ABORT;
};

bool PieceWriter::Consume(const ZipPiece& piece) {
    if (piece.kind != ZipPiece::kMore) m_nCurrent = piece.nIndex;
    switch (piece.kind) {
    case ZipPiece::kDone:
        return Decide(UZ_OK);
    case ZipPiece::kStopped:
        return Decide(UZ_ABORT);
    case ZipPiece::kEntry:
        if (!BeginEntry(piece)) return false;
        break;
    case ZipPiece::kMore:
        break;
    }
    if (!Write(piece)) return false;
    return piece.bEnds ? EndEntry(piece) : true;
}

// The target is checked here, right before its folders and file are created:
// a link made meanwhile is met by the check, not by the write.
bool PieceWriter::BeginEntry(const ZipPiece& piece) {
    if (m_stop.IsSet()) return Decide(UZ_ABORT);
    if (piece.dwLookup != UZ_OK) return Decide(piece.dwLookup);
    m_entry = piece.entry;
    std::wstring outPath, folderPart;
    // A file's target is met by its creation (CreateOutput), not looked at.
    DWORD code = m_archive.CheckTarget(m_entry, piece.strTarget, &outPath, &folderPart, &m_pins, false);
    if (code == UZ_OK) code = piece.dwBeforeData;
    if (code != UZ_OK) return Decide(code);
    if (m_entry.bFolder) {
        EnsureFolderPath(m_archive.strRoot.c_str(), folderPart);
        return true;
    }
    // A folder held exists and was checked with everything above it when it
    // was pinned; it cannot have changed since (see CFolderPins). One that is
    // not held is created and, when the run goes on, pinned for the entries
    // after this one; one that cannot be pinned keeps being checked in full.
    const std::wstring holder = FolderAbove(outPath);
    if (!m_pins.Holds(holder)) {
        EnsureFolderPath(m_archive.strRoot.c_str(), folderPart);
        if (m_bPin) m_pins.Pin(holder);
    }
    code = CreateOutput(m_archive, outPath, m_entry.dwAttributes, &m_file);
    return code == UZ_OK ? true : Decide(code);
}

bool PieceWriter::Write(const ZipPiece& piece) {
    if (piece.nSize == 0) return true;
    DWORD written = 0;
    if (!g_pfnWriteFile(m_file.Get(), piece.data.data(), piece.nSize, &written, nullptr) || written != piece.nSize)
        return Decide(UZ_WRITE);
    return true;
}

// An empty entry keeps the times of its creation; a failed one stays as written.
bool PieceWriter::EndEntry(const ZipPiece& piece) {
    if (piece.dwEnd != UZ_OK) return Decide(piece.dwEnd);
    if (m_file && m_entry.ullUncompressedSize != 0)
        g_pfnSetFileTime(m_file.Get(), &m_entry.ftCreation, &m_entry.ftAccess, &m_entry.ftWrite);
    m_file.Reset();
    return true;
}

bool PieceWriter::Decide(DWORD code) {
    m_file.Reset();
    m_dwResult = code;
    m_nDecidedAt = m_nCurrent;
    return false;
}

// Where the reading side's pieces go.
class PieceLine {
public:
    virtual ~PieceLine() = default;
    // An empty piece; null once the writing side has decided the run.
    virtual ZipPiece* Take() = 0;
    virtual void Hand(ZipPiece* piece) = 0;
};

// Both sides on the calling thread: each piece is written as it is handed on.
class InlineLine : public PieceLine {
public:
    InlineLine(ZipPiece& piece, PieceWriter& writer) : m_piece(piece), m_writer(writer) {}
    ZipPiece* Take() override { return m_bOpen ? &m_piece : nullptr; }
    void Hand(ZipPiece* piece) override { m_bOpen = m_writer.Consume(*piece); }

private:
    ZipPiece& m_piece;
    PieceWriter& m_writer;
    bool m_bOpen = true;
};

// The writing side on a thread of its own, fed through a bounded queue.
class ThreadedLine : public PieceLine {
public:
    ThreadedLine(std::vector<ZipPiece>& pool, PieceWriter& writer)
        : m_pool(pool), m_writer(writer), m_queue((int)pool.size()) {}
    // False when no thread could be started.
    bool Start();
    // Waits for the writing side, which ends on the run's last piece, on its
    // first failure, or when this thread ends without handing one on.
    void Finish() { WaitForSingleObject(m_hWriter.Get(), INFINITE); }
    ZipPiece* Take() override {
        const int slot = m_queue.AcquireFree();
        return slot < 0 ? nullptr : &m_pool[slot];
    }
    void Hand(ZipPiece* piece) override { m_queue.Push((int)(piece - m_pool.data())); }

private:
    static DWORD WINAPI WriterThreadProc(void* param);
    void WriteAll();

    std::vector<ZipPiece>& m_pool;
    PieceWriter& m_writer;
    CChunkQueue m_queue;
    AutoCloseHandle m_hReader;
    AutoCloseHandle m_hWriter;
};

bool ThreadedLine::Start() {
    if (!m_queue.IsReady()) return false;
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
        return false;
    m_hReader.Reset(self);
    m_queue.AbortWhenSignalled(self);
    m_hWriter.Reset(CreateThread(nullptr, 0, WriterThreadProc, this, 0, nullptr));
    return m_hWriter.IsValid();
}

DWORD WINAPI ThreadedLine::WriterThreadProc(void* param) {
    static_cast<ThreadedLine*>(param)->WriteAll();
    return 0;
}

void ThreadedLine::WriteAll() {
    for (;;) {
        const int slot = m_queue.Pop();
        if (slot < 0) return;
        const bool more = m_writer.Consume(m_pool[slot]);
        m_queue.Recycle(slot);
        if (!more) break;
    }
    // The run is decided: a reading side still at work stops at its next Take.
    m_queue.Abort();
}

// The reading side: looks the entries up and hands them on with their data.
// It stops after an entry that failed here, since the writing side ends the
// run there.
class PieceReader {
public:
    PieceReader(ZipArchive& archive, PieceLine& line, const ZipStop& stop)
        : m_archive(archive), m_line(line), m_stop(stop) {}
    void ReadEntries(int first, int count, const ZipTargets& targets);

private:
    bool ReadEntry(int index, const ZipTargets& targets);
    DWORD CheckBeforeData(const ZipEntry& entry);
    bool ReadData(const ZipEntry& entry, ZipPiece* piece);
    bool HandLast(ZipPiece* piece, DWORD code);
    void HandEnd(ZipPiece::Kind kind, int index);

    ZipArchive& m_archive;
    PieceLine& m_line;
    const ZipStop& m_stop;
};

void PieceReader::ReadEntries(int first, int count, const ZipTargets& targets) {
    for (int i = first; i < first + count; ++i) {
        if (m_stop.IsSet()) return HandEnd(ZipPiece::kStopped, i);
        if (!ReadEntry(i, targets)) return;
    }
    HandEnd(ZipPiece::kDone, -1);
}

bool PieceReader::ReadEntry(int index, const ZipTargets& targets) {
    ZipEntry entry;
    const DWORD lookup = m_archive.Lookup(index, &entry);
    std::wstring target;
    if (lookup == UZ_OK && !targets.For(entry, &target)) return true;
    ZipPiece* piece = m_line.Take();
    if (!piece) return false;
    piece->Start(ZipPiece::kEntry);
    piece->nIndex = index;
    piece->dwLookup = lookup;
    if (lookup != UZ_OK) return HandLast(piece, lookup);
    piece->entry = entry;
    piece->strTarget = target;
    if (entry.bFolder) return HandLast(piece, UZ_OK);
    piece->dwBeforeData = CheckBeforeData(entry);
    if (piece->dwBeforeData != UZ_OK) return HandLast(piece, piece->dwBeforeData);
    if (entry.ullUncompressedSize == 0 && entry.ullCompressedSize == 0) return HandLast(piece, UZ_OK);
    return ReadData(entry, piece);
}

DWORD PieceReader::CheckBeforeData(const ZipEntry& entry) {
    DWORD code = m_archive.CheckReadable(entry);
    if (code == UZ_OK && (entry.wFlags & 1) && entry.ullUncompressedSize != 0) code = m_archive.CheckPassword(entry);
    return code;
}

bool PieceReader::ReadData(const ZipEntry& entry, ZipPiece* piece) {
    ZipInflater data(m_archive.reader, entry, m_archive.buffer.data());
    DWORD code = data.Open(m_archive.strPassword);
    unsigned got = 0;
    while (code == UZ_OK) {
        if (piece->nSize == kPieceBytes) {
            m_line.Hand(piece);
            piece = m_line.Take();
            if (!piece) return false;
            piece->Start(ZipPiece::kMore);
        }
        code = data.Next(piece->data.data() + piece->nSize, kPieceBytes - piece->nSize, &got);
        piece->nSize += got;
        if (code == UZ_OK && got == 0) break;  // the entry ended whole
    }
    return HandLast(piece, code);
}

bool PieceReader::HandLast(ZipPiece* piece, DWORD code) {
    piece->End(code);
    m_line.Hand(piece);
    return code == UZ_OK;
}

void PieceReader::HandEnd(ZipPiece::Kind kind, int index) {
    ZipPiece* piece = m_line.Take();
    if (!piece) return;
    piece->Start(kind);
    piece->nIndex = index;
    m_line.Hand(piece);
}

}  // namespace

std::vector<ZipPiece>& ZipArchive::Pieces() {
    if (buffer.empty()) buffer.resize(kReadBufferSize);
    if (pieces.empty()) {
        pieces.resize(kPieceCount);
        for (ZipPiece& piece : pieces) piece.data.resize(kPieceBytes);
    }
    return pieces;
}

bool ZipTargets::For(const ZipEntry& entry, std::wstring* target) const {
    if (single)
        *target = single;
    else if (namer)
        *target = namer(entry, context);
    else
        *target = entry.szName;
    return single || !namer || !target->empty();
}

DWORD ZipArchive::Unpack(int first, int count, const ZipTargets& targets, const ZipStop& stop, bool twoThreads,
                         int* decidedAt) {
    std::vector<ZipPiece>& pool = Pieces();
    PieceWriter writer(*this, stop, count > 1);
    bool threaded = false;
    if (twoThreads) {
        ThreadedLine line(pool, writer);
        if (line.Start()) {
            PieceReader(*this, line, stop).ReadEntries(first, count, targets);
            line.Finish();
            threaded = true;
        }
    }
    if (!threaded) {
        InlineLine line(pool[0], writer);
        PieceReader(*this, line, stop).ReadEntries(first, count, targets);
    }
    if (decidedAt) *decidedAt = writer.DecidedAt();
    return writer.Result();
}

DWORD ZipArchive::Extract(int index, const std::wstring& target) {
    CloseItem();
    if (index < 0 || index >= nEntries) return UZ_ARGS;
    // Entries whose bytes are not apart are refused one by one too.
    DWORD code = Layout(nullptr);
    if (code != UZ_OK) return code;
    ZipEntry entry;
    code = Lookup(index, &entry);  // kept for the reading side
    if (code != UZ_OK) return code;
    // A second thread pays off only for data of more than one piece.
    ZipTargets targets;
    targets.single = target.c_str();
    return Unpack(index, 1, targets, ZipStop(), entry.ullUncompressedSize > kPieceBytes);
}

ZipFileTimeSetter SetZipFileTimeSetter(ZipFileTimeSetter setter) {
    ZipFileTimeSetter previous = g_pfnSetFileTime;
    g_pfnSetFileTime = setter ? setter : SetFileTime;
    return previous;
}

ZipFileWriter SetZipFileWriter(ZipFileWriter writer) {
    ZipFileWriter previous = g_pfnWriteFile;
    g_pfnWriteFile = writer ? writer : WriteWhole;
    return previous;
}
