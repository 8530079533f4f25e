#!/usr/bin/env python3
"""Finishes a stripped program or DLL for delivery: pads the file to a
multiple of 8 bytes and writes its PE checksum, as Authenticode signing
does. A signed file then gives back exactly this file when its signature is
removed (osslsigncode remove-signature), so anyone can compare a signed
release with an unsigned build of their own.

    pe_checksum.py <file>...
"""
import struct
import sys


def finish(path):
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    data += b'\0' * (-len(data) % 8)
    if data[:2] != b'MZ':
        sys.exit('pe_checksum: %s is no PE file' % path)
    pe = struct.unpack_from('<I', data, 60)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        sys.exit('pe_checksum: %s is no PE file' % path)
    field = pe + 24 + 64  # CheckSum of the optional header, the same place in PE32 and PE32+
    struct.pack_into('<I', data, field, 0)
    total = 0
    for (word,) in struct.iter_unpack('<H', data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into('<I', data, field, (total + len(data)) & 0xFFFFFFFF)
    with open(path, 'wb') as f:
        f.write(data)


for p in sys.argv[1:]:
    finish(p)
