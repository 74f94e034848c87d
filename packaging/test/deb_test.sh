#!/usr/bin/env bash
# Makes the .deb of a build with cpack, checks its contents and dependencies,
# unpacks it into a scratch root and starts the unpacked program there: a
# /scan opens its window and "Escanear" (clicked with xdotool) scans a page
# from SANE's test backend through the DSM that the program found beside
# itself, not in the build tree.
#
#   packaging/test/deb_test.sh <build folder>
#
# Runs in a network namespace of its own, so the station's port is free.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/say-why.sh"
build=$(cd "${1:?build folder}" && pwd)

if [[ ${VELTOR_DEB_NETNS:-} != 1 ]]; then
    unshare_args=(--net)
    (($(id -u) == 0)) || unshare_args+=(--map-root-user)
    exec unshare "${unshare_args[@]}" env VELTOR_DEB_NETNS=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((status != 0)); then
        for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log"; tail -30 "$log"; }; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
wait_for() {
    local what=$1 tenths=$2
    shift 2
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    echo "timed out waiting for $what"
    exit 1
}

(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1)
deb=$(ls "$work"/pkg/*.deb)

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/VeltorScanner \
    ./usr/share/icons/hicolor/scalable/apps/veltorscanner.svg \
    ./usr/share/applications/veltorscanner.desktop \
    ./etc/xdg/autostart/veltorscanner.desktop; do
    grep -qx "$file" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
done
# The DSM and its parts are the program's own, out of the linker's path.
dsm=./usr/lib/veltorscanner/libtwain_32.so
for file in "$dsm" ./usr/lib/veltorscanner/libtwain_32_ui.so; do
    grep -qx "$file" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
done
echo "DSM in the package: $dsm"
# The DSM starts its SANE helper from its own folder.
grep -qx "${dsm%/libtwain_32.so}/veltor-sane-helper" <<<"$contents" ||
    { echo "the package lacks veltor-sane-helper beside $dsm"; exit 1; }

# Depends: the linked libraries (from dpkg-shlibdeps) and what is loaded at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libcurl4 libjpeg62-turbo libsane1 qt6-qpa-plugins libqt6svg6 \
    qt6-translations-l10n; do
    tr ',' '\n' <<<"$depends" | grep -qE "^ *$package( |$)" ||
        { echo "Depends lacks $package: $depends"; exit 1; }
done

# Unpacked anywhere but its prefix: a scratch root under a path with a space.
scratch="$work/scratch root"
dpkg -x "$deb" "$scratch"
program="$scratch/usr/bin/VeltorScanner"

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r number <"$fifo"
export DISPLAY=":$number"

mkdir -p "$work/home/Documents" "$work/run" "$work/tmp"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
export SANE_CONFIG_DIR="$root/dsm/virtual-scanner"
export LSAN_OPTIONS="suppressions=$root/tests/ui/lsan.supp"
# Started from a folder without a DSM, so only the program's own tree can hold it.
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
wait_for "the station on port 8090" 300 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8090' 2>/dev/null

answer=$(curl -s 'http://127.0.0.1:8090/scan?id=P1&script=')
[[ $answer == 'console.log("scan open ok")' ]] || { echo "/scan answered: $answer"; exit 1; }
window() { xdotool search --onlyvisible --name '^Veltor Scanner \(P1\)$' 2>/dev/null | head -1; }
window_shown() { [[ -n $(window) ]]; }
wait_for "the window" 300 window_shown
# SANE runs in the helper beside the DSM of the same tree. The DSM ends its
# helper when it is closed after the scan, so the helper is looked for while
# the scan runs, not after the page is in.
dsm_folder=${dsm#.}
dsm_folder=${dsm_folder%/libtwain_32.so}
helper_program="$(realpath "$scratch$dsm_folder")/veltor-sane-helper"
our_helper_runs() {
    local pid
    for pid in $(pgrep -P "$program_pid" -x veltor-sane-hel); do
        [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$helper_program" ]] && return 0
    done
    return 1
}
# "Escanear" in the button bar; the first device's flatbed gives one page.
xdotool mousemove --window "$(window)" 64 479 click 1
wait_for "the SANE helper of the unpacked tree beside the program" 600 our_helper_runs
wait_for "a scanned page" 600 test -f "$work/state/veltorscan/P1/im0000.jpg"

mapped=$(grep -o '/.*libtwain_32\.so$' "/proc/$program_pid/maps" | sort -u)
[[ $mapped == "$(realpath "$scratch${dsm#.}")" ]] ||
    { echo "the program loaded '$mapped', not the DSM of its own tree"; exit 1; }
echo "deb ok: $(basename "$deb"), DSM loaded from $mapped, its SANE helper from the same folder"
