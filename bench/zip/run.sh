#!/usr/bin/env bash
# Extraction benchmark: CZipManager, miniunz and Info-ZIP's unzip.exe under
# the same Wine on the same package (about 2,000 entries), beside what merely
# writing the same files from memory takes there and native Info-ZIP unzip;
# medians of the runs with their spread, reported as ratios. The tools take
# turns within each run; a run whose figures stray more than 25 % is made
# again (bench-common.sh).
#   bench/zip/run.sh [build folder] [deps prefix] [runs (default and least 7)]
# The build folder (default: build/i686 where this machine runs 32-bit code,
# else build/x86_64) must hold bin/zip_bench.exe (target zip_bench); the deps
# prefix (default: the one scripts/build-deps.sh gives for the build's
# architecture) bin/miniunz.exe of the same architecture. unzip.exe comes from
# scripts/build-deps.sh --bench-peers (built on first use), or from the prefix
# in KELO_BENCH_PEERS. KELO_ARCH picks the Wine flavour (default: from the
# program's machine type); WINEPREFIX, when set, is used instead of a fresh
# prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../bench-common.sh"
bench_build "${1:-}"
bench_need "$build/bin/zip_bench.exe" "build the target zip_bench"
bench_arch "$build/bin/zip_bench.exe"
prefix=${2:-$("$top/scripts/build-deps.sh" --arch "$KELO_ARCH" | tail -n 1)}
bench_need "$prefix/bin/miniunz.exe" "the dependency prefix of scripts/build-deps.sh --arch $KELO_ARCH"
prefix=$(cd "$prefix" && pwd)
peers=${KELO_BENCH_PEERS:-$("$top/scripts/build-deps.sh" --arch "$KELO_ARCH" --bench-peers | tail -n 1)}
bench_need "$peers/bin/unzip.exe" "the bench peers of scripts/build-deps.sh --arch $KELO_ARCH --bench-peers"
runs=$(bench_runs "${3:-}")
source "$top/scripts/wine-env.sh"
bench_reproduce="${KELO_ARCH:+KELO_ARCH=$KELO_ARCH }bench/zip/run.sh $build ${2:-\"\"} $runs"
bench_machine

work=$(mktemp -d /tmp/kelo-zipbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$here/make_package.py" "$work/pkg.zip" "$work/checks.zip"
entries=$(unzip -Z1 "$work/pkg.zip" | wc -l)
echo "package: $entries entries, $(du -m "$work/pkg.zip" | cut -f1) MB zipped," \
     "$(unzip -Zt "$work/pkg.zip" | awk '{print int($3/1048576)}') MB unpacked"

if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  "$WINELOADER" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
fi
cp "$prefix/bin/miniunz.exe" "$work/miniunz.exe"
cp "$peers/bin/unzip.exe" "$work/unzip.exe"

for attempt in $(bench_attempts); do
  "$WINELOADER" "$build/bin/zip_bench.exe" "Z:$work/pkg.zip" "Z:$work/checks.zip" "Z:$work/miniunz.exe" \
    "Z:$work/out" "$runs" "Z:$work/unzip.exe" | tr -d '\r' | tee "$work/wine.txt"
  bench_steady "$work/wine.txt" CZipManager unzip.exe "writing from memory" && break
  bench_again "$attempt"
done

native=()
for _ in $(seq "$runs"); do
  rm -rf "$work/native"
  start=$(date +%s.%N)
  unzip -q -o "$work/pkg.zip" -d "$work/native"
  end=$(date +%s.%N)
  native+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
done
# The same tree written natively from memory: what the file system alone
# costs without Wine, against zip_bench's figure for the same under Wine.
native_floor=()
for _ in $(seq "$runs"); do
  native_floor+=("$(python3 "$here/write_tree.py" "$work/native" "$work/native-floor")")
  rm -rf "$work/native-floor"
done
bench_figure "native unzip" s "${native[@]}" | tee -a "$work/wine.txt"
bench_figure "native writing from memory" s "${native_floor[@]}" | tee -a "$work/wine.txt"
ours=$(bench_median CZipManager "$work/wine.txt")
mini=$(bench_median miniunz "$work/wine.txt")
infozip=$(bench_median unzip.exe "$work/wine.txt")
floor=$(bench_median "writing from memory" "$work/wine.txt")
n=$(bench_median "native unzip" "$work/wine.txt")
nf=$(bench_median "native writing from memory" "$work/wine.txt")
awk -v o="$ours" -v m="$mini" -v n="$n" 'BEGIN {
  printf "CZipManager speed relative to miniunz: %.2f (goal >= 0.9)\n", m / o
  printf "CZipManager time relative to native unzip: %.2fx\n", o / n }'
awk -v f="$floor" -v nf="$nf" -v i="$infozip" -v n="$n" 'BEGIN {
  printf "writing the same files from memory: under Wine %.3f s, natively %.3f s (Wine %.2fx)\n", f, nf, f / nf
  printf "Info-ZIP under Wine against natively: %.2fx\n", i / n }'
bench_ratio "unpacking $entries entries, CZipManager / unzip.exe under the same Wine" "$ours" "$infozip" 0.5
bench_ratio "unpacking $entries entries, CZipManager / writing the same files from memory" "$ours" "$floor" 1.2
# CZipManager alone in a process, for this package and for one of 20
# entries of the same mix: its peak working set must not grow with the
# package; its processor time shows how much of the run is its own work
# (user: inflating, checksums, checks; kernel: the system calls of the
# reads and writes) and how much is waiting.
python3 "$here/make_package.py" "$work/small.zip" "$work/small-checks.zip" 20
alone() { "$WINELOADER" "$build/bin/zip_bench.exe" memory "Z:$1" "Z:$work/memory" | tr -d '\r'; }
large=$(alone "$work/pkg.zip")
small=$(alone "$work/small.zip")
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
large_peak=$(field peak_ws_kb <<<"$large")
small_peak=$(field peak_ws_kb <<<"$small")
[ -n "$large_peak" ] && [ -n "$small_peak" ] || { echo "bench: the memory runs failed" >&2; exit 1; }
echo "CZipManager alone in a process: $(field extraction_s <<<"$large") s, processor time in it" \
     "$(field user_s <<<"$large") s user, $(field kernel_s <<<"$large") s kernel"
echo "peak working set of the extraction: $large_peak KiB for this package, $small_peak KiB for 20 entries"
# Calls into the system per entry, for CZipManager and for writing the same
# files from memory: the ntdll Nt* calls between the two marks of
# zip_bench's marked modes, from Wine's relay trace, for 1,000 and for 500
# entries of the same mix; their difference over 500 leaves out what a run
# costs once (opening, the threads, the folders).
calls() {
  WINEDEBUG=+relay "$WINELOADER" "$build/bin/zip_bench.exe" "$@" 2>&1 >/dev/null |
    awk '/Call ntdll.NtYieldExecution/ { on = !on; next } on && /:Call ntdll\.Nt/' |
    sed 's/^[0-9a-f]*:Call ntdll\.\(Nt[A-Za-z0-9_]*\).*/\1/' | sort | uniq -c
}
per_entry() {
  join -1 2 -2 2 -a 2 -e 0 -o 0,1.1,2.1 <(sort -k2 "$1") <(sort -k2 "$2") | awk '
    { d = ($3 - $2) / 500; t += d; if (d >= 0.01) parts = parts sprintf(", %s %.2f", $1, d) }
    END { printf "%.2f (%s)", t, substr(parts, 3) }'
}
for n in 500 1000; do
  python3 "$here/make_package.py" "$work/calls$n.zip" "$work/calls$n-checks.zip" $n
  calls marked "Z:$work/calls$n.zip" "Z:$work/calls-out" >"$work/ours$n.txt"
  mkdir -p "$work/tree$n"
  unzip -q -o "$work/calls$n.zip" -d "$work/tree$n"
  calls marked-floor "Z:$work/tree$n" "Z:$work/calls-out" >"$work/floor$n.txt"
done
echo "system calls per entry (ntdll, Wine's relay trace; 1,000 entries less 500, over 500):"
echo "  CZipManager:                 $(per_entry "$work/ours500.txt" "$work/ours1000.txt")"
echo "  writing from memory (floor): $(per_entry "$work/floor500.txt" "$work/floor1000.txt")"
"$WINESERVER" -k 2>/dev/null || true
echo "reproduce: $bench_reproduce"
