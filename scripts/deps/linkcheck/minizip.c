/* Links against the prefix's minizip: wide-name file functions and traditional
   decryption must be there. */
#include <windows.h>
#include <minizip/unzip.h>
#include <minizip/iowin32.h>
int main(void) {
  zlib_filefunc64_def ff;
  unzFile z;
  fill_win32_filefunc64W(&ff);
  z = unzOpen2_64(L"missing.zip", &ff);
  if (z) { unzOpenCurrentFilePassword(z, "pw"); unzClose(z); }
  z = unzOpen("missing.zip");
  return z != NULL;
}
