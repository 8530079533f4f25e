#!/usr/bin/env bash
# Anyone can check a release: the delivered folder is built a second time
# from the same tree, in another build folder, later, and
#   - every delivered file (programs, DLLs, install.ini, the payload), the
#     starters that carry the folder (KeloPdfReader_<channel>.exe) and the
#     skin archives the programs carry are byte for byte those of this build;
#   - no delivered file holds the source or build folder's path, nor a
#     source file named from elsewhere than the source folder ("../../x.cpp"
#     would differ with the build folder's depth);
#   - the programs' and DLLs' PE time stamps are the build's one time, the
#     commit's (or SOURCE_DATE_EPOCH of the environment), not the hour of
#     the link.
# The second build is given this build's time, so that a commit made after
# this build does not count as a difference (ctest does not rebuild).
# The second build compiles every source again, past the compiler cache
# (ccache would hand it this build's objects, and two links of the same
# objects say nothing of the compiler): what is compared is what the
# compiler, the linker, the resource compiler, the skin packer, the
# stripping and the layout make of the same tree.
#
# usage: reproducible_test.sh <source> <this build> -- <cmake -D options of this build>...
set -euo pipefail
src=$1 build=$2; shift 2
[ "${1:-}" = -- ] && shift
again=${build}-again
fail=0
bad() { echo "FAIL: $*"; fail=1; }

first=$build/delivery/KeloPdfReaderSetup
[ -d "$first" ] || { echo "FAIL: $first is missing (build the target setup_folder)"; exit 1; }
epoch=$(cat "$build/source_date_epoch" 2>/dev/null) || { echo "FAIL: $build/source_date_epoch is missing"; exit 1; }
given=${SOURCE_DATE_EPOCH:-}
export SOURCE_DATE_EPOCH=$epoch

# No launcher, and a ccache met some other way (a compiler folder of its
# links early on the PATH) neither reads nor writes.
export CCACHE_DISABLE=1
rm -rf "$again"
mkdir -p "$again"
cmake -S "$src" -B "$again" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_BUILD_TESTS=OFF "$@" \
  >"$again.configure.log" 2>&1 || { cat "$again.configure.log"; exit 1; }
cmake --build "$again" --target setup_folder starter_delivery -j2 >"$again.build.log" 2>&1 || { tail -n 60 "$again.build.log"; exit 1; }
second=$again/delivery/KeloPdfReaderSetup

# --- the same files with the same bytes
list() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
if [ "$(list "$first")" != "$(list "$second")" ]; then
  bad "the two delivered folders hold different files:"; diff <(list "$first") <(list "$second") || true
fi
n=0
while IFS= read -r rel; do
  if cmp -s "$first/$rel" "$second/$rel"; then n=$((n + 1)); else bad "$rel differs"; cmp "$first/$rel" "$second/$rel" | head -n 1 || true; fi
done < <(list "$first")
echo "compared $n delivered files"
starters() { (cd "$1" && find . -maxdepth 1 -type f -name 'KeloPdfReader_*.exe' -printf '%P\n' | LC_ALL=C sort); }
[ -n "$(starters "$build/delivery")" ] || bad "no starter KeloPdfReader_<channel>.exe in $build/delivery (build the target starter_delivery)"
[ "$(starters "$build/delivery")" = "$(starters "$again/delivery")" ] || bad "the two builds deliver different starters"
while IFS= read -r rel; do
  if cmp -s "$build/delivery/$rel" "$again/delivery/$rel"; then echo "ok: $rel"; else bad "$rel differs"; cmp "$build/delivery/$rel" "$again/delivery/$rel" | head -n 1 || true; fi
  for path in "$src" "$build" "$again" /var/tmp/kelopdf-deps-work; do
    if grep -aqF -- "$path" "$build/delivery/$rel"; then bad "$rel holds the path $path"; fi
  done
  t=$(python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 60)[0]
print(struct.unpack_from("<I", d, pe + 8)[0])' "$build/delivery/$rel")
  [ "$t" = "$epoch" ] || bad "$rel has the time stamp $t, not the build's $epoch"
done < <(starters "$build/delivery")
for skin in SetupSkin UninstSkin UpdateSkin; do
  if cmp -s "$build/skins/$skin.zip" "$again/skins/$skin.zip"; then echo "ok: $skin.zip"; else bad "$skin.zip differs"; fi
done

# --- no build path inside
while IFS= read -r rel; do
  for path in "$src" "$build" "$again" /var/tmp/kelopdf-deps-work; do
    if grep -aqF -- "$path" "$first/$rel"; then bad "$rel holds the path $path"; fi
  done
  names=$(python3 "$(dirname "$0")/source_names.py" "$first/$rel")
  [ -z "$names" ] || bad "$rel names source files by paths from elsewhere: $(head -n 3 <<<"$names" | tr '\n' ' ')"
done < <(list "$first")

# --- one time: a commit's
if [ -z "$given" ] && git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" log --format=%ct | grep -x "$epoch" >/dev/null || bad "the build's time $epoch is no commit's time"
fi
pe_time() { python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 60)[0]
print(struct.unpack_from("<I", d, pe + 8)[0])' "$1"; }
for rel in KeloPdfReaderSetup.exe DuiLib.dll KeloInstaller/Uninst.exe KeloInstaller/Update.exe \
           KeloInstaller/KeloPdfReader.exe; do
  [ -f "$first/$rel" ] || continue
  t=$(pe_time "$first/$rel")
  [ "$t" = "$epoch" ] && echo "ok: $rel time stamp $t (the commit's)" || bad "$rel has the time stamp $t, not the build's $epoch"
done

[ $fail -eq 0 ] && rm -rf "$again" "$again".*.log
exit $fail
