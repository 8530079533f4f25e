#!/usr/bin/env python3
"""Prints the source file names in a binary's text (narrow or UTF-16) that
start with "../", "/" or a drive: names that depend on where the tree or the
build folder lay. Nothing printed: the file names its sources, if at all,
relative to the source folder.

    source_names.py <file>
"""
import re
import sys

NAME = r'(?<![\w.\\/-])(?:\.\./|/|[A-Za-z]:[\\/])[\w./\\-]*\.(?:cpp|cc|c|h|hpp)\b'

data = open(sys.argv[1], 'rb').read()
found = set(m.group(0).decode('ascii') for m in re.finditer(NAME.encode('ascii'), data))
for start in (0, 1):
    chunk = data[start:]
    text = chunk[:len(chunk) // 2 * 2].decode('utf-16-le', 'ignore')
    found |= set(re.findall(NAME, text))
print('\n'.join(sorted(found)))
