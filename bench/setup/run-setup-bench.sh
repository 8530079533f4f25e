#!/usr/bin/env bash
# The setup program against an NSIS installer of the same payload (the
# delivered "KeloInstaller" and the four libraries), in one Wine prefix:
# time to the first painted window and a whole installation; medians and
# their ratios, where the setup program's first window spends its time, and
# the peak working set of the programs.
#
#   bench/setup/run-setup-bench.sh [build dir] [runs]
#
# KELO_BENCH_DPI lists the scalings measured, one after the other in the same
# prefix (its LogPixels; default "96 144": 100 % and 150 %).
# KELO_BENCH_WINDOW_ONLY=1 times the first windows only: no installations and
# no working-set runs, for quicker repeated start-up figures.
# <build dir> (default: build/i686 where this machine runs 32-bit code, else
# build/x86_64) holds bin/bench_setup.exe (target bench_setup) and the
# delivered folder; its machine type picks the Wine flavour (KELO_ARCH overrides).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../bench-common.sh"
bench_build "${1:-}"
runs=$(bench_runs "${2:-}")
bench_exe=$build/bin/bench_setup.exe
delivery=$build/delivery/KeloPdfReaderSetup
bench_need "$bench_exe" "build the target bench_setup"
bench_need "$delivery" "build the target setup_folder"
bench_arch "$bench_exe"
command -v makensis >/dev/null || { echo "bench: makensis missing (Debian package nsis)" >&2; exit 1; }

root=$build/benchrun-setup
bench_prefix "$root"
dpis=${KELO_BENCH_DPI:-96 144}
window_only=${KELO_BENCH_WINDOW_ONLY:-}
bench_reproduce="${KELO_ARCH:+KELO_ARCH=$KELO_ARCH }${window_only:+KELO_BENCH_WINDOW_ONLY=1 }KELO_BENCH_DPI=\"$dpis\" bench/setup/run-setup-bench.sh $build $runs"
bench_machine

c=$WINEPREFIX/drive_c/kbench
mkdir -p "$c"
cp -a "$delivery" "$c/setup"
if [ "$KELO_ARCH" = x86_64 ]; then nsis_target=amd64-unicode; else nsis_target=x86-unicode; fi
# What the engine does, as an NSIS script: payload, libraries, registry
# entries, shortcuts; a folder page so that the installer has a window.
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
  File /r "$c/setup/KeloInstaller/*"
  File "$c/setup/DuiLib.dll"
  File "$c/setup/libcurl.dll"
  File "$c/setup/libeay32.dll"
  File "$c/setup/ssleay32.dll"
  WriteRegStr HKLM "SOFTWARE\\KeloBench" "installDir" "\$INSTDIR"
  WriteRegStr HKLM "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeloBench" "UninstallString" "\$INSTDIR\\Uninst.exe"
  CreateShortcut "\$DESKTOP\\KeloBench.lnk" "\$INSTDIR\\KeloPdfReader.exe"
  CreateDirectory "\$SMPROGRAMS\\KeloBench"
  CreateShortcut "\$SMPROGRAMS\\KeloBench\\KeloBench.lnk" "\$INSTDIR\\KeloPdfReader.exe"
SectionEnd
NSI
makensis -V1 "$c/nsis.nsi" >&2
# Above 100 % the setup program draws at the screen's scale; the peer there is
# the same installer declared DPI-aware, which draws crisp as well (an
# installer that is not is drawn at 96 dpi and stretched by the system).
sed -e 's/^Target .*/&\nManifestDPIAware true/' -e 's/nsis_setup\.exe/nsis_setup_dpi.exe/' "$c/nsis.nsi" >"$c/nsis_dpi.nsi"
makensis -V1 "$c/nsis_dpi.nsi" >&2
ratios=()
for dpi in $dpis; do
  scale=$((dpi * 100 / 96))
  "$WINELOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  echo "bench: the prefix runs at $dpi DPI ($scale %)"
  if [ "$dpi" = 96 ]; then nsis_exe=nsis_setup.exe peer="NSIS's"; else nsis_exe=nsis_setup_dpi.exe peer="a DPI-aware NSIS's"; fi
  for attempt in $(bench_attempts); do
    "$WINELOADER" "$bench_exe" 'C:\kbench\setup' 'C:\kbench\'"$nsis_exe" "$runs" ${window_only:+window} | tr -d '\r' | tee "$c/at$dpi.txt"
    bench_steady "$c/at$dpi.txt" "setup first window" "nsis first window" && break
    bench_again "$attempt"
  done
  ratios+=("$(bench_ratio "first painted setup window / $peer first window at $scale %" \
    "$(bench_median "setup first window" "$c/at$dpi.txt")" "$(bench_median "nsis first window" "$c/at$dpi.txt")" 1.0)")
done
printf '%s\n' "${ratios[@]}"
if [ -n "$window_only" ]; then echo "reproduce: $bench_reproduce"; exit 0; fi
# The setup program's peak working set while it installs 20 and 2,000 files
# (100 KB each, added to the delivered payload): it should not grow with them.
for n in 20 2000; do
  cp -a "$c/setup" "$c/setup$n"
  python3 - "$c/setup$n/KeloInstaller/bench" "$n" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as out:
        out.write(os.urandom(100000))
EOF
  "$WINELOADER" "$bench_exe" memory "C:\\kbench\\setup$n" "$n"
  rm -rf "$c/setup$n"
done
echo "reproduce: $bench_reproduce"
