#!/usr/bin/env bash
# The one file a person downloads: the starter (KeloPdfReader_<channel>.exe,
# the setup folder inside, compressed with xz) against an NSIS installer of
# the same setup folder (SetCompressor /SOLID lzma), in one Wine prefix:
#   - the download's size;
#   - from the start to the first painted wizard, at 100 % and 150 % (the
#     starter unpacks and then starts the setup program: one process more
#     than NSIS has);
#   - from the start to a finished installation, both silently (/S) as a
#     deployment tool starts them;
#   - the starter's peak working set for two payload sizes (it streams: the
#     figure should not grow with the payload).
#
#   bench/download/run.sh [build dir] [runs]
#
# <build dir> (default: build/i686 where this machine runs 32-bit code, else
# build/x86_64) holds bin/bench_download.exe (target bench_download), the
# starter program and the delivered setup folder and starter.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../bench-common.sh"
bench_build "${1:-}"
runs=${2:-5}
bench_exe=$build/bin/bench_download.exe
delivery=$build/delivery/KeloPdfReaderSetup
starter=$(ls "$build"/delivery/KeloPdfReader_*.exe 2>/dev/null | head -n 1 || true)
bench_need "$bench_exe" "build the target bench_download"
bench_need "$delivery" "build the target setup_folder"
bench_need "${starter:-$build/delivery/KeloPdfReader_<channel>.exe}" "build the target starter_delivery"
bench_arch "$bench_exe"
command -v makensis >/dev/null || { echo "bench: makensis missing (Debian package nsis)" >&2; exit 1; }

root=$build/benchrun-download
bench_prefix "$root"
dpis=${KELO_BENCH_DPI:-96 144}
bench_reproduce="${KELO_ARCH:+KELO_ARCH=$KELO_ARCH }KELO_BENCH_DPI=\"$dpis\" bench/download/run.sh $build $runs"
bench_machine

c=$WINEPREFIX/drive_c/kbench
mkdir -p "$c"
cp -a "$delivery" "$c/setup"
cp "$starter" "$c/KeloPdfReader_10.exe"
if [ "$KELO_ARCH" = x86_64 ]; then nsis_target=amd64-unicode; else nsis_target=x86-unicode; fi
# The whole setup folder, installed as the install engine lays it out, with
# its registry entries and shortcuts; a folder page so that it has a window.
cat >"$c/nsis.nsi" <<NSI
Target $nsis_target
SetCompressor /SOLID lzma
Name "KeloBench"
OutFile "$c/nsis_setup.exe"
InstallDir "C:\\kbench_nsis\\KeloPdfReader"
RequestExecutionLevel admin
Page directory
Page instfiles
Section
  SetOutPath "\$INSTDIR"
  File /r "$c/setup/*"
  WriteRegStr HKLM "SOFTWARE\\KeloBench" "installDir" "\$INSTDIR"
  WriteRegStr HKLM "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeloBench" "UninstallString" "\$INSTDIR\\KeloInstaller\\Uninst.exe"
  CreateShortcut "\$DESKTOP\\KeloBench.lnk" "\$INSTDIR\\KeloInstaller\\KeloPdfReader.exe"
  CreateDirectory "\$SMPROGRAMS\\KeloBench"
  CreateShortcut "\$SMPROGRAMS\\KeloBench\\KeloBench.lnk" "\$INSTDIR\\KeloInstaller\\KeloPdfReader.exe"
SectionEnd
NSI
makensis -V1 "$c/nsis.nsi" >&2

ours=$(stat -c %s "$c/KeloPdfReader_10.exe")
peer=$(stat -c %s "$c/nsis_setup.exe")
folder=$(find "$c/setup" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
echo "figure download size starter: median $ours bytes (min-max $ours-$ours bytes, 1 runs)"
echo "figure download size nsis: median $peer bytes (min-max $peer-$peer bytes, 1 runs)"
echo "setup folder: $folder bytes in $(find "$c/setup" -type f | wc -l) files"
ratios=("$(bench_ratio "download size, starter / NSIS installer" "$ours" "$peer" 1.0)")

for dpi in $dpis; do
  scale=$((dpi * 100 / 96))
  "$WINELOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  echo "bench: the prefix runs at $dpi DPI ($scale %)"
  "$WINELOADER" "$bench_exe" 'C:\kbench\KeloPdfReader_10.exe' 'C:\kbench\nsis_setup.exe' "$runs" | tr -d '\r' | tee "$c/at$dpi.txt"
  ratios+=("$(bench_ratio "start to the first painted wizard, starter / NSIS at $scale %" \
    "$(bench_median "starter first window" "$c/at$dpi.txt")" "$(bench_median "nsis first window" "$c/at$dpi.txt")" 1.2)")
  if [ "$dpi" = "${dpis%% *}" ]; then
    ratios+=("$(bench_ratio "start to a finished installation, both silent (/S), starter / NSIS at $scale %" \
      "$(bench_median "starter installation" "$c/at$dpi.txt")" "$(bench_median "nsis installation" "$c/at$dpi.txt")" 1.0)")
  fi
done
"$WINELOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

# Peak working set with 10 MB and 40 MB of incompressible files added to the
# payload (both beyond the decoder's 8 MiB window): the same figure means
# the starter streams.
for mb in 10 40; do
  cp -a "$c/setup" "$c/setup$mb"
  python3 - "$c/setup$mb/KeloInstaller/bench" "$mb" <<'PY'
import os, sys
root, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(root, exist_ok=True)
for i in range(mb):
    with open(os.path.join(root, "f%03d.bin" % i), "wb") as out:
        out.write(os.urandom(1 << 20))
PY
  mkdir -p "$c/stub"
  # The starter program as delivered (stripped), with the bigger payload.
  "${KELO_MINGW_STRIP:-i686-w64-mingw32-strip}" --strip-all -o "$c/stub/stub.exe" "$build/bin/KeloPdfReaderStarter.exe"
  python3 "$top/starter/make_starter.py" "$c/stub/stub.exe" "$c/setup$mb" "$c/KeloPdfReader_m$mb.exe"
  "$WINELOADER" "$bench_exe" memory "C:\\kbench\\KeloPdfReader_m$mb.exe" "+$mb MB" | tr -d '\r' | tee "$c/mem$mb.txt"
  rm -rf "$c/setup$mb" "$c/KeloPdfReader_m$mb.exe"
done
ratios+=("$(bench_ratio "starter peak working set, +40 MB payload / +10 MB payload" \
  "$(bench_median "starter peak working set +40 MB" "$c/mem40.txt")" \
  "$(bench_median "starter peak working set +10 MB" "$c/mem10.txt")" 1.05)")
printf '%s\n' "${ratios[@]}"
echo "reproduce: $bench_reproduce"
