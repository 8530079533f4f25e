#!/usr/bin/env python3
"""Update packages of the files-in-use tests: a folder each holding
"Update.zip" and "update.ini".

    make_packages.py <out dir> <stand-in KeloPdfReaderSvr.exe>

    service/    a new build of the service's program: the stand-in service
                with bytes appended (still a program that runs, and of
                another size than the installed one); version 1003
    readme/     only a new "readme.txt": the service's files stay; version 1004
    into_backup/, into_staging/, into_journal/
                a new "readme.txt" and one entry inside the updater's own
                working names in "Update": a backup or staging folder of
                some run (any case), the journal
"""
import os
import sys
import zipfile

STAMP = (2024, 5, 6, 7, 8, 10)
NEW_BUILD_TAIL = b"\0KeloPdfReaderSvr new build\0" * 64


def entry(zf, name, data):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
    info.create_system = 0
    zf.writestr(info, data)


def write_package(folder, version, entries):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Update.zip")
    with zipfile.ZipFile(path + ".tmp", "w") as zf:
        for name, data in entries:
            entry(zf, name, data)
    os.replace(path + ".tmp", path)
    with open(os.path.join(folder, "update.ini"), "w", newline="") as f:
        f.write("[CONFIG]\r\nversion=%d\r\nversion_str=1.0.0.%d\r\n" % (version, version % 1000))


def main():
    out, service = sys.argv[1], sys.argv[2]
    program = open(service, "rb").read()
    write_package(os.path.join(out, "service"), 1003, [("KeloPdfReaderSvr.exe", program + NEW_BUILD_TAIL)])
    write_package(os.path.join(out, "readme"), 1004, [("readme.txt", b"new readme\r\n")])
    for name, entry_name in (("into_backup", "Update/~backup-20990101-000000/readme.txt"),
                             ("into_staging", "update/~STAGING/readme.txt"),
                             ("into_journal", "Update/update.journal")):
        write_package(os.path.join(out, name), 1005,
                      [("readme.txt", b"new readme\r\n"), (entry_name, b"planted\r\n")])


if __name__ == "__main__":
    main()
