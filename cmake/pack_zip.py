#!/usr/bin/env python3
"""Writes a zip archive that depends only on the files' names and bytes: the
entries in a fixed order (sorted by name), every entry with the same given
time, MS-DOS attributes, names that are not ASCII in UTF-8 with general
purpose bit 11, deflate level 9. Two runs over the same files give the same bytes, on any machine,
in any time zone, at any time.

    pack_zip.py --out <zip> --time <Unix time> --dir <folder>
        every file and folder below the folder (the skins)
    pack_zip.py --out <zip> --time <Unix time> --list <file>
        the entries named in a UTF-8 list, one per line: "<name in the
        archive>\t<file to store>", or "<name>/" alone for a folder
    --ut  adds an extended timestamp field ("UT") with the time, so that
          extracted files get the exact time whatever the time zone (the
          MS-DOS time holds the UTC date and time)
"""
import argparse
import os
import struct
import sys
import time
import zipfile

ATTR_ARCHIVE, ATTR_DIRECTORY = 0x20, 0x10


def dos_time(epoch):
    t = time.gmtime(max(epoch, 315532800))  # the MS-DOS format starts in 1980
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


def entries_of_dir(root):
    out = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, '/')
        prefix = '' if rel == '.' else rel + '/'
        if prefix:
            out.append((prefix, None))
        out.extend((prefix + name, os.path.join(folder, name)) for name in files)
    return out


def entries_of_list(path):
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            if not line:
                continue
            name, _, source = line.partition('\t')
            if name.endswith('/') != (source == ''):
                sys.exit('pack_zip: a folder has no file, a file needs one: %r' % line)
            out.append((name, source or None))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--out', required=True)
    parser.add_argument('--time', type=int, required=True)
    parser.add_argument('--ut', action='store_true')
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument('--dir')
    group.add_argument('--list')
    args = parser.parse_args()

    entries = entries_of_dir(args.dir) if args.dir else entries_of_list(args.list)
    names = [name for name, _ in entries]
    if len(set(n.lower() for n in names)) != len(names):
        sys.exit('pack_zip: two entries have the same name')
    entries.sort(key=lambda e: e[0].encode('utf-8'))
    extra = b'UT' + struct.pack('<HBi', 5, 1, args.time) if args.ut else b''

    tmp = args.out + '.tmp'
    with zipfile.ZipFile(tmp, 'w') as zf:
        for name, source in entries:
            info = zipfile.ZipInfo(name, dos_time(args.time))
            info.create_system = 0
            info.extra = extra
            if source is None:
                info.external_attr = ATTR_DIRECTORY
                zf.writestr(info, b'')
                continue
            info.external_attr = ATTR_ARCHIVE
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(source, 'rb') as f:
                zf.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, args.out)


if __name__ == '__main__':
    main()
