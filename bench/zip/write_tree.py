#!/usr/bin/env python3
"""Writes the files of an unpacked tree again, natively and from memory
(same names and sizes, zeros for bytes, times set), and prints the seconds
it took: what the file system alone costs without Wine.

usage: write_tree.py <unpacked tree> <new folder>
"""
import os
import sys
import time


def main():
    src, dst = sys.argv[1], sys.argv[2]
    files = []
    for folder, _, names in os.walk(src):
        for name in names:
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, src), os.path.getsize(path)))
    piece = bytes(65536)
    start = time.perf_counter()
    for rel, size in files:
        path = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            while size:
                n = min(size, len(piece))
                out.write(piece[:n])
                size -= n
        os.utime(path, (0, 0))
    print('%.3f' % (time.perf_counter() - start))


if __name__ == '__main__':
    main()
