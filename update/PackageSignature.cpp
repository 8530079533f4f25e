/*
 * Checks a detached RSA signature over the whole update package with CryptoAPI. PublicKeyBits
 * checks the layout of the built-in key blob and returns its modulus size. VerifyPackageSignature
 * uses that size to check the signature's length, then opens a verify-only provider, imports the
 * key, hashes the package chunk by chunk through CPackageFile::ReadAt and verifies the
 * byte-reversed signature. The three trait structs let UniqueResource release provider, key and
 * hash on every return path; key and hash are declared after the provider, so they are destroyed
 * before it.
 */
#include "PackageSignature.h"

#include <wincrypt.h>

#include <cstring>

#include "Owners.h"
#include "PackageFile.h"

namespace {

// For all three CryptoAPI handle types, 0 is the empty value.
struct CryptProviderTraits {
    using Type = HCRYPTPROV;
    static HCRYPTPROV Empty() { return 0; }
    static bool IsValid(HCRYPTPROV h) { return h != 0; }
    static void Close(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
};

struct CryptKeyTraits {
    using Type = HCRYPTKEY;
    static HCRYPTKEY Empty() { return 0; }
    static bool IsValid(HCRYPTKEY h) { return h != 0; }
    static void Close(HCRYPTKEY h) { CryptDestroyKey(h); }
};

struct CryptHashTraits {
    using Type = HCRYPTHASH;
    static HCRYPTHASH Empty() { return 0; }
    static bool IsValid(HCRYPTHASH h) { return h != 0; }
    static void Close(HCRYPTHASH h) { CryptDestroyHash(h); }
};

using ScopedCryptProvider = UniqueResource<CryptProviderTraits>;
using ScopedCryptKey = UniqueResource<CryptKeyTraits>;
using ScopedCryptHash = UniqueResource<CryptHashTraits>;

constexpr DWORD kRsaPublicMagic = 0x31415352;  // "RSA1"
constexpr DWORD kMinKeyBits = 3072;            // as the build takes them (cmake/update_key_blob.py)
constexpr DWORD kMaxKeyBits = 16384;           // the largest key the provider takes
// A 150000-byte package is hashed in three reads: 65536, 65536 and 18928 bytes.
constexpr DWORD kReadChunk = 65536;

// Takes GetLastError at once, before the scoped handles are released on the way out.
SignatureResult Failed(SignatureResult result, DWORD* error) {
    *error = GetLastError();
    return result;
}

}  // namespace

DWORD PublicKeyBits(const std::vector<unsigned char>& blob) {
    BLOBHEADER header;
    RSAPUBKEY rsa;
    // The blob is copied into aligned locals only after its length is known to cover both headers.
    if (blob.size() < sizeof(header) + sizeof(rsa)) return 0;
    memcpy(&header, blob.data(), sizeof(header));
    memcpy(&rsa, blob.data() + sizeof(header), sizeof(rsa));
    if (header.bType != PUBLICKEYBLOB || header.bVersion != CUR_BLOB_VERSION) return 0;
    if (header.aiKeyAlg != CALG_RSA_SIGN && header.aiKeyAlg != CALG_RSA_KEYX) return 0;
    if (rsa.magic != kRsaPublicMagic || rsa.bitlen < kMinKeyBits || rsa.bitlen > kMaxKeyBits || rsa.bitlen % 8 != 0)
        return 0;
    // The modulus must fill the rest of the blob exactly: a 3072-bit key needs 8 + 12 + 384 = 404
    // bytes.
    if (blob.size() != sizeof(header) + sizeof(rsa) + rsa.bitlen / 8) return 0;
    return rsa.bitlen;
}

SignatureResult VerifyPackageSignature(const CPackageFile& package, const std::vector<unsigned char>& publicKeyBlob,
                                       const std::vector<unsigned char>& signature, DWORD* error) {
    *error = 0;
    const DWORD bits = PublicKeyBits(publicKeyBlob);
    // A bad key is rejected before any provider work, and ERROR_INVALID_DATA gives the caller a
    // code to log.
    if (bits == 0) {
        *error = ERROR_INVALID_DATA;
        return SignatureResult::kNoCrypto;
    }
    // A 3072-bit key needs a 384-byte signature; *error stays 0 for this result.
    if (signature.size() != bits / 8) return SignatureResult::kMalformed;

    // The default provider of its type: "Microsoft Enhanced RSA and AES
    // Cryptographic Provider", which XP SP3 names "... (Prototype)".
    ScopedCryptProvider provider;
    // CRYPT_VERIFYCONTEXT needs no key container, which public-key verification does not use;
    // CRYPT_SILENT forbids any user interface.
    if (!CryptAcquireContextW(provider.Receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return Failed(SignatureResult::kNoCrypto, error);
    ScopedCryptKey key;
    if (!CryptImportKey(provider.Get(), publicKeyBlob.data(), (DWORD)publicKeyBlob.size(), 0, 0, key.Receive()))
        return Failed(SignatureResult::kNoCrypto, error);
    ScopedCryptHash hash;
    if (!CryptCreateHash(provider.Get(), CALG_SHA_256, 0, 0, hash.Receive()))
        return Failed(SignatureResult::kNoCrypto, error);

    std::vector<unsigned char> buffer(kReadChunk);
    // Reads stop at the size taken at opening; zero bytes before that point means the file ended
    // early, which is reported as unreadable with ERROR_HANDLE_EOF.
    for (unsigned long long offset = 0; offset < package.Size();) {
        DWORD got = 0;
        if (!package.ReadAt(offset, buffer.data(), kReadChunk, &got))
            return Failed(SignatureResult::kUnreadable, error);
        if (got == 0) {
            *error = ERROR_HANDLE_EOF;
            return SignatureResult::kUnreadable;
        }
        if (!CryptHashData(hash.Get(), buffer.data(), got, 0)) return Failed(SignatureResult::kNoCrypto, error);
        offset += got;
    }

    // CryptoAPI takes the signature least significant byte first.
    const std::vector<unsigned char> reversed(signature.rbegin(), signature.rend());
    // With no description and flags 0, the provider checks PKCS#1 v1.5 padding over the SHA-256
    // hash.
    if (CryptVerifySignatureW(hash.Get(), reversed.data(), (DWORD)reversed.size(), key.Get(), nullptr, 0))
        return SignatureResult::kValid;
    // Key and hash were taken: whatever the provider reports (NTE_BAD_SIGNATURE,
    // or a padding error for a signature made with another key), the
    // signature does not belong to these bytes and this key.
    return Failed(SignatureResult::kMismatch, error);
}
