/*
 * Decodes a non-interlaced PNG of 1 to 8 bits per sample into premultiplied 32-bit pixels, using
 * only zlib. Open walks every chunk once, checks each CRC, and reads the header, colour table and
 * transparency into the decoder, keeping only the offset of the first IDAT chunk. Decode then
 * inflates the IDAT run through IdatStream row by row, undoes each row's filter against the
 * previous row, and converts it with ConvertRow. The file's bytes are not copied, so they must
 * outlive Decode; a failed Open leaves m_pData null, and Decode then refuses.
 */
#include "PngDecoder.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace DuiLib {

namespace {

const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Chunk lengths and CRCs are stored most significant byte first.
DWORD ReadBig32(const BYTE* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

WORD ReadBig16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

bool IsType(const BYTE* pType, const char* pszName) { return memcmp(pType, pszName, 4) == 0; }

// Rounded to the nearest, as the imaging component premultiplies.
inline BYTE Premultiply(BYTE c, BYTE a) { return static_cast<BYTE>((c * a + 127) / 255); }

// Packs A, R, G, B from the high byte down; on little-endian Windows the bytes sit in memory as B,
// G, R, A. Opaque pixels skip the multiplication, and the rounding in Premultiply makes it exact
// for them. For example, c = 200 and a = 128 give (25600 + 127) / 255 = 100.
inline DWORD Pixel(BYTE r, BYTE g, BYTE b, BYTE a) {
    if (a != 255) {
        r = Premultiply(r, a);
        g = Premultiply(g, a);
        b = Premultiply(b, a);
    }
    return (static_cast<DWORD>(a) << 24) | (static_cast<DWORD>(r) << 16) | (static_cast<DWORD>(g) << 8) | b;
}

// Predicts from left (a), above (b) and upper left (c), choosing whichever is closest to a + b -
// c. Ties go to a, then to b. For example, a = 10, b = 20, c = 15 gives p = 15, with distances 5,
// 5 and 0, so c wins.
inline BYTE Paeth(BYTE a, BYTE b, BYTE c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes a row's filter in place; prior is the previous row, unfiltered
// (all zero above the first row).
bool Unfilter(BYTE filter, BYTE* row, const BYTE* prior, size_t n, size_t bpp) {
    // Filters 0 to 4 are the only ones defined; any other byte means a damaged row. The bytes left
    // of the first pixel count as zero, so loops start at bpp or test i >= bpp. Sums wrap modulo
    // 256 through the BYTE cast.
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<BYTE>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i) row[i] = static_cast<BYTE>(row[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            // The sum is taken in int, so 200 + 200 is not truncated before the halving.
            row[i] = static_cast<BYTE>(row[i] + ((left + prior[i]) >> 1));
        }
        return true;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            const BYTE left = i >= bpp ? row[i - bpp] : 0;
            const BYTE upLeft = i >= bpp ? prior[i - bpp] : 0;
            row[i] = static_cast<BYTE>(row[i] + Paeth(left, prior[i], upLeft));
        }
        return true;
    default:
        return false;
    }
}

// The compressed stream spread over the consecutive IDAT chunks.
class IdatStream {
public:
    // Starts at nFirst, the offset of the first IDAT chunk's length field. A failed inflateInit
    // leaves m_bReady false, so every Read asking for bytes fails.
    IdatStream(const BYTE* pData, size_t nSize, size_t nFirst) : m_pData(pData), m_nSize(nSize), m_nPos(nFirst) {
        memset(&m_zs, 0, sizeof(m_zs));
        m_bReady = inflateInit(&m_zs) == Z_OK;
    }
    ~IdatStream() {
        if (m_bReady) inflateEnd(&m_zs);
    }
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    // Fills exactly n bytes; false when the stream ends short or is damaged.
    bool Read(BYTE* pOut, size_t n) {
        // Once the stream has ended, only a request for zero bytes can still succeed.
        if (!m_bReady || m_bEnded) return n == 0;
        m_zs.next_out = pOut;
        m_zs.avail_out = static_cast<uInt>(n);
        while (m_zs.avail_out > 0) {
            // The input is refilled only when the current chunk is used up, so one row may span
            // several chunks.
            if (m_zs.avail_in == 0 && !NextChunk()) return false;
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                m_bEnded = true;
                // If the stream ends before n bytes are written, the picture is short.
                return m_zs.avail_out == 0;
            }
            if (rc != Z_OK) return false;
        }
        return true;
    }

    // True when the stream ends here, with nothing more in it.
    bool AtEnd() {
        // Inflates into a single spare byte. If any byte comes out, there is pixel data beyond the
        // last row.
        BYTE extra = 0;
        while (!m_bEnded) {
            if (!m_bReady) return false;
            m_zs.next_out = &extra;
            m_zs.avail_out = 1;
            if (m_zs.avail_in == 0 && !NextChunk()) return false;
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            if (m_zs.avail_out == 0) return false;  // more pixel data than the picture holds
            if (rc == Z_STREAM_END)
                m_bEnded = true;
            else if (rc != Z_OK)
                return false;
        }
        return true;
    }

private:
    // Moves on to the next IDAT chunk; false after the last one.
    bool NextChunk() {
        // Stops at the first chunk that is not IDAT. Open has already checked the length and CRC
        // of each chunk. Empty IDAT chunks are skipped, because giving inflate no input would
        // stall it.
        while (m_nPos + 12 <= m_nSize && IsType(m_pData + m_nPos + 4, "IDAT")) {
            const DWORD nLength = ReadBig32(m_pData + m_nPos);
            m_zs.next_in = const_cast<BYTE*>(m_pData + m_nPos + 8);
            m_zs.avail_in = nLength;
            m_nPos += 12 + static_cast<size_t>(nLength);
            if (nLength > 0) return true;
        }
        return false;
    }

    const BYTE* m_pData;
    size_t m_nSize;
    size_t m_nPos;
    z_stream m_zs;
    bool m_bReady = false;
    bool m_bEnded = false;
};

}  // namespace

// What the walk over the chunks has seen so far.
struct CPngDecoder::ChunkWalk {
    // Per-entry alpha from tRNS. Entries it does not cover stay 255, so they are opaque.
    BYTE alpha[256];
    UINT nAlpha = 0;
    // bIdatEnded becomes true at the first non-IDAT chunk after an IDAT, so a later IDAT is
    // refused.
    bool bHeader = false, bIdat = false, bIdatEnded = false, bEnd = false;
    ChunkWalk() { memset(alpha, 255, sizeof(alpha)); }
};

bool CPngDecoder::Open(const BYTE* pData, size_t nSize) {
    *this = CPngDecoder();
    if (pData == nullptr || nSize < sizeof(kSignature) || memcmp(pData, kSignature, sizeof(kSignature)) != 0)
        return false;
    ChunkWalk walk;
    size_t pos = sizeof(kSignature);
    while (!walk.bEnd) {
        // pos never passes nSize, so the subtraction cannot wrap. Twelve bytes cover the length,
        // type and CRC of an empty chunk.
        if (nSize - pos < 12) return false;
        const DWORD nLength = ReadBig32(pData + pos);
        if (nLength > nSize - pos - 12) return false;
        const BYTE* pType = pData + pos + 4;
        // The CRC covers the type and the data (nLength + 4 bytes) but not the length field.
        if (crc32(crc32(0, nullptr, 0), pType, nLength + 4) != ReadBig32(pType + 4 + nLength)) return false;
        if (!ReadChunk(pType, nLength, pos, walk)) return false;
        pos += 12 + static_cast<size_t>(nLength);
    }
    // A colour-table picture without a PLTE chunk has nothing to index.
    if (!walk.bIdat || (m_nColourType == 3 && m_nPalette == 0)) return false;
    // Done after the walk, because tRNS follows PLTE. This turns the 0x00RRGGBB entries into
    // premultiplied pixels.
    for (UINT i = 0; i < m_nPalette; ++i) {
        const DWORD c = m_palette[i];
        m_palette[i] =
            Pixel(static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c), walk.alpha[i]);
    }
    m_pData = pData;
    m_nSize = nSize;
    return true;
}

// One chunk of type pType (its data follows the type) at pos; false when the
// picture is refused.
bool CPngDecoder::ReadChunk(const BYTE* pType, DWORD nLength, size_t pos, ChunkWalk& walk) {
    const BYTE* p = pType + 4;
    // The first chunk must be IHDR.
    if (!walk.bHeader) {
        if (!IsType(pType, "IHDR") || !ReadHeader(p, nLength)) return false;
        walk.bHeader = true;
        return true;
    }
    if (IsType(pType, "IDAT")) {
        if (walk.bIdatEnded) return false;  // the compressed data comes in one run of chunks
        if (!walk.bIdat) m_nFirstIdat = pos;
        walk.bIdat = true;
        return true;
    }
    // Any non-IDAT chunk after the IDAT run closes it.
    walk.bIdatEnded = walk.bIdat;
    if (IsType(pType, "IEND")) {
        walk.bEnd = true;
        return true;
    }
    // The colour table and its transparency must come before the pixel data.
    if (IsType(pType, "PLTE")) return !walk.bIdat && ReadPalette(p, nLength);
    if (IsType(pType, "tRNS")) return !walk.bIdat && ReadTransparency(p, nLength, walk);
    if (IsType(pType, "gAMA") || IsType(pType, "cHRM") || IsType(pType, "iCCP") || IsType(pType, "sBIT") ||
        IsType(pType, "IHDR"))
        return false;               // could change the values the imaging component gives
    // Bit 5 of the first type byte (a lower-case letter) marks an ancillary chunk, which is
    // skipped.
    return (pType[0] & 0x20) != 0;  // a critical chunk this decoder does not know is refused
}

bool CPngDecoder::ReadPalette(const BYTE* p, DWORD nLength) {
    // A second PLTE is refused, and so is a table of more than 256 entries or one whose length is
    // not a whole number of RGB triples.
    if (m_nPalette != 0 || nLength == 0 || nLength % 3 != 0 || nLength / 3 > 256) return false;
    m_nPalette = nLength / 3;
    for (UINT i = 0; i < m_nPalette; ++i)
        m_palette[i] = (static_cast<DWORD>(p[3 * i]) << 16) | (static_cast<DWORD>(p[3 * i + 1]) << 8) | p[3 * i + 2];
    return true;
}

bool CPngDecoder::ReadTransparency(const BYTE* p, DWORD nLength, ChunkWalk& walk) {
    // A second tRNS is refused.
    if (m_bKey || walk.nAlpha != 0) return false;
    if (m_nColourType == 3) {
        // A table picture may give alpha for fewer entries than it has, but never for more.
        if (m_nPalette == 0 || nLength > m_nPalette) return false;
        memcpy(walk.alpha, p, nLength);
        walk.nAlpha = nLength;
    } else if (m_nColourType == 0 && nLength == 2) {
        m_key[0] = ReadBig16(p);
        m_bKey = true;
    } else if (m_nColourType == 2 && nLength == 6) {
        for (int i = 0; i < 3; ++i) m_key[i] = ReadBig16(p + 2 * i);
        m_bKey = true;
    } else {
        return false;
    }
    return true;
}

bool CPngDecoder::ReadHeader(const BYTE* p, DWORD nLength) {
    if (nLength != 13) return false;
    m_nWidth = ReadBig32(p);
    m_nHeight = ReadBig32(p + 4);
    m_nDepth = p[8];
    m_nColourType = p[9];
    // kMaxSide bounds each side, so Width() * 4 rows and the bit counts in Decode stay small.
    if (m_nWidth == 0 || m_nHeight == 0 || m_nWidth > kMaxSide || m_nHeight > kMaxSide) return false;
    if (p[10] != 0 || p[11] != 0 || p[12] != 0) return false;  // compression, filter method, interlacing
    // Only grey and colour-table pictures may pack several samples into a byte.
    const bool bLowDepth = m_nDepth == 1 || m_nDepth == 2 || m_nDepth == 4;
    switch (m_nColourType) {
    case 0:
        m_nChannels = 1;
        return m_nDepth == 8 || bLowDepth;
    case 2:
        m_nChannels = 3;
        return m_nDepth == 8;
    case 3:
        m_nChannels = 1;
        return m_nDepth == 8 || bLowDepth;
    case 4:
        m_nChannels = 2;
        return m_nDepth == 8;
    case 6:
        m_nChannels = 4;
        return m_nDepth == 8;
    default:
        return false;
    }
}

bool CPngDecoder::ConvertRow(const BYTE* s, BYTE* pOut) const {
    // Each output row holds m_nWidth DWORDs.
    DWORD* d = reinterpret_cast<DWORD*>(pOut);
    const UINT w = m_nWidth;
    switch (m_nColourType) {
    case 6:
        for (UINT x = 0; x < w; ++x, s += 4) d[x] = Pixel(s[0], s[1], s[2], s[3]);
        break;
    case 4:
        for (UINT x = 0; x < w; ++x, s += 2) d[x] = Pixel(s[0], s[0], s[0], s[1]);
        break;
    case 2:
        for (UINT x = 0; x < w; ++x, s += 3) {
            // The key is a 16-bit value from tRNS, so at 8 bits a key above 255 never matches.
            const bool bClear = m_bKey && s[0] == m_key[0] && s[1] == m_key[1] && s[2] == m_key[2];
            d[x] = Pixel(s[0], s[1], s[2], bClear ? 0 : 255);
        }
        break;
    default: {  // grey or colour table, 1 to 8 bits a sample, first sample in the high bits
        const UINT nDepth = m_nDepth;
        // For example, with depth 2 and x = 3: bit = 6, byte 0, shift = 8 - 2 - 6 = 0, mask 3.
        const UINT nMax = (1u << nDepth) - 1;
        for (UINT x = 0; x < w; ++x) {
            const size_t bit = static_cast<size_t>(x) * nDepth;
            const UINT v = (s[bit / 8] >> (8 - nDepth - bit % 8)) & nMax;
            if (m_nColourType == 3) {
                if (v >= m_nPalette) return false;  // an index past the table: a damaged file
                d[x] = m_palette[v];
            } else {
                // Scales the sample to 0..255. For example, at depth 2, v = 1 becomes 1 * 255 / 3
                // = 85.
                const BYTE g = static_cast<BYTE>(v * 255 / nMax);
                d[x] = Pixel(g, g, g, m_bKey && v == m_key[0] ? 0 : 255);
            }
        }
        break;
    }
    }
    return true;
}

bool CPngDecoder::Decode(BYTE* pOut) const {
    if (m_pData == nullptr || pOut == nullptr) return false;
    // For example, width 3 RGB gives 72 bits, a stride of 9 bytes and bpp 3. Width 5 at 1 bit
    // gives 5 bits, a stride of 1 byte and bpp 1, because below 8 bits the filters step by one
    // byte.
    const size_t nBits = static_cast<size_t>(m_nWidth) * m_nChannels * m_nDepth;
    const size_t nStride = (nBits + 7) / 8;
    const size_t nBpp = nBits / m_nWidth >= 8 ? nBits / m_nWidth / 8 : 1;
    // Two rows, each with its leading filter byte. The zeroed second row serves as the row above
    // the first one.
    std::vector<BYTE> rows(2 * (nStride + 1), 0);
    BYTE* pCur = rows.data();
    BYTE* pPrior = pCur + nStride + 1;
    IdatStream stream(m_pData, m_nSize, m_nFirstIdat);
    for (UINT y = 0; y < m_nHeight; ++y) {
        if (!stream.Read(pCur, nStride + 1)) return false;
        // pCur[0] is the row's filter type; the samples follow it.
        if (!Unfilter(pCur[0], pCur + 1, pPrior + 1, nStride, nBpp)) return false;
        // pOut must hold Height() * Width() * 4 bytes. Rows already written stay there when a
        // later row fails.
        if (!ConvertRow(pCur + 1, pOut + static_cast<size_t>(y) * m_nWidth * 4)) return false;
        // The row just unfiltered becomes the prior row for the next one.
        BYTE* pSwap = pCur;
        pCur = pPrior;
        pPrior = pSwap;
    }
    // Extra compressed data after the last row rejects the picture.
    return stream.AtEnd();
}

}  // namespace DuiLib
