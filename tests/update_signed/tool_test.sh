#!/usr/bin/env bash
# The publisher's tool, scripts/make-update-package.sh, on two delivered
# folders as the build lays them out (payload in KeloInstaller, the four
# libraries beside it, the setup program and install.ini, which are never
# installed):
#   - a full package holds every installed file and Update/update.ini;
#   - with --from only the files that changed or are new, nothing else;
#   - names that are not ASCII are UTF-8 with bit 11, entries sorted, one time;
#   - the signature verifies with the public key, a package changed by one
#     byte does not; the same input gives the same package and signature;
#   - it prints the package's size and SHA-256;
#   - a passphrase comes from KELO_UPDATE_KEY_PASSWORD only and shows up
#     nowhere; without --key no signature is left beside the package;
#   - versions that are no numbers, short or non-RSA keys and public keys
#     are refused before anything is written.
# Whether the updater takes the packages is the e2e test's part.
#
# usage: tool_test.sh <source> <work folder> <keys folder> <any file to ship as the reader>
set -euo pipefail
src=$1 work=$2 keys=$3 reader=$4
tool=$src/scripts/make-update-package.sh
fail=0
bad() { echo "FAIL: $*"; fail=1; }
ok() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
delivered() {  # folder a.txt DuiLib.dll
  local d=$work/$1
  mkdir -p "$d/KeloInstaller/sub" "$d/KeloInstaller/中文"
  cp "$reader" "$d/KeloInstaller/KeloPdfReader.exe"
  printf '%s' "$2" >"$d/KeloInstaller/a.txt"
  printf 'b' >"$d/KeloInstaller/sub/b.txt"
  printf 'x' >"$d/KeloInstaller/中文/名.txt"
  printf '%s' "$3" >"$d/DuiLib.dll"
  for lib in libcurl.dll libeay32.dll ssleay32.dll; do printf '%s' "$lib" >"$d/$lib"; done
  printf 'setup' >"$d/KeloPdfReaderSetup.exe"
  printf '[CONFIG]\r\n' >"$d/install.ini"
}
delivered old a1 d1
delivered new a2 d2
mkdir -p "$work/new/KeloInstaller/新"
printf 'new' >"$work/new/KeloInstaller/新/文件.txt"

# Entries of a zip, one per line: name, bit 11 set (0/1), DOS date and time.
entries() {
  python3 - "$1" <<'EOF'
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print('%s\t%d\t%s' % (i.filename, 1 if i.flag_bits & 0x800 else 0, i.date_time))
EOF
}
names() { entries "$1" | cut -f1; }

# --- a full package
"$tool" "$work/new" 1002 1.0.0.2 --key "$keys/update.pem" --out "$work/full" >"$work/full.log" 2>&1 ||
  { cat "$work/full.log"; exit 1; }
expected_full=$(printf '%s\n' DuiLib.dll KeloPdfReader.exe Update/update.ini a.txt libcurl.dll libeay32.dll \
  ssleay32.dll sub/b.txt 中文/名.txt 新/文件.txt | LC_ALL=C sort)
[ "$(names "$work/full/Update.zip")" = "$expected_full" ] && ok "the full package holds every installed file" ||
  { bad "the full package holds:"; names "$work/full/Update.zip"; }
[ "$(names "$work/full/Update.zip" | LC_ALL=C sort)" = "$(names "$work/full/Update.zip")" ] &&
  ok "entries in a fixed order" || bad "entries not sorted"
entries "$work/full/Update.zip" | awk -F'\t' '$1 ~ /[^ -~]/ && $2 != 1 { exit 1 }' &&
  ok "names that are not ASCII carry bit 11" || bad "a name that is not ASCII lacks bit 11"
[ "$(entries "$work/full/Update.zip" | cut -f3 | sort -u | wc -l)" = 1 ] && ok "one time for every entry" ||
  bad "entries have different times"
ini=$(python3 -c "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('Update/update.ini').decode())" \
  "$work/full/Update.zip")
[ "$ini" = $'[CONFIG]\r\nversion=1002\r\nversion_str=1.0.0.2\r' ] && ok "Update/update.ini carries the version" ||
  bad "Update/update.ini is: $ini"

# --- only what changed or is new
"$tool" "$work/new" 1003 1.0.0.3 --key "$keys/update.pem" --from "$work/old" --out "$work/delta" \
  >"$work/delta.log" 2>&1 || { cat "$work/delta.log"; exit 1; }
expected_delta=$(printf '%s\n' DuiLib.dll Update/update.ini a.txt 新/文件.txt | LC_ALL=C sort)
[ "$(names "$work/delta/Update.zip")" = "$expected_delta" ] &&
  ok "with --from: exactly the changed and new files" || { bad "the --from package holds:"; names "$work/delta/Update.zip"; }
python3 -c "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); sys.exit(z.read('a.txt') != b'a2' or z.read('DuiLib.dll') != b'd2')" \
  "$work/delta/Update.zip" && ok "the changed files hold the new bytes" || bad "a changed file holds old bytes"

# --- signature, tampering, sameness, the printed figures
openssl dgst -sha256 -verify "$keys/update.pub.pem" -signature "$work/delta/Update.zip.sig" \
  "$work/delta/Update.zip" >/dev/null && ok "the signature verifies with the public key" || bad "the signature does not verify"
cp "$work/delta/Update.zip" "$work/tampered.zip"
size=$(stat -c %s "$work/tampered.zip")
printf 'Z' | dd of="$work/tampered.zip" bs=1 seek=$((size / 2)) conv=notrunc status=none
if openssl dgst -sha256 -verify "$keys/update.pub.pem" -signature "$work/delta/Update.zip.sig" \
   "$work/tampered.zip" >/dev/null 2>&1; then bad "a changed byte still verifies"; else ok "a changed byte fails"; fi
"$tool" "$work/new" 1003 1.0.0.3 --key "$keys/update.pem" --from "$work/old" --out "$work/delta2" >/dev/null 2>&1
cmp -s "$work/delta/Update.zip" "$work/delta2/Update.zip" && cmp -s "$work/delta/Update.zip.sig" "$work/delta2/Update.zip.sig" &&
  ok "the same files give the same package and signature" || bad "a second run gave other bytes"
grep -q "size: $(stat -c %s "$work/delta/Update.zip") bytes" "$work/delta.log" &&
  grep -q "SHA-256: $(sha256sum "$work/delta/Update.zip" | cut -d' ' -f1)" "$work/delta.log" &&
  ok "it prints the size and SHA-256" || { bad "size or SHA-256 not printed right:"; cat "$work/delta.log"; }

# --- a key with a passphrase
pass="kelo-$$-$RANDOM-pp"
KP=$pass openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -aes-256-cbc -pass env:KP \
  -out "$work/protected.pem" 2>/dev/null
if "$tool" "$work/new" 1002 1.0.0.2 --key "$work/protected.pem" --out "$work/nopass" </dev/null >"$work/nopass.log" 2>&1; then
  bad "a protected key worked without its passphrase"
elif [ -e "$work/nopass/Update.zip" ]; then
  bad "a package was written although the key could not be used"
else
  ok "without KELO_UPDATE_KEY_PASSWORD a protected key is refused, nothing written"
fi
KELO_UPDATE_KEY_PASSWORD=$pass "$tool" "$work/new" 1002 1.0.0.2 --key "$work/protected.pem" --out "$work/withpass" \
  >"$work/withpass.log" 2>&1 && [ -s "$work/withpass/Update.zip.sig" ] &&
  ok "the passphrase is taken from KELO_UPDATE_KEY_PASSWORD" || { bad "the protected key did not sign:"; cat "$work/withpass.log"; }
if grep -rqF -- "$pass" "$work"/*.log "$work/withpass" 2>/dev/null; then bad "the passphrase shows up in the output"; fi

# --- unsigned: no signature left beside the new package
"$tool" "$work/new" 1002 1.0.0.2 --out "$work/withpass" >"$work/unsigned.log" 2>&1
[ ! -e "$work/withpass/Update.zip.sig" ] && grep -q "not signed" "$work/unsigned.log" &&
  ok "without --key no signature stays beside the package" || bad "an old signature stayed beside an unsigned package"

# --- refusals
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/short.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.pem" 2>/dev/null
refused() {  # what out-folder args...
  local what=$1 out=$2; shift 2
  if "$tool" "$@" --out "$work/$out" >"$work/$out.log" 2>&1; then bad "$what was accepted"
  elif [ -e "$work/$out/Update.zip" ]; then bad "$what: a package was written"
  else ok "$what is refused: $(tail -n 1 "$work/$out.log")"; fi
}
refused "a version that is no number" r1 "$work/new" "1.0 beta" 1.0.0.2
refused "a version_str that is no number" r2 "$work/new" 1002 "1.0.0.2 正式版"
refused "an RSA key of 2048 bits" r3 "$work/new" 1002 1.0.0.2 --key "$work/short.pem"
refused "an EC key" r4 "$work/new" 1002 1.0.0.2 --key "$work/ec.pem"
refused "a public key" r5 "$work/new" 1002 1.0.0.2 --key "$keys/update.pub.pem"

exit $fail
