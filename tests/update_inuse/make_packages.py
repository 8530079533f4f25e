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

# The shared module is not compiled into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import update_packages  # noqa: E402
from update_packages import entry  # noqa: E402

NEW_BUILD_TAIL = b"\0KeloPdfReaderSvr new build\0" * 64


def write_package(folder, version, entries):
    def fill(zf):
        for name, data in entries:
            entry(zf, name, data)

    update_packages.write_package(folder, fill,
                                  "[CONFIG]\r\nversion=%d\r\nversion_str=1.0.0.%d\r\n" % (version, version % 1000))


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
