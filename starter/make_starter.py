#!/usr/bin/env python3
"""Makes the starter: the stripped stub program with a folder appended as its
payload, and the payload's place, length and SHA-256 written into the stub's
mark (starter/Starter.h, PayloadMark).

    make_starter.py <stub.exe> <folder> <out.exe>

The payload is one .xz stream (x86 branch filter, then LZMA2 with an 8 MiB
dictionary, the decoder's memory bound; CRC64) of a list:
    "KPK1", then for each file: u32 name length in bytes (UTF-16LE, parts
    separated by "\\"), the name, u64 size, the bytes; u32 0 at the end.
Files in the order of their names' UTF-16 code units; no times, no
attributes: the same folder always gives the same bytes. The result is padded
to 8 bytes and given its PE checksum (setup/pe_checksum.py), ready for
signing.
"""
import hashlib
import lzma
import os
import struct
import subprocess
import sys

MAGIC = b'KeloStarterMark1'
DICT_SIZE = 8 << 20


def file_list(folder):
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for f in files:
            full = os.path.join(root, f)
            if os.path.islink(full) or not os.path.isfile(full):
                sys.exit('make_starter: %s is not a plain file' % full)
            rel = os.path.relpath(full, folder).replace(os.sep, '\\')
            entries.append((rel.encode('utf-16-le'), full))
    if not entries:
        sys.exit('make_starter: %s holds no files' % folder)
    entries.sort(key=lambda e: e[0])
    return entries


def payload(folder):
    filters = [{'id': lzma.FILTER_X86},
               {'id': lzma.FILTER_LZMA2, 'preset': 9 | lzma.PRESET_EXTREME, 'dict_size': DICT_SIZE}]
    comp = lzma.LZMACompressor(format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, filters=filters)
    out = [comp.compress(b'KPK1')]
    for name, full in file_list(folder):
        with open(full, 'rb') as f:
            data = f.read()
        out.append(comp.compress(struct.pack('<I', len(name)) + name + struct.pack('<Q', len(data))))
        out.append(comp.compress(data))
    out.append(comp.compress(struct.pack('<I', 0)))
    out.append(comp.flush())
    return b''.join(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    stub_path, folder, out_path = sys.argv[1:]
    with open(stub_path, 'rb') as f:
        stub = bytearray(f.read())
    if stub.count(MAGIC) != 1:
        sys.exit('make_starter: %s holds the payload mark %d times, not once' % (stub_path, stub.count(MAGIC)))
    stub += b'\0' * (-len(stub) % 8)
    data = payload(folder)
    at = stub.find(MAGIC) + len(MAGIC)
    stub[at:at + 48] = struct.pack('<QQ', len(stub), len(data)) + hashlib.sha256(data).digest()
    tmp = out_path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(stub)
        f.write(data)
    subprocess.check_call([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        '..', 'setup', 'pe_checksum.py'), tmp])
    os.replace(tmp, out_path)


if __name__ == '__main__':
    main()
