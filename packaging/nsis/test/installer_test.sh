#!/usr/bin/env bash
# The Windows installer under Wine, as a deployment tool runs it: a silent
# install for the whole machine into a folder whose name holds spaces, then
# the program file, the Start-menu entry for all users, the log-on start of
# every user (HKLM\...\Run) and the Add/Remove Programs key are checked; an
# install over it leaves the same files. Then the install over a running
# station, as an update is: the station is asked to end, its unsent pages
# stay, the new program replaces the file and starts, and nothing is left for
# a reboot. The next log-on starts the program by itself; the silent
# uninstall, run while it does, ends it and takes everything away but the
# clerk's data.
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
source "$(dirname "$0")/../../../tests/windows/wine_prefix.sh"
wine_use_arch "$arch"
view=/reg:64
[[ $arch == x86 ]] && view=/reg:32

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltorScanner'
install_dir="C:\\Veltor test\\Veltor Scanner"

wine_own_prefix
# The Linux processes of this prefix's programs named VeltorScanner.exe (other
# tests on this machine may run their own).
station_pids() {
    local pid
    for pid in $(pgrep -f 'VeltorScanner\.exe' || true); do
        if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid"
        fi
    done
}
no_station() { [[ -z $(station_pids) ]]; }
one_station() { [[ $(station_pids | wc -l) -eq 1 ]]; }

wine wineboot --init >/dev/null 2>&1
wineserver -w
dir_unix=$(unix_path "$install_dir")
shortcut=$(unix_path "$(windows_variable ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\Veltor Scanner.lnk")
user_shortcut=$(unix_path "$(windows_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Veltor Scanner.lnk")
sessions=$(unix_path "$(windows_variable LOCALAPPDATA)\\veltorscan")
[[ -n $dir_unix && -n $shortcut && -n $user_shortcut && -n $sessions ]] || fail "no Unix paths for the Wine prefix"

# /D= must stand unquoted at the end of the command line; wine quotes an
# argument with spaces, so the folder goes as separate words, which it joins
# with single spaces. wine returns when the installer has ended.
read -ra install_dir_words <<<"/D=$install_dir"
install() { wine "$setup" /S "${install_dir_words[@]}" || fail "the silent install ended with $?"; }
# The program and its uninstaller, nothing else (no program moved aside).
check_files() {
    cmp "$program" "$dir_unix/VeltorScanner.exe" || fail "the installed program is not the one packed"
    local listing
    listing=$(find "$dir_unix" -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
    [[ $listing == "Uninstall.exe VeltorScanner.exe " ]] || fail "unexpected files installed: $listing"
}
# Nothing of the program was scheduled for the next restart. The uninstaller's
# own copy in the temporary folder is (NSIS removes it so), which asks for no
# restart.
check_no_reboot() {
    local pending
    pending=$(reg_value "$session_manager_key" PendingFileRenameOperations) || return 0
    pending=${pending//\\0/$'\n'}
    if grep -v '\\~nsu[^\\]*\.tmp' <<<"$pending" | grep -q .; then
        fail "a file was left for the next restart: $pending"
    fi
}

install
uninstall_key_there() { reg_key_exists "$uninstall_key"; }
wait_for "the Add/Remove Programs key written" 60 uninstall_key_there
check_files
check_no_reboot

[[ -f $shortcut ]] || fail "no Start-menu entry for all users at $shortcut"
[[ ! -e $user_shortcut ]] || fail "a Start-menu entry of the installing user only"
run_value=$(reg_value "$run_key" "Veltor Scanner") || fail "no log-on start value for every user"
[[ $run_value == "\"$install_dir\\VeltorScanner.exe\"" ]] || fail "log-on start runs $run_value"
if reg_value "$user_run_key" "Veltor Scanner" >/dev/null; then fail "a log-on start of the installing user only"; fi

for name in DisplayName UninstallString QuietUninstallString InstallLocation DisplayIcon; do
    reg_value "$uninstall_key" "$name" >/dev/null || fail "Add/Remove Programs key lacks $name"
done
[[ $(reg_value "$uninstall_key" DisplayName) == "Veltor Scanner" ]] || fail "wrong DisplayName"
[[ $(reg_value "$uninstall_key" QuietUninstallString) == "\"$install_dir\\Uninstall.exe\" /S" ]] ||
    fail "wrong QuietUninstallString: $(reg_value "$uninstall_key" QuietUninstallString)"

# Installed again over itself with no station running: the same files, and
# no station started by the installer.
install
check_files
no_station || fail "the installer started a station where none ran"

# Started from its menu entry, the installed program answers; a session is
# open with unsent pages.
listening && fail "port 8090 is taken before the program started"
wine start /unix "$shortcut" >/dev/null 2>&1 || fail "the Start-menu entry did not start ($?)"
wait_for "the program's endpoint" 60 listening
scan_answers UPG1
wait_for "the session folder" 30 test -d "$sessions/UPG1"
unsent_page UPG1 "$sessions"
old_pid=$(station_pids)
[[ -n $old_pid ]] || fail "no station process found"

# The update over the running station: it is asked to end, the file is
# replaced, and a new station starts for the clerk.
install
check_files
check_no_reboot
# The installer waited for its window, its mutex and its file; Wine holds no
# file of a running program, so the process may still be ending (a loaded DSM
# takes it a moment): it must be gone soon, not at that instant.
old_ended() { [[ ! -d /proc/$old_pid ]] || grep -q '^State:[[:space:]]*Z' "/proc/$old_pid/status" 2>/dev/null; }
wait_for "the station that ran before the update to end" 20 old_ended
wait_for "the new station's endpoint" 60 listening
wait_for "one new station" 30 one_station
[[ $(station_pids) != "$old_pid" ]] || fail "the same station runs"
cmp "$work/page.jpg" "$sessions/UPG1/im0000.jpg" || fail "the unsent page of the open session was lost"
scan_answers UPG1
# Ends it (and everything else of this prefix): the user logs off.
wineserver -k
wineserver -w

# Logged on again: wineboot runs what a Windows log-on runs, the Run values
# among it, so the program must come up and answer by itself.
listening && fail "port 8090 is taken before the log-on"
wine wineboot >/dev/null 2>&1 || fail "wineboot ended with $?"
wait_for "the program started at log-on" 60 listening
scan_answers LOGON

# Uninstalled while it runs: the uninstaller copies itself away and returns at
# once; its copy ends the station, does the work and removes the key last.
wine "$dir_unix/Uninstall.exe" /S || fail "the silent uninstall did not start ($?)"
uninstall_key_gone() { ! reg_key_exists "$uninstall_key"; }
wait_for "the Add/Remove Programs key removed" 120 uninstall_key_gone
wait_for "the install folder removed" 30 test ! -e "$dir_unix"
wait_for "the station ended" 30 no_station
check_no_reboot
[[ ! -e $shortcut ]] || fail "the Start-menu entry is still there"
if reg_value "$run_key" "Veltor Scanner" >/dev/null; then fail "the log-on start value is still there"; fi
# The clerk's data stays.
# (The /scan of another id set the page aside, beside the base folder.)
page_kept() { find "$(dirname "$sessions")" -name 'im*.jpg' -exec cmp -s "$work/page.jpg" {} \; -print | grep -q .; }
page_kept || fail "the uninstall took the clerk's unsent page"
[[ -n $(find "$HOME" "$WINEPREFIX/drive_c/users" -name VeltorScanner.ini -print -quit) ]] ||
    fail "the uninstall took the clerk's settings"
echo "installed, updated over a running station and uninstalled: $install_dir"
