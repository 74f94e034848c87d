#!/usr/bin/env bash
# Signs a Windows program, installer or MSI package in place with
# osslsigncode (Authenticode, SHA-256):
#
#   packaging/sign/sign-windows.sh <certificate.p12> <password file or ""> <file> [timestamp URL]
#
# The PKCS#12 file holds the certificate, its chain and the key. Its password
# is read from a file, never given on a command line (where every user of the
# machine could read it in the process list). A timestamp keeps the signature
# valid after the certificate expires; it needs the timestamp server's network.
set -euo pipefail
cert=${1:?PKCS#12 certificate file}
password_file=$2
file=${3:?file to sign}
timestamp=${4:-}

[[ -r $cert ]] || { echo "cannot read the signing certificate $cert" >&2; exit 1; }
args=(sign -pkcs12 "$cert" -h sha256 -n "Veltor Scanner")
if [[ -n $password_file ]]; then
    [[ -r $password_file ]] || { echo "cannot read the password file $password_file" >&2; exit 1; }
    args+=(-readpass "$password_file")
fi
[[ -z $timestamp ]] || args+=(-ts "$timestamp")

# Signed beside the file, then moved over it: a failed signing leaves the
# file as it was, never half written.
signed=$(mktemp "$file.signing.XXXXXX")
trap 'rm -f "$signed"' EXIT
rm -f "$signed"
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
