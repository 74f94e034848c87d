#!/usr/bin/env bash
# The MSI package under Wine's msiexec, as Group Policy or Intune runs it:
# a silent install for the whole machine (the program, the log-on start of
# every user under HKLM\...\Run, the Start-menu entry for all users, the
# Add/Remove Programs entry); then, while a station runs with an unsent page,
# the next version (the same package made again with a higher version)
# replaces it as a major upgrade without asking for a restart; the older
# package then refuses to install over the newer one; the silent uninstall
# takes everything away but the clerk's data.
#
#   packaging/msi/test/msi_test.sh <VeltorScanner.msi> <VeltorScanner.wxs> <VeltorScanner.exe packed> <x86|x64> <version>
#
# Wine's msiexec has no restart manager and Wine lets a running program's file
# be replaced, so the station that ran keeps running here; the README lists
# what only a Windows PC shows.
set -euo pipefail
source "$(dirname "$0")/../../../scripts/lib/say-why.sh"
source "$(dirname "$0")/../../../tests/windows/wine_sandbox.sh"
wine_sandbox_enter 1024x768x24 "$0" "$@"

msi=$(realpath "${1:?MSI package}")
wxs=$(realpath "${2:?its descriptor}")
program=$(realpath "${3:?program packed}")
arch=${4:?x86 or x64}
version=${5:?version of the package}
source "$(dirname "$0")/../../../tests/windows/wine_loader.sh"
source "$(dirname "$0")/../../../tests/windows/wine_prefix.sh"
wine_use_arch "$arch"
view=/reg:64
program_files=ProgramFiles64Folder
win64=yes
if [[ $arch == x86 ]]; then
    view=/reg:32
    program_files=ProgramFilesFolder
    win64=no
fi

uninstall_root='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

wine_own_prefix
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
# msiexec's exit code: 0 done, 3010 done but a restart wanted.
msiexec() {
    local status=0
    wine msiexec "$@" || status=$?
    echo "$status"
}
check_no_reboot() {
    if reg_value "$session_manager_key" PendingFileRenameOperations >/dev/null; then
        fail "a file was left for the next restart: $(reg_value "$session_manager_key" PendingFileRenameOperations)"
    fi
}

# The next version: the same descriptor and program, a higher version.
IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
next_msi=$work/VeltorScanner-next.msi
(cd "$(dirname "$program")" && wixl -a "$arch" -D "Version=$next_version" -D "Program=$(basename "$program")" \
    -D "ProgramFilesFolder=$program_files" -D "Win64=$win64" -o "$next_msi" "$wxs") || fail "wixl could not make the next version"
first_code=$(product_code "$msi")
next_code=$(product_code "$next_msi")
[[ -n $first_code && -n $next_code && $first_code != "$next_code" ]] ||
    fail "each build needs a product code of its own: '$first_code' '$next_code'"

wine wineboot --init >/dev/null 2>&1
wineserver -w
install_dir=$(unix_path "$(windows_variable ProgramFiles)\\Veltor Scanner")
[[ $arch == x86 ]] && install_dir=$(unix_path "$(windows_variable 'ProgramFiles(x86)')\\Veltor Scanner")
shortcut=$(unix_path "$(windows_variable ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\Veltor Scanner.lnk")
user_shortcut=$(unix_path "$(windows_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Veltor Scanner.lnk")
sessions=$(unix_path "$(windows_variable LOCALAPPDATA)\\veltorscan")
[[ -n $install_dir && -n $shortcut && -n $sessions ]] || fail "no Unix paths for the Wine prefix"

status=$(msiexec /i "$(windows_path "$msi")" /qn)
[[ $status == 0 ]] || fail "the silent install ended with $status"
cmp "$program" "$install_dir/VeltorScanner.exe" || fail "the installed program is not the one packed"
# Windows Installer resolves ProgramMenuFolder to all users' menu in a
# package for the machine (ALLUSERS=1); Wine's to the installing user's.
menu_entry() { [[ -f $shortcut || -f $user_shortcut ]]; }
menu_entry || fail "no Start-menu entry"
run_value=$(reg_value "$run_key" "Veltor Scanner") || fail "no log-on start value for every user"
[[ $run_value == "\"$(windows_path "$install_dir")\\VeltorScanner.exe\"" ]] || fail "log-on start runs $run_value"
if reg_value "$user_run_key" "Veltor Scanner" >/dev/null; then fail "a log-on start of the installing user only"; fi
[[ $(reg_value "$uninstall_root\\$first_code" DisplayVersion) == "$version" ]] ||
    fail "Add/Remove Programs does not show version $version"
check_no_reboot

# A station runs, a session open with an unsent page.
menu_entry_file=$shortcut
[[ -f $menu_entry_file ]] || menu_entry_file=$user_shortcut
wine start /unix "$menu_entry_file" >/dev/null 2>&1 || fail "the Start-menu entry did not start ($?)"
wait_for "the program's endpoint" 60 listening
scan_answers UPG1
wait_for "the session folder" 30 test -d "$sessions/UPG1"
unsent_page UPG1 "$sessions"

# The next version over it: one product left, the newer, no restart asked.
status=$(msiexec /i "$(windows_path "$next_msi")" /qn)
[[ $status == 0 ]] || fail "the update ended with $status (3010: a restart wanted)"
check_no_reboot
reg_key_exists "$uninstall_root\\$first_code" && fail "the older version is still registered"
[[ $(reg_value "$uninstall_root\\$next_code" DisplayVersion) == "$next_version" ]] ||
    fail "Add/Remove Programs does not show version $next_version"
cmp "$program" "$install_dir/VeltorScanner.exe" || fail "the updated program is not the one packed"
menu_entry || fail "the update lost the Start-menu entry"
reg_value "$run_key" "Veltor Scanner" >/dev/null || fail "the update lost the log-on start"
listing=$(find "$install_dir" -mindepth 1 -printf '%P\n' | tr '\n' ' ')
[[ $listing == "VeltorScanner.exe " ]] || fail "unexpected files after the update: $listing"
cmp "$work/page.jpg" "$sessions/UPG1/im0000.jpg" || fail "the update lost the unsent page"
listening || fail "no station answers after the update"

# The older package never goes over the newer one.
status=$(msiexec /i "$(windows_path "$msi")" /qn)
[[ $status != 0 ]] || fail "the older version installed over the newer one"
reg_key_exists "$uninstall_root\\$next_code" || fail "the refused downgrade removed the newer version"
cmp "$program" "$install_dir/VeltorScanner.exe" || fail "the refused downgrade touched the program"

# Uninstalled: nothing of the program left, the clerk's data kept.
wineserver -k
wineserver -w
status=$(msiexec /x "$(windows_path "$next_msi")" /qn)
[[ $status == 0 ]] || fail "the silent uninstall ended with $status"
check_no_reboot
[[ ! -e $install_dir ]] || fail "the install folder is still there: $(ls -A "$install_dir")"
menu_entry && fail "the Start-menu entry is still there"
if reg_value "$run_key" "Veltor Scanner" >/dev/null; then fail "the log-on start value is still there"; fi
reg_key_exists "$uninstall_root\\$next_code" && fail "Add/Remove Programs still lists it"
cmp "$work/page.jpg" "$sessions/UPG1/im0000.jpg" || fail "the uninstall took the clerk's unsent page"
[[ -n $(find "$HOME" "$WINEPREFIX/drive_c/users" -name VeltorScanner.ini -print -quit) ]] ||
    fail "the uninstall took the clerk's settings"
echo "MSI $version installed, updated to $next_version, downgrade refused, uninstalled"
