/*
 * Decodes zip header fields into what Windows needs for an extracted file, and checks a local
 * header against its central entry. Everything rests on the little-endian readers.
 * LocalHeaderAgrees reads the fixed 30-byte local header by offset, and for sizes stored as
 * 0xFFFFFFFF it reads the local zip64 field through LocalZip64Sizes. Times start from the DOS
 * stamp, and an extended timestamp block may override them. PkwareKeys feeds the password through
 * its key update, then Decode must see the header bytes in stream order, because each plain byte
 * changes the keys.
 */
#include "ZipHeader.h"

#include <zlib.h>

#include <cstring>

namespace zipheader {

FILETIME UnixTimeToFileTime(int32_t t) {
    // Seconds become 100-ns ticks in signed 64-bit arithmetic, so negative times stay exact: t = 0
    // gives 116444736000000000, and t = 1 adds 10000000.
    ULONGLONG value = (ULONGLONG)((LONGLONG)t * 10000000LL + 116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)value;
    ft.dwHighDateTime = (DWORD)(value >> 32);
    return ft;
}

FILETIME DosTimeToFileTime(unsigned long dosDate) {
    WORD date = (WORD)(dosDate >> 16), time = (WORD)dosDate;
    SYSTEMTIME st = {};
    st.wYear = (WORD)((date >> 9) + 1980);
    st.wMonth = (WORD)((date >> 5) & 15);
    st.wDay = (WORD)(date & 31);
    st.wHour = (WORD)(time >> 11);
    st.wMinute = (WORD)((time >> 5) & 63);
    // The field counts two-second units, so 29 becomes 58 seconds.
    st.wSecond = (WORD)((time & 31) * 2);
    FILETIME local = {}, utc = {};
    // A month or day of 0 makes SystemTimeToFileTime fail, and the result is then all zero; the
    // stamp is taken as local time.
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return FILETIME{};
    return utc;
}

unsigned ReadLE16(const unsigned char* p) { return p[0] | (p[1] << 8); }
int32_t ReadLE32(const unsigned char* p) {
    // Each byte is widened to unsigned before shifting, so byte 3 never shifts into a signed int's
    // sign bit.
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
uint64_t ReadLE64(const unsigned char* p) {
    // The low half goes through uint32_t so a negative int32_t does not sign-extend into the high
    // half.
    return (uint32_t)ReadLE32(p) | ((uint64_t)(uint32_t)ReadLE32(p + 4) << 32);
}

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kInZip64 = 0xFFFFFFFF;
constexpr unsigned kEncryptionBits = 0x0001 | 0x0040;  // traditional, strong
constexpr unsigned kDataDescriptorBit = 0x0008;

// The sizes of the first zip64 field of a local extra field: the
// uncompressed size when its 32-bit field is 0xFFFFFFFF, then the compressed
// size when its field is. False when there is no such field or it is short.
bool LocalZip64Sizes(const std::vector<unsigned char>& extra, bool uncompressed, bool compressed,
                     uint64_t* uncompressedSize, uint64_t* compressedSize) {
    // Blocks are (id, size, body); a size that runs past the end pushes off beyond the vector and
    // ends the loop.
    for (size_t off = 0; off + 4 <= extra.size();) {
        const unsigned id = ReadLE16(&extra[off]), size = ReadLE16(&extra[off + 2]);
        const size_t body = off + 4;
        if (id != 0x0001) {
            off = body + size;
            continue;
        }
        // The field holds only the overflowed sizes, uncompressed first: when only the compressed
        // size is flagged, need is 8 and it is read at body.
        const size_t need = (uncompressed ? 8 : 0) + (compressed ? 8 : 0);
        if (size < need || body + need > extra.size()) return false;
        size_t at = body;
        if (uncompressed) {
            *uncompressedSize = ReadLE64(&extra[at]);
            at += 8;
        }
        if (compressed) *compressedSize = ReadLE64(&extra[at]);
        return true;
    }
    return false;
}

}  // namespace

bool LocalHeaderAgrees(const unsigned char* header, size_t headerLength, const std::vector<unsigned char>& localExtra,
                       const CentralFields& central) {
    // This guarantees that the name bytes compared below are inside the buffer.
    if (headerLength < kLocalHeaderBytes + central.nameBytes) return false;
    if ((uint32_t)ReadLE32(header) != kLocalSignature) return false;
    const unsigned flags = ReadLE16(header + 6);
    // The XOR keeps the bits where the two flags differ, so only a mismatch in the encryption bits
    // fails.
    if (((flags ^ central.flags) & kEncryptionBits) != 0) return false;
    if (ReadLE16(header + 8) != central.method) return false;
    if (ReadLE16(header + 26) != central.nameLength) return false;
    if (central.nameBytes != 0 && memcmp(header + kLocalHeaderBytes, central.name, central.nameBytes) != 0)
        return false;
    // With a data descriptor the local CRC and sizes may be zero, so the comparison ends after the
    // name.
    if (flags & kDataDescriptorBit) return true;
    if ((uint32_t)ReadLE32(header + 14) != central.crc) return false;
    uint64_t compressed = (uint32_t)ReadLE32(header + 18), uncompressed = (uint32_t)ReadLE32(header + 22);
    const bool compressedIn64 = compressed == kInZip64, uncompressedIn64 = uncompressed == kInZip64;
    // A local header without the zip64 field that its 0xFFFFFFFF promises
    // says nothing of that size: minizip, which reads the central one, is as
    // lenient.
    bool compressedSaid = true, uncompressedSaid = true;
    if ((compressedIn64 || uncompressedIn64) &&
        !LocalZip64Sizes(localExtra, uncompressedIn64, compressedIn64, &uncompressed, &compressed)) {
        compressedSaid = !compressedIn64;
        uncompressedSaid = !uncompressedIn64;
    }
    return (!compressedSaid || compressed == central.compressedSize) &&
           (!uncompressedSaid || uncompressed == central.uncompressedSize);
}

void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, FILETIME* write, FILETIME* access,
                            FILETIME* creation) {
    size_t len = extra.size();
    if (len <= 4) return;
    // The strict < needs one byte past the block head: the flags byte read below.
    for (size_t off = 0; off + 4 < len;) {
        unsigned size = ReadLE16(&extra[off + 2]);
        if (extra[off] != 'U' || extra[off + 1] != 'T') {
            off += 4 + size;
            continue;
        }
        size_t end = off + 4 + size;
        // A block that claims more than remains is clipped, and a time that would cross the clip
        // stops the reading.
        if (end > len) end = len;
        size_t pos = off + 4;
        if (pos >= end) return;
        unsigned char flags = extra[pos++];
        FILETIME* targets[3] = {write, access, creation};
        // Bits 0, 1 and 2 pick write, access and creation, each 4 bytes in that order: flags 0x05
        // reads write at pos and creation at pos + 4.
        for (int bit = 0; bit < 3; ++bit) {
            if (!(flags & (1 << bit))) continue;
            if (pos + 4 > end) return;
            *targets[bit] = UnixTimeToFileTime(ReadLE32(&extra[pos]));
            pos += 4;
        }
        return;
    }
}

DWORD AttributesOf(unsigned long versionMadeBy, unsigned long ext) {
    unsigned host = (unsigned)(versionMadeBy >> 8) & 0xFF;
    bool folder, readOnly, hidden = false, system = false, archive = true;
    // These hosts keep DOS bits in the low byte; the others are read from the upper bits, where a
    // clear bit 23 means read-only and archive stays set.
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        readOnly = (ext & 0x01) != 0;
        hidden = (ext & 0x02) != 0;
        system = (ext & 0x04) != 0;
        folder = (ext & 0x10) != 0;
        archive = (ext & 0x20) != 0;
    } else {
        folder = (ext & 0x40000000UL) != 0;
        readOnly = (ext & 0x00800000UL) == 0;
    }
    DWORD attributes = 0;
    if (folder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (archive) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (hidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (readOnly) attributes |= FILE_ATTRIBUTE_READONLY;
    if (system) attributes |= FILE_ATTRIBUTE_SYSTEM;
    return attributes;
}

PkwareKeys::PkwareKeys(const std::string& password) {
    for (unsigned char c : password) Update(c);
}

unsigned char PkwareKeys::Decode(unsigned char c) {
    // The key-stream byte comes only from the low 16 bits of the third key.
    unsigned temp = (m_k[2] & 0xFFFF) | 2;
    unsigned char plain = c ^ (unsigned char)(((temp * (temp ^ 1)) >> 8) & 0xFF);
    // The keys advance on the plain byte, so each later byte depends on all earlier ones.
    Update(plain);
    return plain;
}

void PkwareKeys::Update(unsigned char c) {
    const z_crc_t* table = get_crc_table();
    // One CRC-32 step over zlib's table.
    auto crc = [table](uint32_t value, unsigned char b) { return (uint32_t)table[(value ^ b) & 0xFF] ^ (value >> 8); };
    m_k[0] = crc(m_k[0], c);
    m_k[1] = (m_k[1] + (m_k[0] & 0xFF)) * 134775813u + 1;
    m_k[2] = crc(m_k[2], (unsigned char)(m_k[1] >> 24));
}

}  // namespace zipheader
