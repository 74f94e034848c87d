#!/usr/bin/env bash
# The Windows installer under Wine: a silent install into a folder whose name
# holds spaces, then the program file, the Start-menu entry, the log-on start
# (HKCU\...\Run) and the Add/Remove Programs key are checked; an install over
# it leaves the same files; the program started from its Start-menu entry
# answers on port 8090, and so does the one the next log-on starts; then the
# silent uninstall, and all of it must be gone.
#
#   packaging/nsis/test/installer_test.sh <VeltorScanner-setup.exe> <VeltorScanner.exe packed> <x86|x64>
#
# Port 8090 belongs to a network namespace of this test's own. Wine opens
# sockets in its server's process, so everything runs in a Wine prefix of its
# own, made here, whose server starts inside that namespace; the prefix of the
# other tests is left as it was.
set -euo pipefail
source "$(dirname "$0")/../../../scripts/lib/say-why.sh"
source "$(dirname "$0")/../../../tests/windows/wine_sandbox.sh"
wine_sandbox_enter 1024x768x24 "$0" "$@"

setup=$(realpath "${1:?setup program}")
program=$(realpath "${2:?program packed}")
arch=${3:?x86 or x64}
source "$(dirname "$0")/../../../tests/windows/wine_loader.sh"
wine_use_arch "$arch"
view=/reg:64
[[ $arch == x86 ]] && view=/reg:32

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltorScanner'
install_dir="C:\\Veltor test\\Veltor Scanner"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The value's data as `reg query` shows it; fails when there is no such value.
reg_value() {
    local out
    out=$(wine reg query "$1" /v "$2" "$view" 2>/dev/null | tr -d '\r') || return 1
    sed -n "s/^ *$2 \{4\}REG_[A-Z_]* \{4\}//p" <<<"$out"
}
reg_key_exists() { wine reg query "$1" "$view" >/dev/null 2>&1; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

wine wineboot --init >/dev/null 2>&1
wineserver -w
dir_unix=$(unix_path "$install_dir")
appdata=$(wine cmd /c echo %APPDATA% | tr -d '\r')
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Veltor Scanner.lnk")
[[ -n $dir_unix && -n $shortcut ]] || fail "no Unix paths for the Wine prefix"

# /D= must stand unquoted at the end of the command line; wine quotes an
# argument with spaces, so the folder goes as separate words, which it joins
# with single spaces. wine returns when the installer has ended.
read -ra install_dir_words <<<"/D=$install_dir"
install() { wine "$setup" /S "${install_dir_words[@]}" || fail "the silent install ended with $?"; }
# The program and its uninstaller, nothing else.
check_files() {
    cmp "$program" "$dir_unix/VeltorScanner.exe" || fail "the installed program is not the one packed"
    local listing
    listing=$(find "$dir_unix" -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
    [[ $listing == "Uninstall.exe VeltorScanner.exe " ]] || fail "unexpected files installed: $listing"
}

install
uninstall_key_there() { reg_key_exists "$uninstall_key"; }
wait_for "the Add/Remove Programs key written" 60 uninstall_key_there

check_files

[[ -f $shortcut ]] || fail "no Start-menu entry at $shortcut"
run_value=$(reg_value "$run_key" "Veltor Scanner") || fail "no log-on start value"
[[ $run_value == "\"$install_dir\\VeltorScanner.exe\"" ]] || fail "log-on start runs $run_value"

for name in DisplayName UninstallString QuietUninstallString InstallLocation DisplayIcon; do
    reg_value "$uninstall_key" "$name" >/dev/null || fail "Add/Remove Programs key lacks $name"
done
[[ $(reg_value "$uninstall_key" DisplayName) == "Veltor Scanner" ]] || fail "wrong DisplayName"
[[ $(reg_value "$uninstall_key" QuietUninstallString) == "\"$install_dir\\Uninstall.exe\" /S" ]] ||
    fail "wrong QuietUninstallString: $(reg_value "$uninstall_key" QuietUninstallString)"

# Installed again over itself, as an update is: the program moved aside goes.
install
check_files

# Started from its menu entry, the installed program answers.
listening && fail "port 8090 is taken before the program started"
wine start /unix "$shortcut" >/dev/null 2>&1 || fail "the Start-menu entry did not start ($?)"
wait_for "the program's endpoint" 60 listening
answer=$(curl -s "http://127.0.0.1:8090/scan?id=INSTALLED&script=x")
[[ $answer == 'console.log("scan open ok")' ]] || fail "/scan answered: $answer"
# Ends it (and everything else of this prefix): the user logs off.
wineserver -k
wineserver -w

# Logged on again: wineboot runs what a Windows log-on runs, the Run values
# among it, so the program must come up and answer by itself.
listening && fail "port 8090 is taken before the log-on"
wine wineboot >/dev/null 2>&1 || fail "wineboot ended with $?"
wait_for "the program started at log-on" 60 listening
answer=$(curl -s "http://127.0.0.1:8090/scan?id=LOGON&script=x")
[[ $answer == 'console.log("scan open ok")' ]] || fail "/scan after the log-on answered: $answer"
# Ends it before it is uninstalled.
wineserver -k
wineserver -w

# The uninstaller copies itself away and returns at once; its copy does the
# work and removes the key last.
wine "$dir_unix/Uninstall.exe" /S || fail "the silent uninstall did not start ($?)"
uninstall_key_gone() { ! reg_key_exists "$uninstall_key"; }
wait_for "the Add/Remove Programs key removed" 120 uninstall_key_gone
wait_for "the install folder removed" 30 test ! -e "$dir_unix"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is still there"
if reg_value "$run_key" "Veltor Scanner" >/dev/null; then fail "the log-on start value is still there"; fi
echo "installed, checked and uninstalled: $install_dir"
