#!/usr/bin/env bash
# Peak memory (VmHWM) of the idle scan station after start-up against a minimal
# Qt tray program, both started side by side in the same run with the same
# platform (QT_QPA_PLATFORM: offscreen by default; xcb starts an Xvfb when
# there is no display), each in its own temporary home. Prints both and the
# ratio (goal at most 1.20); the difference is what the scan station adds to a
# bare tray program (endpoint thread, D-Bus connections, SVG icons, controls).
# The upload library and the DSM are loaded only when a scan or an upload
# needs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target VeltorScanner bench_ui_peer_tray >/dev/null

idle_seconds=${IDLE_SECONDS:-3}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# QT_QPA_PLATFORM=xcb without a display: both on an Xvfb of their own.
if [[ $QT_QPA_PLATFORM == xcb && -z ${DISPLAY:-} ]]; then
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    pids+=($!)
    read -r number <"$work/display"
    export DISPLAY=":$number"
fi

start() { # name command...
    local name=$1
    shift
    mkdir -p "$work/$name/run"
    chmod 700 "$work/$name/run"
    HOME="$work/$name" XDG_CACHE_HOME="$work/$name/cache" XDG_STATE_HOME="$work/$name/state" \
        XDG_CONFIG_HOME="$work/$name/config" \
        XDG_RUNTIME_DIR="$work/$name/run" "$@" >/dev/null 2>&1 &
    pids+=($!)
}

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

start program build/release/bin/VeltorScanner
program=${pids[-1]}
start peer build/release/bin/bench_ui_peer_tray
peer=${pids[-1]}
# Past the 200 ms endpoint start, then idle.
sleep "$idle_seconds"

program_kib=$(peak_kib "$program")
peer_kib=$(peak_kib "$peer")
echo "idle peak memory after ${idle_seconds}s ($QT_QPA_PLATFORM platform):"
printf '  VeltorScanner       %8d KiB\n' "$program_kib"
printf '  minimal Qt tray app %8d KiB\n' "$peer_kib"
awk -v a="$program_kib" -v b="$peer_kib" 'BEGIN { printf "  ratio               %8.2f (goal <= 1.20)\n", a / b }'
