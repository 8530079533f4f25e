// The library decodes the skins' PNG pictures itself and leaves every other
// picture to WIC. Each picture here is made by a small encoder in this file;
// WIC (the component that decoded every picture before) is the reference:
// what the library's decoder gives must be exactly what WIC gives, and what
// it refuses must still come out of CRenderEngine as WIC gives it.
#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "PngDecoder.h"
#include "UIRender.h"

using DuiLib::CPngDecoder;
using DuiLib::CRenderEngine;
using DuiLib::TImageInfo;

namespace {

typedef std::vector<BYTE> Bytes;

void PutBig32(Bytes& out, DWORD v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(v >> shift));
}

void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBig32(out, static_cast<DWORD>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
}

enum class Damage { None, IdatCrc, Truncated, RowMissing, RowExtra, IndexPastTable, FilterFive, NoEnd, Huge };

struct PngCase {
    const char* name;
    BYTE colourType;
    BYTE depth;
    bool tRNS;
    const char* extraChunk;  // an ancillary chunk put before the data, or nullptr
    int idatChunks;          // the compressed data spread over this many chunks
    bool interlaced;
    Damage damage;
    bool own;  // the library's decoder takes it (and, undamaged, decodes it)
};

int Channels(BYTE colourType) {
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

BYTE Predict(BYTE filter, BYTE left, BYTE up, BYTE upLeft) {
    switch (filter) {
    case 1:
        return left;
    case 2:
        return up;
    case 3:
        return static_cast<BYTE>((left + up) / 2);
    case 4: {
        const int p = left + up - upLeft;
        const int pa = abs(p - left), pb = abs(p - up), pc = abs(p - upLeft);
        return pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
    }
    default:
        return 0;
    }
}

// Filtered rows of a w x h picture whose packed rows are in raw; each row
// gets the next of the five filters.
Bytes FilterRows(const std::vector<Bytes>& raw, size_t bpp, int& nextFilter) {
    Bytes out;
    Bytes prior(raw.empty() ? 0 : raw[0].size(), 0);
    for (const Bytes& row : raw) {
        const BYTE f = static_cast<BYTE>(nextFilter++ % 5);
        out.push_back(f);
        for (size_t i = 0; i < row.size(); ++i) {
            const BYTE left = i >= bpp ? row[i - bpp] : 0;
            const BYTE upLeft = i >= bpp ? prior[i - bpp] : 0;
            out.push_back(static_cast<BYTE>(row[i] - Predict(f, left, prior[i], upLeft)));
        }
        prior = row;
    }
    return out;
}

// One picture of the case: 13 x 7 pixels of a fixed pseudo-random pattern.
Bytes MakePng(const PngCase& c) {
    const UINT w = c.damage == Damage::Huge ? 9000 : 13, h = 7;
    const int channels = Channels(c.colourType);
    const UINT sampleMax = c.depth >= 8 ? 255 : (1u << c.depth) - 1;
    const UINT paletteSize = 5;
    // Samples of every pixel, one value per channel (16-bit samples: both bytes).
    std::vector<std::vector<UINT>> px(static_cast<size_t>(w) * h);
    DWORD seed = 12345;
    for (auto& p : px) {
        for (int ch = 0; ch < channels; ++ch) {
            seed = seed * 1103515245u + 12345u;
            UINT v = (seed >> 16) & 0xffff;
            if (c.colourType == 3)
                v %= paletteSize;
            else if (c.depth == 16)
                v &= 0xffff;
            else
                v %= sampleMax + 1;
            p.push_back(v);
        }
    }
    if (c.damage == Damage::IndexPastTable) px[20][0] = paletteSize + 2;
    // Some pixels take the transparent key value.
    px[9] = px[0];
    px[30] = px[0];
    // Packs the pixels of row y whose columns are x0, x0 + dx, ...
    const auto packRow = [&](UINT y, UINT x0, UINT dx) {
        Bytes row;
        UINT bits = 0, acc = 0;
        for (UINT x = x0; x < w; x += dx) {
            for (UINT v : px[static_cast<size_t>(y) * w + x]) {
                if (c.depth == 16) {
                    row.push_back(static_cast<BYTE>(v >> 8));
                    row.push_back(static_cast<BYTE>(v));
                } else if (c.depth == 8) {
                    row.push_back(static_cast<BYTE>(v));
                } else {
                    acc = (acc << c.depth) | v;
                    bits += c.depth;
                    if (bits == 8) {
                        row.push_back(static_cast<BYTE>(acc));
                        acc = bits = 0;
                    }
                }
            }
        }
        if (bits > 0) row.push_back(static_cast<BYTE>(acc << (8 - bits)));
        return row;
    };
    const size_t bpp = std::max<size_t>(1, channels * c.depth / 8);
    int nextFilter = 0;
    Bytes filtered;
    if (c.interlaced) {
        static const UINT passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : passes) {
            std::vector<Bytes> rows;
            if (p[0] >= w) continue;
            for (UINT y = p[1]; y < h; y += p[3]) rows.push_back(packRow(y, p[0], p[2]));
            const Bytes f = FilterRows(rows, bpp, nextFilter);
            filtered.insert(filtered.end(), f.begin(), f.end());
        }
    } else {
        std::vector<Bytes> rows;
        for (UINT y = 0; y < h; ++y) rows.push_back(packRow(y, 0, 1));
        if (c.damage == Damage::RowMissing) rows.pop_back();
        if (c.damage == Damage::RowExtra) rows.push_back(rows.back());
        filtered = FilterRows(rows, bpp, nextFilter);
        if (c.damage == Damage::FilterFive) filtered[0] = 5;
    }
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, filtered.data(), static_cast<uLong>(filtered.size()), 9);
    packed.resize(packedSize);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    PutBig32(ihdr, w);
    PutBig32(ihdr, h);
    ihdr.insert(ihdr.end(), {c.depth, c.colourType, 0, 0, static_cast<BYTE>(c.interlaced ? 1 : 0)});
    PutChunk(png, "IHDR", ihdr);
    if (c.extraChunk != nullptr) {
        const std::string type = c.extraChunk;
        Bytes data;
        if (type == "gAMA")
            PutBig32(data, 100000);  // gamma 1.0: values change under gamma correction
        else if (type == "sRGB")
            data = {0};
        else if (type == "bKGD")
            data = c.colourType == 3 ? Bytes{1} : Bytes(c.colourType == 2 || c.colourType == 6 ? 6 : 2, 0);
        else
            data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};  // tEXt
        PutChunk(png, c.extraChunk, data);
    }
    if (c.colourType == 3) {
        Bytes plte;
        for (UINT i = 0; i < paletteSize; ++i) plte.insert(plte.end(), {BYTE(40 * i), BYTE(255 - 30 * i), BYTE(7 * i)});
        PutChunk(png, "PLTE", plte);
    }
    if (c.tRNS) {
        Bytes trns;
        if (c.colourType == 3) {
            trns = {0, 128, 255, 77};  // the last entry left out: opaque
        } else {
            for (int ch = 0; ch < channels; ++ch) {
                trns.push_back(static_cast<BYTE>(px[0][ch] >> 8));
                trns.push_back(static_cast<BYTE>(px[0][ch]));
            }
        }
        PutChunk(png, "tRNS", trns);
    }
    // The compressed data over several chunks, an empty one among them.
    const size_t parts = static_cast<size_t>(c.idatChunks);
    for (size_t i = 0; i < parts; ++i) {
        const size_t from = packed.size() * i / parts, to = packed.size() * (i + 1) / parts;
        PutChunk(png, "IDAT", Bytes(packed.begin() + from, packed.begin() + to));
        if (i == 0 && parts > 1) PutChunk(png, "IDAT", Bytes());
    }
    if (c.damage != Damage::NoEnd) PutChunk(png, "IEND", Bytes());
    if (c.damage == Damage::IdatCrc) {
        for (size_t i = 8; i + 8 < png.size();
             i += 12 + (png[i] << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3]))
            if (memcmp(&png[i + 4], "IDAT", 4) == 0) {
                png[i + 8] ^= 0x40;
                break;
            }
    }
    if (c.damage == Damage::Truncated) png.resize(png.size() - 20);
    return png;
}

const GUID kClsidWicFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
const GUID kPbgra = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

// WIC's premultiplied BGRA pixels of a picture; false when WIC refuses it.
bool DecodeWithWic(const Bytes& png, UINT& w, UINT& h, Bytes& pixels) {
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(kClsidWicFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(&factory))))
        return false;
    bool ok = false;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* conv = nullptr;
    if (SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&conv)) &&
        SUCCEEDED(conv->Initialize(frame, kPbgra, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(conv->GetSize(&w, &h))) {
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        ok = SUCCEEDED(conv->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()));
    }
    for (IUnknown* p : {static_cast<IUnknown*>(conv), static_cast<IUnknown*>(frame), static_cast<IUnknown*>(decoder),
                        static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)}) {
        if (p != nullptr) p->Release();
    }
    return ok;
}

// The first window of a program decodes its skin without starting COM on
// its thread. A plain test, so it runs before the picture cases, whose
// reference and left-over files start WIC in this process.
DWORD WINAPI LoadOnFreshThread(LPVOID pResult) {
    const PngCase c = {"Rgba8", 6, 8, false, nullptr, 1, false, Damage::None, true};
    const Bytes png = MakePng(c);
    TImageInfo* image = CRenderEngine::LoadImageFromMemory(png.data(), static_cast<DWORD>(png.size()));
    HRESULT& hr = *static_cast<HRESULT*>(pResult);
    hr = E_FAIL;
    if (image == nullptr) return 1;
    CRenderEngine::FreeImage(image);
    // A thread where COM was started as an apartment refuses the other model.
    hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

TEST(PngDecoderComTest, ASkinPictureLoadsWithoutStartingCom) {
    HRESULT hr = E_FAIL;
    HANDLE thread = CreateThread(nullptr, 0, LoadOnFreshThread, &hr, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
    CloseHandle(thread);
    EXPECT_EQ(S_OK, hr);
}

class PngDecoderTest : public ::testing::TestWithParam<PngCase> {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }
};

std::string CaseName(const ::testing::TestParamInfo<PngCase>& info) { return info.param.name; }

TEST_P(PngDecoderTest, GivesWhatWicGivesAndTakesOnlyWhatItShould) {
    const PngCase& c = GetParam();
    const Bytes png = MakePng(c);

    UINT ww = 0, wh = 0;
    Bytes wic;
    const bool wicOk = DecodeWithWic(png, ww, wh, wic);
    if (c.damage == Damage::None) {
        ASSERT_TRUE(wicOk) << "the reference refuses a sound picture";
    }

    CPngDecoder own;
    const bool opened = own.Open(png.data(), png.size());
    Bytes mine(opened ? static_cast<size_t>(own.Width()) * own.Height() * 4 : 0);
    const bool decoded = opened && own.Decode(mine.data());
    EXPECT_EQ(c.own && c.damage == Damage::None, decoded) << "opened " << opened;
    if (decoded) {
        ASSERT_EQ(ww, own.Width());
        ASSERT_EQ(wh, own.Height());
        for (size_t i = 0; i < wic.size(); i += 4)
            ASSERT_EQ(0, memcmp(&wic[i], &mine[i], 4))
                << "pixel " << i / 4 << ": wic " << std::hex << *reinterpret_cast<const DWORD*>(&wic[i]) << ", own "
                << *reinterpret_cast<const DWORD*>(&mine[i]);
    }

    // What the programs call: the same pixels, whichever decoder took the
    // file; nothing wider or higher than the library's limit.
    TImageInfo* image = CRenderEngine::LoadImageFromMemory(png.data(), static_cast<DWORD>(png.size()));
    ASSERT_EQ(wicOk && c.damage != Damage::Huge, image != nullptr);
    if (image != nullptr) {
        EXPECT_EQ(static_cast<int>(ww), image->nX);
        EXPECT_EQ(static_cast<int>(wh), image->nY);
        EXPECT_EQ(0, memcmp(wic.data(), image->pBits, wic.size()));
        CRenderEngine::FreeImage(image);
    }
}

const PngCase kCases[] = {
    // name, colour type, depth, tRNS, extra chunk, IDAT chunks, interlaced, damage, own
    {"Rgba8", 6, 8, false, nullptr, 1, false, Damage::None, true},
    {"Rgba8InThreeChunksAndAnEmptyOne", 6, 8, false, nullptr, 3, false, Damage::None, true},
    {"Rgba8WithBackgroundAndText", 6, 8, false, "bKGD", 1, false, Damage::None, true},
    {"Rgba8WithText", 6, 8, false, "tEXt", 2, false, Damage::None, true},
    {"Rgba8InSrgb", 6, 8, false, "sRGB", 1, false, Damage::None, true},
    {"Rgb8", 2, 8, false, nullptr, 1, false, Damage::None, true},
    {"Rgb8WithKeyColour", 2, 8, true, nullptr, 1, false, Damage::None, true},
    {"GreyAlpha8", 4, 8, false, nullptr, 1, false, Damage::None, true},
    {"Grey8WithKey", 0, 8, true, nullptr, 1, false, Damage::None, true},
    {"Grey1", 0, 1, false, nullptr, 1, false, Damage::None, true},
    {"Grey2", 0, 2, false, nullptr, 1, false, Damage::None, true},
    {"Grey4WithKey", 0, 4, true, nullptr, 1, false, Damage::None, true},
    {"Palette8WithAlpha", 3, 8, true, "bKGD", 1, false, Damage::None, true},
    {"Palette4", 3, 4, false, nullptr, 1, false, Damage::None, true},
    {"Palette2WithAlpha", 3, 2, true, nullptr, 1, false, Damage::None, true},
    {"Palette1", 3, 1, false, nullptr, 1, false, Damage::None, true},
    // Left to WIC.
    {"Rgba16", 6, 16, false, nullptr, 1, false, Damage::None, false},
    {"Rgb16WithKeyColour", 2, 16, true, nullptr, 1, false, Damage::None, false},
    {"Rgba8Interlaced", 6, 8, false, nullptr, 1, true, Damage::None, false},
    {"Rgba8WithGamma", 6, 8, false, "gAMA", 1, false, Damage::None, false},
    // Damaged: refused by the library's decoder, whatever WIC makes of them.
    {"DataCrcWrong", 6, 8, false, nullptr, 1, false, Damage::IdatCrc, false},
    {"Truncated", 6, 8, false, nullptr, 2, false, Damage::Truncated, false},
    {"DataOneRowShort", 6, 8, false, nullptr, 1, false, Damage::RowMissing, false},
    {"DataOneRowLong", 6, 8, false, nullptr, 1, false, Damage::RowExtra, false},
    {"IndexPastTheTable", 3, 8, false, nullptr, 1, false, Damage::IndexPastTable, false},
    {"UnknownFilter", 6, 8, false, nullptr, 1, false, Damage::FilterFive, false},
    {"NoEndChunk", 6, 8, false, nullptr, 1, false, Damage::NoEnd, false},
    {"WiderThanAnyPicture", 6, 8, false, nullptr, 1, false, Damage::Huge, false},
};

INSTANTIATE_TEST_SUITE_P(Pictures, PngDecoderTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
