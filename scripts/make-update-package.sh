#!/usr/bin/env bash
# The publisher's update package: "Update.zip" (and its signature
# "Update.zip.sig") for the installed application to download and place in
# the installation's "Update" folder.
#
# usage: make-update-package.sh <new delivered folder> <version> <version_str>
#          [--key <private key .pem>] [--from <older delivered folder>] --out <folder>
#
#   <delivered folder>  a delivered setup folder (build/i686/delivery/KeloPdfReaderSetup):
#                       its payload "KeloInstaller" and the four libraries the
#                       setup program installs beside it; or a folder laid out
#                       like an installation
#   <version>           the new "version" (numbers and dots, e.g. 1002)
#   <version_str>       the new "version_str" (numbers and dots, e.g. 1.0.0.2)
#   --key               the publisher's RSA private key (PEM): writes Update.zip.sig;
#                       its passphrase, if any, only from the environment
#                       variable KELO_UPDATE_KEY_PASSWORD (never on a command line)
#   --from              pack only the files that are new or changed since this
#                       older delivered folder (files to remove are out of scope)
#   --out               where Update.zip and Update.zip.sig are written
#
# The package holds the files at their places in the installation and
# "Update/update.ini" (section CONFIG, version and version_str), which an
# updater with an update key takes as the package's version. Entries are in
# a fixed order with one fixed time (SOURCE_DATE_EPOCH, else the newest
# packed file's), so the same files give the same package. Prints the
# package's size and SHA-256.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pack_zip=$here/../cmake/pack_zip.py
runtime_libs=(DuiLib.dll libcurl.dll libeay32.dll ssleay32.dll)

die() { echo "make-update-package: $*" >&2; exit 1; }
usage() { sed -n '6,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

positional=() key= from= out=
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
    --from) [ $# -ge 2 ] || usage; from=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) die "unknown option $1" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 3 ] && [ -n "$out" ] || usage
new=${positional[0]} version=${positional[1]} version_str=${positional[2]}
[ -d "$new" ] || die "$new is not a folder"
[ -z "$from" ] || [ -d "$from" ] || die "$from is not a folder"
# The updater compares versions as numbers; anything else it would refuse.
for v in "$version" "$version_str"; do
  [[ $v =~ ^[0-9]{1,18}(\.[0-9]{1,18})*$ ]] || die "\"$v\" is no version of numbers and dots (like 1002 or 1.0.0.2)"
done
command -v python3 >/dev/null || die "python3 is missing"

# --- the signing key first: a wrong key fails before anything is written
if [ -n "$key" ]; then
  [ -r "$key" ] || die "the key $key cannot be read"
  ! grep -q -- '-----BEGIN \(RSA \)\{0,1\}PUBLIC KEY-----' "$key" ||
    die "$key is a public key; --key wants the private key (the public one goes into the build)"
  command -v openssl >/dev/null || die "openssl is missing"
  # Without the variable an empty passphrase: openssl never asks on the terminal.
  passin=(-passin pass:)
  [ -z "${KELO_UPDATE_KEY_PASSWORD+set}" ] || passin=(-passin env:KELO_UPDATE_KEY_PASSWORD)
  key_text=$(openssl pkey -in "$key" "${passin[@]}" -noout -text 2>&1 </dev/null) ||
    die "the key $key cannot be opened (its passphrase goes into KELO_UPDATE_KEY_PASSWORD): $(head -n 1 <<<"$key_text")"
  [[ $key_text =~ Private-Key:\ \(([0-9]+)\ bit ]] || die "$key is no private key"
  bits=${BASH_REMATCH[1]}
  grep -q '^publicExponent' <<<"$key_text" || die "$key is no RSA key (the updater verifies RSA signatures)"
  [ "$bits" -ge 3072 ] || die "$key has $bits bits; the updater wants RSA with at least 3072"
fi

# Relative paths of the files of an installation laid out from a delivered folder.
layout() {
  local folder=$1
  if [ -d "$folder/KeloInstaller" ]; then
    (cd "$folder/KeloInstaller" && find . -type f -printf '%P\n')
    for lib in "${runtime_libs[@]}"; do
      if [ -f "$folder/$lib" ]; then echo "$lib"; fi
    done
  else
    (cd "$folder" && find . -type f -printf '%P\n')
  fi
}
# Where a relative path of that layout lies in the delivered folder.
source_of() {
  local folder=$1 rel=$2
  if [ -d "$folder/KeloInstaller" ] && [ ! -f "$folder/KeloInstaller/$rel" ]; then
    echo "$folder/$rel"
  elif [ -d "$folder/KeloInstaller" ]; then
    echo "$folder/KeloInstaller/$rel"
  else
    echo "$folder/$rel"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$work/list
: >"$list"
count=0 skipped=0 newest=0
while IFS= read -r rel; do
  case "$rel" in
    *$'\t'*) die "a file name holds a tab: $rel" ;;
    # The package's own folder in the installation: the updater's, not the payload's.
    Update/*|update/*) echo "make-update-package: left out $rel (the package folder)" >&2; continue ;;
  esac
  src=$(source_of "$new" "$rel")
  if [ -n "$from" ]; then
    old=$(source_of "$from" "$rel")
    if [ -f "$old" ] && cmp -s "$src" "$old"; then skipped=$((skipped + 1)); continue; fi
  fi
  printf '%s\t%s\n' "$rel" "$src" >>"$list"
  mtime=$(stat -c %Y "$src")
  [ "$mtime" -le "$newest" ] || newest=$mtime
  count=$((count + 1))
done < <(layout "$new" | LC_ALL=C sort -u)
[ $count -gt 0 ] || [ -n "$from" ] || die "$new holds no files"

printf '[CONFIG]\r\nversion=%s\r\nversion_str=%s\r\n' "$version" "$version_str" >"$work/update.ini"
printf 'Update/update.ini\t%s\n' "$work/update.ini" >>"$list"
stamp=${SOURCE_DATE_EPOCH:-$newest}
[ "$stamp" -gt 0 ] || stamp=$(date +%s)

mkdir -p "$work/out"
python3 "$pack_zip" --out "$work/out/Update.zip" --time "$stamp" --ut --list "$list"

if [ -n "$key" ]; then
  openssl dgst -sha256 -sign "$key" "${passin[@]}" -out "$work/out/Update.zip.sig" "$work/out/Update.zip" ||
    die "signing failed"
  # The signature must verify with the key's public half before it goes out.
  openssl pkey -in "$key" "${passin[@]}" -pubout -out "$work/public.pem" 2>/dev/null
  openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/out/Update.zip.sig" "$work/out/Update.zip" \
    >/dev/null || die "the signature does not verify"
fi

# Replaced whole: never a new package beside an old signature.
mkdir -p "$out"
rm -f "$out/Update.zip.sig"
mv -f "$work/out/Update.zip" "$out/Update.zip"
[ -z "$key" ] || mv -f "$work/out/Update.zip.sig" "$out/Update.zip.sig"

size=$(stat -c %s "$out/Update.zip")
sha=$(sha256sum "$out/Update.zip" | cut -d' ' -f1)
echo "package: $out/Update.zip"
echo "  version $version, version_str $version_str"
if [ -n "$from" ]; then
  echo "  files: $count new or changed since $from ($skipped unchanged left out), and Update/update.ini"
else
  echo "  files: $count, and Update/update.ini"
fi
echo "  size: $size bytes"
echo "  SHA-256: $sha"
if [ -n "$key" ]; then
  echo "  signature: $out/Update.zip.sig (RSA-$bits, SHA-256, PKCS#1 v1.5)"
else
  echo "  not signed (no --key): only an updater built without an update key takes it"
fi
