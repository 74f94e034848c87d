#!/usr/bin/env bash
# The whole program as a clerk runs it: the release VeltorScanner on Xvfb with
# Qt's xcb platform, a session opened through /scan, "Escanear" clicked with
# xdotool, ten feeder sheets at 300 dpi colour over the whole 200 x 200 mm area
# of SANE's test backend, timed from the click until ten page files exist.
# Beside it, in the same run and in alternating order, `scanimage --batch
# --format=jpeg` with the same options and the same SANE configuration. Two
# workloads: the test picture "Solid white" (blank paper) and "Color pattern".
# Prints the median wall times and both ratios (goal at most 1.15).
#
#   bench/station/run.sh            ROUNDS=5 by default; PICTURES to pick workloads
#
# Each program starts fresh (as a clerk's first scan of the day), in a home of
# its own under /dev/shm: on a disk, the writeback of earlier rounds costs
# either side up to 0.4 s at random. Runs in a network namespace of its own, so
# the station's fixed port 8090 never collides with another one on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

if [[ ${VELTOR_BENCH_NETNS:-} != 1 ]]; then
    for tool in Xvfb xdotool scanimage python3 unshare ip; do
        command -v "$tool" >/dev/null || { echo "$tool is missing (./scripts/install-deps)"; exit 1; }
    done
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${JOBS:-2}" --target VeltorScanner twain_32 veltor_dsm_ui \
        >/dev/null
    unshare_args=(--net)
    (($(id -u) == 0)) || unshare_args+=(--map-root-user)
    exec unshare "${unshare_args[@]}" env VELTOR_BENCH_NETNS=1 "$0" "$@"
fi
ip link set lo up
exec python3 "$root/bench/station/station_bench.py" "$root"
