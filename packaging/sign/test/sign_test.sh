#!/usr/bin/env bash
# Signing with a throwaway certificate made here: the program, the MSI package
# and an NSIS installer made with the signing command (so its uninstaller is
# signed as it is written) each carry a signature that osslsigncode verifies
# against that certificate; the uninstaller the installer writes under Wine
# does too. A wrong password signs nothing and leaves the file as it was. The
# build's own files are unsigned unless the build was given a certificate.
#
#   packaging/sign/test/sign_test.sh <VeltorScanner.exe packed> <VeltorScanner.msi> <VeltorScanner.nsi> <x86|x64> <version> <signed: ON|OFF>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../scripts/lib/say-why.sh"
source "$here/../../../tests/windows/wine_sandbox.sh"
wine_sandbox_enter 1024x768x24 "$0" "$@"

program=$(realpath "${1:?program packed}")
msi=$(realpath "${2:?MSI package}")
nsi=$(realpath "${3:?NSIS script}")
arch=${4:?x86 or x64}
version=${5:?version}
build_signed=${6:?whether the build signs}
sign=$(realpath "$here/../sign-windows.sh")
source "$here/../../../tests/windows/wine_loader.sh"
source "$here/../../../tests/windows/wine_prefix.sh"
wine_use_arch "$arch"

wine_own_prefix
signed() { osslsigncode extract-signature -in "$1" -out "$work/extracted.der" >/dev/null 2>&1; }
verified() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1 | grep -q "^Signature verification: ok"; }

# The build's own files: signed exactly when it was given a certificate.
for file in "$program" "$msi"; do
    if [[ $build_signed == ON ]]; then
        signed "$file" || fail "the build was given a certificate but $file is not signed"
    else
        signed "$file" && fail "$file is signed, though the build was given no certificate"
    fi
done

# A throwaway code-signing certificate, its key and chain in a PKCS#12 file
# whose password is in a file of its own.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Veltor Scanner test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
printf 'throwaway-%s\n' "$RANDOM$RANDOM" >"$work/password"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
    -passout "file:$work/password"

cp "$program" "$work/VeltorScanner.exe"
cp "$msi" "$work/VeltorScanner.msi"
for file in "$work/VeltorScanner.exe" "$work/VeltorScanner.msi"; do
    "$sign" "$work/cert.p12" "$work/password" "$file" || fail "signing $file failed"
    verified "$file" || fail "$file: $(osslsigncode verify -CAfile "$work/cert.pem" -in "$file" 2>&1 | tail -3)"
done

# The wrong password: an error, and the file as it was.
cp "$program" "$work/wrong.exe"
echo wrong >"$work/wrong-password"
if "$sign" "$work/cert.p12" "$work/wrong-password" "$work/wrong.exe" 2>/dev/null; then
    fail "signing with the wrong password succeeded"
fi
cmp "$program" "$work/wrong.exe" || fail "a failed signing changed the file"
[[ -z $(find "$work" -name '*.signing.*') ]] || fail "a failed signing left its temporary file"

# The installer made as the build makes it with a certificate.
makensis -V2 -WX "-DARCH=$arch" "-DPROGRAM=$work/VeltorScanner.exe" "-DVERSION=$version" \
    "-DOUTFILE=$work/VeltorScanner-setup.exe" "-DSIGN_COMMAND=$sign $work/cert.p12 $work/password" "$nsi" >"$work/makensis.log" 2>&1 ||
    fail "makensis with the signing command failed: $(grep -i -A3 warning "$work/makensis.log")"
"$sign" "$work/cert.p12" "$work/password" "$work/VeltorScanner-setup.exe"
verified "$work/VeltorScanner-setup.exe" || fail "the installer's signature does not verify"

# Installed, its uninstaller and program carry the signature too.
wine wineboot --init >/dev/null 2>&1
wineserver -w
read -ra dir_words <<<"/D=C:\\Signed test"
wine "$work/VeltorScanner-setup.exe" /S "${dir_words[@]}" || fail "the signed installer failed ($?)"
installed=$(winepath -u 'C:\Signed test' | tr -d '\r')
verified "$installed/Uninstall.exe" || fail "the uninstaller it wrote is not signed"
verified "$installed/VeltorScanner.exe" || fail "the installed program is not signed"
echo "signed and verified: program, MSI, installer, uninstaller"
