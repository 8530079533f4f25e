#include "ZipFile.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "PackageFile.h"
#include "ZipHeader.h"

namespace zipfile {

namespace {

// Read buffers over the package's positioned reads. minizip reads headers a
// few bytes at a time and seeks before every read; without a buffer each of
// those is a system call. The extraction goes back and forth between two
// places: the central directory (the next entry's record) and the entries'
// local headers and data, one after the other. Each place keeps a buffer of
// its own, so that neither read throws the other's away: the directory is
// read about once per 64 KB of it, and an entry's local header comes with the
// read that ends the entry before it.
class BufferedFile {
public:
    static void Fill(zlib_filefunc64_def* funcs) {
        funcs->zopen64_file = &BufferedFile::OpenCb;
        funcs->zread_file = &BufferedFile::ReadCb;
        funcs->zwrite_file = &BufferedFile::WriteCb;
        funcs->ztell64_file = &BufferedFile::TellCb;
        funcs->zseek64_file = &BufferedFile::SeekCb;
        funcs->zclose_file = &BufferedFile::CloseCb;
        funcs->zerror_file = &BufferedFile::ErrorCb;
        funcs->opaque = nullptr;
    }

private:
    static constexpr uLong kSize = 65536;
    // A read away from the last one (a local header, in the check pass over
    // all entries) fills only this much: most such reads want a few dozen bytes.
    static constexpr uLong kJumpSize = 4096;

    // name: the CPackageFile that unzOpen2_64 was given.
    static voidpf ZCALLBACK OpenCb(voidpf, const void* name, int mode) {
        const CPackageFile* package = static_cast<const CPackageFile*>(name);
        if (!package || !package->IsOpen() || (mode & ZLIB_FILEFUNC_MODE_WRITE)) return nullptr;
        BufferedFile* file = new BufferedFile;
        file->m_package = package;
        file->m_size = package->Size();
        return file;
    }
    static uLong ZCALLBACK ReadCb(voidpf, voidpf stream, void* buf, uLong size) {
        return static_cast<BufferedFile*>(stream)->Read(static_cast<char*>(buf), size);
    }
    static uLong ZCALLBACK WriteCb(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK TellCb(voidpf, voidpf stream) { return static_cast<BufferedFile*>(stream)->m_pos; }
    static long ZCALLBACK SeekCb(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        BufferedFile* file = static_cast<BufferedFile*>(stream);
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            file->m_pos = offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            file->m_pos += offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            file->m_pos = file->m_size + offset;
            break;
        default:
            return -1;
        }
        return 0;
    }
    // The package stays open: it is its owner's.
    static int ZCALLBACK CloseCb(voidpf, voidpf stream) {
        delete static_cast<BufferedFile*>(stream);
        return 0;
    }
    static int ZCALLBACK ErrorCb(voidpf, voidpf stream) { return static_cast<BufferedFile*>(stream)->m_error; }

    // One place read: what its buffer holds, and where a read that goes on
    // from its last one would start (after bytes read past the buffer too).
    struct Slot {
        std::vector<char> data;
        ZPOS64_T start = 0;
        uLong length = 0;
        ZPOS64_T next = 0;
        bool used = false;
        unsigned long long lastUse = 0;
        bool Holds(ZPOS64_T pos) const { return pos >= start && pos < start + length; }
    };

    // Reads at the logical position; at the end of the file fewer bytes come back.
    uLong ReadAt(char* out, uLong size) {
        DWORD got = 0;
        if (!m_package->ReadAt(m_pos, out, size, &got)) {
            m_error = -1;
            return 0;
        }
        return got;
    }
    // The slot that goes on where the position is, else the one used least
    // lately.
    Slot& SlotFor(bool* sequential) {
        for (Slot& slot : m_slots) {
            if (slot.used && slot.next == m_pos) {
                *sequential = true;
                return slot;
            }
        }
        *sequential = false;
        return m_slots[0].lastUse <= m_slots[1].lastUse ? m_slots[0] : m_slots[1];
    }

    uLong Read(char* out, uLong size) {
        uLong done = 0;
        while (done < size) {
            Slot* hit = nullptr;
            for (Slot& slot : m_slots)
                if (slot.Holds(m_pos)) hit = &slot;
            if (hit) {
                uLong offset = (uLong)(m_pos - hit->start);
                uLong n = hit->length - offset;
                if (n > size - done) n = size - done;
                memcpy(out + done, hit->data.data() + offset, n);
                m_pos += n;
                done += n;
                hit->lastUse = ++m_uses;
                continue;
            }
            bool sequential = false;
            Slot& slot = SlotFor(&sequential);
            slot.used = true;
            slot.lastUse = ++m_uses;
            if (size - done >= kSize) {
                uLong n = ReadAt(out + done, size - done);
                m_pos += n;
                done += n;
                slot.next = m_pos;
                break;
            }
            if (slot.data.empty()) slot.data.resize(kSize);
            slot.start = m_pos;
            slot.length = ReadAt(slot.data.data(), sequential ? kSize : kJumpSize);
            slot.next = m_pos + slot.length;
            if (slot.length == 0) break;
        }
        // minizip takes a header field cut short by the end of the file for
        // zero unless the file layer reports an error: a truncated end record
        // would otherwise open as a valid archive without entries.
        if (done < size) m_error = -1;
        return done;
    }

    const CPackageFile* m_package = nullptr;
    ZPOS64_T m_size = 0;
    ZPOS64_T m_pos = 0;
    int m_error = 0;
    Slot m_slots[2];
    unsigned long long m_uses = 0;
};

}  // namespace

void FillPackageFileFuncs(zlib_filefunc64_def* funcs) { BufferedFile::Fill(funcs); }

bool IsEmptyArchive(const CPackageFile& package) {
    unsigned char record[22];
    DWORD got = 0;
    if (!package.ReadAt(0, record, sizeof(record), &got) || got != sizeof(record)) return false;
    static const unsigned char kEmpty[20] = {'P', 'K', 5, 6};
    return memcmp(record, kEmpty, 20) == 0 &&
           package.Size() == 22 + (unsigned long long)zipheader::ReadLE16(&record[20]);
}

namespace {

// minizip looks back this far from the end for the end records.
constexpr unsigned long long kEndSearchBytes = 0xFFFF;

// The last position in the tail (read from tailStart) where the signature
// "PK" first second begins; 0 when none does (minizip takes one at the very
// start of the file for none as well).
unsigned long long LastSignature(const std::vector<unsigned char>& tail, unsigned long long tailStart,
                                 unsigned char first, unsigned char second) {
    for (size_t i = tail.size() >= 4 ? tail.size() - 4 + 1 : 0; i-- > 0;) {
        if (tail[i] == 'P' && tail[i + 1] == 'K' && tail[i + 2] == first && tail[i + 3] == second) return tailStart + i;
    }
    return 0;
}

bool ReadWhole(const CPackageFile& package, unsigned long long offset, unsigned char* out, DWORD size) {
    DWORD got = 0;
    return package.ReadAt(offset, out, size, &got) && got == size;
}

// The zip64 end record that a locator at `at` names, as minizip accepts it:
// on disk 0 of 1, with its signature. 0 when there is none.
unsigned long long Zip64EndRecord(const CPackageFile& package, unsigned long long at) {
    unsigned char locator[20];
    if (at == 0 || !ReadWhole(package, at, locator, sizeof(locator))) return 0;
    if (zipheader::ReadLE32(locator + 4) != 0 || zipheader::ReadLE32(locator + 16) != 1) return 0;
    const unsigned long long record = zipheader::ReadLE64(locator + 8);
    unsigned char signature[4];
    if (!ReadWhole(package, record, signature, sizeof(signature))) return 0;
    return (uint32_t)zipheader::ReadLE32(signature) == 0x06064B50 ? record : 0;
}

}  // namespace

bool LocateDirectory(const CPackageFile& package, unsigned long long* start) {
    const unsigned long long size = package.Size();
    const unsigned long long back = size < kEndSearchBytes ? size : kEndSearchBytes;
    if (back <= 4) return false;
    std::vector<unsigned char> tail((size_t)back);
    if (!ReadWhole(package, size - back, tail.data(), (DWORD)back)) return false;
    unsigned long long record = Zip64EndRecord(package, LastSignature(tail, size - back, 6, 7));
    unsigned long long directorySize = 0;
    if (record != 0) {
        unsigned char fields[56];
        if (!ReadWhole(package, record, fields, sizeof(fields))) return false;
        directorySize = zipheader::ReadLE64(fields + 40);
    } else {
        record = LastSignature(tail, size - back, 5, 6);
        unsigned char fields[22];
        if (record == 0 || !ReadWhole(package, record, fields, sizeof(fields))) return false;
        directorySize = (uint32_t)zipheader::ReadLE32(fields + 12);
    }
    if (directorySize > record) return false;
    *start = record - directorySize;
    return true;
}

}  // namespace zipfile
