// The check of a package's detached signature: RSA (PKCS#1 v1.5) over the
// SHA-256 of every byte of the package, against the publisher's public key.
// Hashing and RSA are the system's own (CryptoAPI in advapi32, the Enhanced
// RSA and AES provider, present from Windows XP SP3 on): nothing of it is
// written here, and no DLL comes with it.
#pragma once

#include <windows.h>

#include <vector>

class CPackageFile;

enum class SignatureResult {
    kValid,
    kMalformed,   // no signature for a key of this size (empty, too short, too long)
    kMismatch,    // made with another key, over other bytes, or the bytes changed since
    kUnreadable,  // the package could not be read through its handle
    kNoCrypto,    // the key or the system's provider cannot be used
};

// Public key as a CryptoAPI PUBLICKEYBLOB (BLOBHEADER, RSAPUBKEY, modulus
// little-endian), the form the build puts into the program. Bits of its
// modulus, or 0 when the blob is no RSA public key of at least 3072 bits.
DWORD PublicKeyBits(const std::vector<unsigned char>& publicKeyBlob);

// Hashes the package through its one handle, from the first byte to the
// size taken at its opening, and verifies the signature (as OpenSSL and
// every other tool write it: big-endian, exactly the modulus's length).
// *error receives GetLastError of a failing call, else 0.
SignatureResult VerifyPackageSignature(const CPackageFile& package, const std::vector<unsigned char>& publicKeyBlob,
                                       const std::vector<unsigned char>& signature, DWORD* error);
