// The skins' pictures are small PNG files of 8 bits per sample. Decoding
// them here, with the zlib the library already carries, spares the first
// window of every program the start of COM and of the imaging component.
// Anything this decoder does not take on (interlaced or 16-bit pictures,
// colour-space chunks that could change the pixel values, unknown critical
// chunks, damaged files) is refused whole and left to WIC.
#pragma once

#include <windows.h>

#include <cstddef>

namespace DuiLib {

class CPngDecoder {
public:
    // Largest width and height taken, as for every picture of the library.
    static const UINT kMaxSide = 8192;

    // Reads the chunk list; false when the file is not one this decoder
    // takes. The data must stay valid until Decode has returned.
    bool Open(const BYTE* pData, size_t nSize);
    UINT Width() const { return m_nWidth; }
    UINT Height() const { return m_nHeight; }
    // Writes Height() rows of Width() premultiplied BGRA pixels, top row
    // first, Width() * 4 bytes apart. False (the buffer then holds partial
    // rows) when the compressed data is damaged or of the wrong length.
    bool Decode(BYTE* pOut) const;

private:
    struct ChunkWalk;
    bool ReadChunk(const BYTE* pType, DWORD nLength, size_t pos, ChunkWalk& walk);
    bool ReadHeader(const BYTE* p, DWORD nLength);
    bool ReadPalette(const BYTE* p, DWORD nLength);
    bool ReadTransparency(const BYTE* p, DWORD nLength, ChunkWalk& walk);
    bool ConvertRow(const BYTE* pRow, BYTE* pOut) const;

    const BYTE* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nFirstIdat = 0;  // offset of the first IDAT chunk
    UINT m_nWidth = 0;
    UINT m_nHeight = 0;
    BYTE m_nDepth = 0;
    BYTE m_nColourType = 0;
    UINT m_nChannels = 0;
    // Colour table as premultiplied BGRA, with tRNS's alpha applied.
    DWORD m_palette[256] = {};
    UINT m_nPalette = 0;
    // tRNS of grey and true-colour pictures: the one transparent sample value.
    bool m_bKey = false;
    WORD m_key[3] = {};
};

}  // namespace DuiLib
