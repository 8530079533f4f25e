#!/usr/bin/env bash
# Updater benchmark: the updater's whole run (less the engine's fixed waits
# of 8 s) against CZipManager unpacking the same package alone, under the
# same Wine; medians of the runs, reported as a ratio. The package is the
# zip benchmark's (about 2,000 entries, 200 MB unpacked). The updater's peak
# working set is reported for it and for a 20-entry package of the same mix.
# Beside the extraction the updater's time is broken down by the engine's
# steps timed alone (start and end of an elevated process, the window, the
# switch, the clean-up, the rest: reports and ending the application).
#   bench/update/run.sh [build folder] [runs (default and least 7)]
# KELO_BENCH_BASELINE_ZIP=<zip_bench.exe of an earlier build> measures that
# build's plain extraction of the same package in the same prefix (for
# instance the previous release's), in turn with the updater in every run,
# and sets the updater against it; without it the peer is this build's own
# CZipManager. A run whose updater or peer figures stray more than 25 % is
# made again (bench-common.sh).
# The build folder (default: build/i686 where this machine runs 32-bit code,
# else build/x86_64) must hold bin/update_bench.exe (target update_bench),
# Update.exe, DuiLib.dll and the stand-in KeloPdfReader.exe. KELO_ARCH picks
# the Wine flavour (default: from the program's machine type); WINEPREFIX,
# when set, is used instead of a fresh prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../bench-common.sh"
bench_build "${1:-}"
runs=$(bench_runs "${2:-}")
for f in update_bench.exe Update.exe DuiLib.dll KeloPdfReader.exe; do
  bench_need "$build/bin/$f" "build the targets update_bench and Update and the stand-ins"
done
bench_arch "$build/bin/update_bench.exe"
baseline=${KELO_BENCH_BASELINE_ZIP:-}
[ -z "$baseline" ] || bench_need "$baseline" "KELO_BENCH_BASELINE_ZIP names no file"
source "$top/scripts/wine-env.sh"
bench_reproduce="${KELO_ARCH:+KELO_ARCH=$KELO_ARCH }${baseline:+KELO_BENCH_BASELINE_ZIP=$baseline }bench/update/run.sh $build $runs"
bench_machine

work=$(mktemp -d /tmp/kelo-updatebench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/zip/make_package.py" "$work/pkg.zip" "$work/checks.zip"
python3 "$top/bench/zip/make_package.py" "$work/small.zip" "$work/small-checks.zip" 20
echo "package: $(unzip -Z1 "$work/pkg.zip" | wc -l) entries, $(du -m "$work/pkg.zip" | cut -f1) MB zipped;" \
  "small package: $(unzip -Z1 "$work/small.zip" | wc -l) entries"

if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  "$WINELOADER" wineboot -i >/dev/null 2>&1
  # Without a window manager (the virtual screen has none) Wine waits 2 s
  # for one to withdraw every window that is hidden: the strip hides before
  # it starts the application. A desktop answers at once; so do unmanaged
  # windows, which this prefix makes all windows.
  "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  "$WINESERVER" -w
fi
# The updater shows a window: a virtual screen unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 141 180); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
    export DISPLAY=:$n
    sleep 1
    break
  done
fi

# Windows paths with backslashes: the updater takes its folder as given.
win() { local p="Z:$1"; echo "${p//\//\\}"; }
if [ -n "$baseline" ]; then
  cp "$baseline" "$work/zip_bench_base.exe"
  peer_name="earlier build's plain extraction"
else
  peer_name="extraction alone"
fi
for attempt in $(bench_attempts); do
  "$WINELOADER" "$build/bin/update_bench.exe" "$(win "$work/pkg.zip")" "$(win "$work/small.zip")" "$(win "$build/bin")" \
    "$(win "$work/out")" "$runs" ${baseline:+"$(win "$work/zip_bench_base.exe")"} | tr -d '\r' | tee "$work/wine.txt"
  bench_steady "$work/wine.txt" "updater without its fixed waits" "$peer_name" && break
  bench_again "$attempt"
done
updater=$(bench_median "updater without its fixed waits" "$work/wine.txt")
peer=$(bench_median "$peer_name" "$work/wine.txt")
if [ -n "$baseline" ]; then
  bench_ratio "update without fixed waits / the earlier build's plain extraction" "$updater" "$peer" 1.0
else
  bench_ratio "update without fixed waits / this build's plain extraction (CZipManager alone)" \
    "$updater" "$peer" 1.0
fi
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
echo "reproduce: $bench_reproduce"
