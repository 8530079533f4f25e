/* Links against the prefix's static liblzma: the stream decoder with a
   memory limit must be there, and no DLL may be needed for it. */
#include <stdint.h>
#include <lzma.h>
int main(void) {
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_ret r = lzma_stream_decoder(&s, 64u << 20, LZMA_CONCATENATED);
  lzma_end(&s);
  return r != LZMA_OK;
}
