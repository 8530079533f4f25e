#!/usr/bin/env python3
"""Turns the publisher's RSA public key (PEM, as `openssl pkey -pubout` writes
it, or the older "RSA PUBLIC KEY" form) into the CryptoAPI PUBLICKEYBLOB that
the updater carries as its resource "UPDATEKEY".

    update_key_blob.py <public key .pem> <output .blob>

Prints the key's size in bits. Refuses private keys (the updater must never
carry one), keys that are not RSA, and keys shorter than 3072 bits. Only the
ASN.1 framing is read here; no cryptography is done.
"""
import base64
import re
import struct
import sys

RSA_OID = bytes.fromhex('2a864886f70d010101')  # 1.2.840.113549.1.1.1
MIN_BITS = 3072
PUBLICKEYBLOB, CUR_BLOB_VERSION, CALG_RSA_SIGN, RSA1 = 6, 2, 0x2400, 0x31415352


def fail(text):
    sys.stderr.write('update key: %s\n' % text)
    sys.exit(1)


def read_tlv(data, pos):
    """One DER element at pos: (tag, content, position after it)."""
    if pos + 2 > len(data):
        fail('the key is cut short')
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or pos + count > len(data):
            fail('the key has an invalid length field')
        length = int.from_bytes(data[pos:pos + count], 'big')
        pos += count
    if pos + length > len(data):
        fail('the key is cut short')
    return tag, data[pos:pos + length], pos + length


def children(content):
    pos, out = 0, []
    while pos < len(content):
        tag, value, pos = read_tlv(content, pos)
        out.append((tag, value))
    return out


def rsa_numbers(der):
    """(n, e) of an RSAPublicKey SEQUENCE."""
    tag, content, _ = read_tlv(der, 0)
    parts = children(content) if tag == 0x30 else []
    if len(parts) != 2 or parts[0][0] != 0x02 or parts[1][0] != 0x02:
        fail('no RSA public key inside')
    return int.from_bytes(parts[0][1], 'big'), int.from_bytes(parts[1][1], 'big')


def public_key(pem):
    if re.search(r'-----BEGIN (RSA |ENCRYPTED |EC )?PRIVATE KEY-----', pem):
        fail('this is a private key; give the public key (openssl pkey -in key.pem -pubout -out public.pem)')
    m = re.search(r'-----BEGIN (RSA )?PUBLIC KEY-----(.*?)-----END (RSA )?PUBLIC KEY-----', pem, re.S)
    if not m:
        fail('no PEM public key found')
    der = base64.b64decode(''.join(m.group(2).split()))
    if m.group(1):
        return rsa_numbers(der)
    tag, content, _ = read_tlv(der, 0)
    parts = children(content) if tag == 0x30 else []
    if len(parts) != 2 or parts[0][0] != 0x30 or parts[1][0] != 0x03:
        fail('not a SubjectPublicKeyInfo')
    algorithm = children(parts[0][1])
    if not algorithm or algorithm[0] != (0x06, RSA_OID):
        fail('the key is not an RSA key (the updater verifies RSA signatures)')
    bits = parts[1][1]
    if not bits or bits[0] != 0:
        fail('the key has an invalid bit string')
    return rsa_numbers(bits[1:])


def main():
    if len(sys.argv) != 3:
        fail('usage: update_key_blob.py <public key .pem> <output .blob>')
    with open(sys.argv[1], encoding='ascii', errors='replace') as f:
        n, e = public_key(f.read())
    bits = n.bit_length()
    if bits < MIN_BITS or bits % 8:
        fail('the key has %d bits; the updater wants RSA with at least %d bits' % (bits, MIN_BITS))
    if e >= 1 << 32 or e < 3 or e % 2 == 0:
        fail('the key has an unusable public exponent')
    blob = struct.pack('<BBHI', PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_SIGN)
    blob += struct.pack('<III', RSA1, bits, e) + n.to_bytes(bits // 8, 'little')
    with open(sys.argv[2], 'wb') as f:
        f.write(blob)
    print(bits)


if __name__ == '__main__':
    main()
