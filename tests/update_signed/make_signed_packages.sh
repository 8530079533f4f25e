#!/usr/bin/env bash
# Signed update packages for the tests, made the way a publisher makes them:
# with scripts/make-update-package.sh and the test's throwaway keys.
#
#   make_signed_packages.sh <out> <keys folder> <stand-in KeloPdfReader.exe>
#
# Delivered folders (setup folder layout, payload in KeloInstaller):
#   <out>/delivered/old   KeloPdfReader.exe, update_notes.txt "KeloPDF 1.0.0.1",
#                         plugins/pdfcore.dat
#   <out>/delivered/new   the same reader and pdfcore.dat, update_notes.txt
#                         "KeloPDF 1.0.0.2", and the new 文档/说明.txt
# Packages (Update.zip + Update.zip.sig, each in a folder of its own):
#   good      new, version 1002 / 1.0.0.2, signed with the update key
#   lower     new with update_notes.txt "KeloPDF 1.0.0.0", version 1000 / 1.0.0.0, signed
#   otherkey  as good, signed with another key
#   delta     new --from old, 1002 / 1.0.0.2, signed: update_notes.txt and 文档/说明.txt only
# Each tool run's output goes to <package>/make.log.
set -euo pipefail
out=$1 keys=$2 standin=$3
here=$(cd "$(dirname "$0")" && pwd)
tool=$here/../../scripts/make-update-package.sh

rm -rf "$out"
mkdir -p "$out"
delivered() {  # folder notes
  local d=$out/delivered/$1
  mkdir -p "$d/KeloInstaller/plugins"
  cp "$standin" "$d/KeloInstaller/KeloPdfReader.exe"
  printf 'KeloPDF %s\r\n' "$2" >"$d/KeloInstaller/update_notes.txt"
  for i in $(seq 64); do printf 'core 1.0.0.2\r\n'; done >"$d/KeloInstaller/plugins/pdfcore.dat"
}
delivered old 1.0.0.1
delivered new 1.0.0.2
mkdir -p "$out/delivered/new/KeloInstaller/文档"
printf '说明 1.0.0.2\r\n' >"$out/delivered/new/KeloInstaller/文档/说明.txt"
delivered lower 1.0.0.0

# One fixed time: the packages are the same from build to build.
export SOURCE_DATE_EPOCH=1714979290
package() {  # name delivered version version_str key [--from old]
  local name=$1 from=$2 version=$3 version_str=$4 key=$5; shift 5
  mkdir -p "$out/$name"
  "$tool" "$out/delivered/$from" "$version" "$version_str" --key "$keys/$key" "$@" --out "$out/$name" \
    >"$out/$name/make.log" 2>&1 || { cat "$out/$name/make.log"; exit 1; }
}
package good new 1002 1.0.0.2 update.pem
package lower lower 1000 1.0.0.0 update.pem
package otherkey new 1002 1.0.0.2 other.pem
package delta new 1002 1.0.0.2 update.pem --from "$out/delivered/old"
