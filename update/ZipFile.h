// The file layer under minizip's reader: reads through the one handle of an
// opened package, with a read buffer in front, and the recognition of an
// archive without entries.
#pragma once

#include <minizip/unzip.h>

class CPackageFile;

namespace zipfile {

// Fills funcs with buffered reads through a CPackageFile: open the reader
// with unzOpen2_64(&package, funcs). The package must outlive the reader;
// closing the reader leaves the package open.
void FillPackageFileFuncs(zlib_filefunc64_def* funcs);

// A valid archive without entries (an end record at offset 0), which minizip cannot open.
bool IsEmptyArchive(const CPackageFile& package);

// Where the central directory begins in the package, found as minizip's
// reader finds it: the zip64 end record named by the last zip64 locator in
// the package's final 64 KB, else the last end record there, less the
// directory's size that the record declares. From there to the end of the
// package lie only the directory, the end records and the comment. False
// when the records cannot be read.
bool LocateDirectory(const CPackageFile& package, unsigned long long* start);

}  // namespace zipfile
