#!/usr/bin/env bash
# Makes the delivered starters from the starter program and the delivered
# setup folder:
#   1. the program is stripped (its unstripped copy kept in the symbols
#      folder, its link time stamp kept, as for the setup folder's programs);
#   2. the folder is appended as its payload (make_starter.py), the file
#      padded and given its PE checksum;
#   3. with a certificate, signed like the setup folder (finish_delivery.sh);
#   4. copied into the delivery folder under each name given; starters of
#      channels no longer asked for are removed from there.
#
# usage: finish_starter.sh --strip <strip> --symbols <folder> --stub <exe>
#          --folder <setup folder> --work <folder> --out <delivery folder>
#          [--cert <file.p12> [--timestamp <url>] [--name <text>] [--url <url>]]
#          -- <name.exe>...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

strip_tool= symbols= stub= folder= work= out=
sign=()
while [ $# -gt 0 ]; do
  case "$1" in
    --strip) strip_tool=$2; shift 2 ;;
    --symbols) symbols=$2; shift 2 ;;
    --stub) stub=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --cert|--timestamp|--name|--url) sign+=("$1" "$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "finish_starter: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$strip_tool" ] && [ -n "$symbols" ] && [ -f "$stub" ] && [ -d "$folder" ] && [ -n "$work" ] &&
  [ -n "$out" ] && [ $# -ge 1 ] || { echo "finish_starter: usage: see the script's head" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/stub" "$work/signed" "$symbols"
cp -p "$stub" "$symbols/KeloPdfReaderStarter.exe"
cp "$stub" "$work/stub/KeloPdfReaderStarter.exe"
pe=$(od -An -tu4 -j 60 -N4 "$stub" | tr -d ' ')
stamp=$(od -An -tu4 -j $((pe + 8)) -N4 "$stub" | tr -d ' ')
SOURCE_DATE_EPOCH=$stamp "$strip_tool" --strip-all "$work/stub/KeloPdfReaderStarter.exe"

python3 "$here/make_starter.py" "$work/stub/KeloPdfReaderStarter.exe" "$folder" "$work/signed/KeloPdfReader.exe"
# Signs every program of the folder given (here the one starter); strips nothing.
"$here/../setup/finish_delivery.sh" --strip "$strip_tool" --symbols "$work/no-symbols" "${sign[@]}" "$work/signed" |
  sed 's/^setup folder:/starter:/'

find "$out" -maxdepth 1 -name 'KeloPdfReader_*.exe' -delete
for name in "$@"; do
  cp "$work/signed/KeloPdfReader.exe" "$out/$name"
done
echo "starter: $(stat -c %s "$work/signed/KeloPdfReader.exe") bytes, delivered as $*"
