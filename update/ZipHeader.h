// Decoding of the fields of a zip entry's headers into what the extraction
// gives a file: attributes, times, and the check of the traditional PKWARE
// encryption header. Pure functions over the header values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zipheader {

// Windows attribute bits from version-made-by and the external attributes.
DWORD AttributesOf(unsigned long versionMadeBy, unsigned long externalAttributes);

FILETIME UnixTimeToFileTime(int32_t t);
// MS-DOS date << 16 | time (local) to a UTC FILETIME; zero when the fields are impossible.
FILETIME DosTimeToFileTime(unsigned long dosDate);

// The first "UT" block of a local extra field overrides the times its flags name.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& extra, FILETIME* write, FILETIME* access,
                            FILETIME* creation);

unsigned ReadLE16(const unsigned char* p);
int32_t ReadLE32(const unsigned char* p);
uint64_t ReadLE64(const unsigned char* p);

// The size of a local header before its name.
constexpr size_t kLocalHeaderBytes = 30;

// What a central directory entry says that its local header repeats.
struct CentralFields {
    unsigned flags = 0;
    unsigned method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    size_t nameLength = 0;       // as stored
    const char* name = nullptr;  // its first nameBytes bytes
    size_t nameBytes = 0;
};

// Whether a local header (its fixed part and then at least the central
// entry's nameBytes bytes of name; localExtra its extra field) tells what
// its central entry tells: the signature, the method, the encryption bits,
// the name byte for byte (whatever bit 11 says, both headers hold the same
// bytes), and, unless a data descriptor follows the data (bit 3 of the local
// header: its CRC and sizes may then be zero), the CRC and both sizes, those
// of 0xFFFFFFFF taken from the zip64 field when the local header has one.
// Other fields differ between tools (versions, times, bits 3 and 11 in the
// central entry) and are not compared.
bool LocalHeaderAgrees(const unsigned char* header, size_t headerLength, const std::vector<unsigned char>& localExtra,
                       const CentralFields& central);

// Traditional PKWARE decryption keys, only to test the header's check byte:
// minizip decrypts but never compares it.
class PkwareKeys {
public:
    explicit PkwareKeys(const std::string& password);
    unsigned char Decode(unsigned char c);

private:
    void Update(unsigned char c);
    uint32_t m_k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

}  // namespace zipheader
