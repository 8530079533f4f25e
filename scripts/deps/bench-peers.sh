# Sourced by build-deps.sh --bench-peers: the programs the benchmarks measure
# the suite against under the same Wine, built with the same cross toolchain.
# Bench tools only: nothing here is delivered or linked into the suite.

# Info-ZIP's unzip.exe from its own Win32 makefile (console program, the
# inflate and CRC code it ships, no bzip2).
build_unzip_peer() {
  log "unzip ${ver[unzip]}"
  local src="$work/unzip" make_args
  unpack_source unzip "${ver[unzip]}" "$src"
  # winnt.h names a bit field CR, which unzpriv.h defines as a macro before
  # the Windows headers come in: the macro steps aside for them.
  perl -0pi -e 's{^#include <windows.h>([^\n]*)\n}{#undef CR\n#include <windows.h>$1\n#define CR 13\n}m' \
    "$src/win32/win32.c" "$src/win32/nt.c"
  grep -q '^#undef CR' "$src/win32/win32.c" || die "could not patch unzip's win32/win32.c"
  make_args=(-C "$src" -f win32/Makefile.gcc -j "$JOBS" unzip.exe
             CC="$CC_X" AR="$HOST-ar" RC="$HOST-windres"
             CC_CPU_OPT=-mtune=generic LOCAL_UNZIP="-ffile-prefix-map=$work=.")
  # The CRC in assembly is written for 32-bit x86 only.
  [ "$arch" = i686 ] || make_args+=(NOASM=1)
  step unzip make "${make_args[@]}"
  install -m 755 "$src/unzip.exe" "$stage/bin/unzip.exe"
  "$here/check-imports.sh" --arch "$arch" --list "$stage/bin/unzip.exe"
}

build_bench_peers() {
  build_unzip_peer
}
