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

# Version files as other tools might write them, each package signed with
# the update key (for the in-process checks of package_trust_test):
#   trust/<case>/Update.zip, Update.zip.sig
version_case() {  # case ini-bytes-file [more entries as "name<TAB>file" lines]
  local name=$1 ini=$2; shift 2
  local d=$out/trust/$name
  mkdir -p "$d"
  printf 'readme.txt\t%s\n' "$out/delivered/new/KeloInstaller/update_notes.txt" >"$d/list"
  [ -z "$ini" ] || printf 'Update/update.ini\t%s\n' "$ini" >>"$d/list"
  for extra in "$@"; do printf '%s\n' "$extra" >>"$d/list"; done
  python3 "$here/../../cmake/pack_zip.py" --out "$d/Update.zip" --time "$SOURCE_DATE_EPOCH" --list "$d/list"
  openssl dgst -sha256 -sign "$keys/update.pem" -out "$d/Update.zip.sig" "$d/Update.zip"
  rm -f "$d/list"
}
inis=$out/trust/inis
mkdir -p "$inis"
printf '\xff\xfe' >"$inis/utf16.ini"
printf '[CONFIG]\r\nversion=1003\r\nversion_str=1.0.0.3\r\n' | iconv -f utf-8 -t utf-16le >>"$inis/utf16.ini"
printf '\xef\xbb\xbf[config]\r\n  Version = "1004" \r\nVERSION_STR=1.0.0.4\r\n' >"$inis/utf8_bom_spaced.ini"
printf '[OTHER]\r\nversion=1005\r\n[CONFIG]\r\nversion_str=1.0.0.5\r\nversion=1005\r\n[CONFIG]\r\nversion=9999\r\n' \
  >"$inis/later_section.ini"
# A later [CONFIG] is not read at all: not even for a key the first lacks.
printf '[CONFIG]\r\nversion=1009\r\n[CONFIG]\r\nversion_str=1.0.0.9\r\n' >"$inis/first_section_only.ini"
printf '[CONFIG]\r\nversion_str=1.0.0.10\r\n' >"$inis/only_version_str.ini"
printf '[OTHER]\r\nversion=1006\r\n' >"$inis/no_config.ini"
printf '[CONFIG]\r\nversion=abc\r\nversion_str=1.0.0.7\r\n' >"$inis/not_a_number.ini"
printf '[CONFIG]\r\nversion=1008\r\nversion_str=1.0.0.8\r\n' >"$inis/plain.ini"
version_case utf16 "$inis/utf16.ini"
version_case utf8_bom_spaced "$inis/utf8_bom_spaced.ini"
version_case later_section "$inis/later_section.ini"
version_case first_section_only "$inis/first_section_only.ini"
version_case no_config "$inis/no_config.ini"
version_case only_version_str "$inis/only_version_str.ini"
version_case not_a_number "$inis/not_a_number.ini"
version_case missing ""
version_case two_version_files "$inis/plain.ini" "update\\UPDATE.INI	$inis/utf16.ini"
version_case backslash_name "" "Update\\update.ini	$inis/plain.ini"
# The public key as the updater carries it, for the in-process checks.
cp "$keys/update.blob" "$out/update.blob"
