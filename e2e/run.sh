#!/usr/bin/env bash
# Browser end-to-end test: a real browser opens a session through the
# JavaScript client, xdotool scans ten feeder sheets from SANE's test backend
# through our DSM, turns one page, deletes one and presses "Guardar >>", and
# the demo web app must receive exactly the remaining pages, byte for byte
# (scan_upload.mjs). Then the page asks for scan settings and follows the
# session through events, and for one PDF (session_settings.mjs); in Chromium,
# Local Network Access with and without the administrator's policy
# (local_network_access.mjs).
#
#   e2e/run.sh [chromium|firefox ...]     (both when none is named)
#
# BUILD_DIR picks the build (default build/release). Runs in a network
# namespace of its own, so the station's fixed port 8090 never collides;
# E2E_NO_INSTALL=1 skips `npm ci` (CTest installs once, before the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/say-why.sh"
build=${BUILD_DIR:-$root/build/release}
program="$build/bin/VeltorScanner"
browsers=("$@")
((${#browsers[@]})) || browsers=(chromium firefox)

if [[ ${VELTOR_E2E_NETNS:-} != 1 ]]; then
    [[ -x "$program" && -f "$build/bin/libtwain_32.so" ]] ||
        { echo "build VeltorScanner and twain_32 first ($build)"; exit 1; }
    if [[ ${E2E_NO_INSTALL:-} != 1 ]]; then
        # Before the namespace: npm needs the network.
        for dir in e2e examples/web-demo; do
            (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
        done
    fi
    # Root (as in CI) makes the namespace directly; anyone else through a
    # user namespace in which they are root.
    unshare_args=(--net --mount)
    (($(id -u) == 0)) || unshare_args+=(--map-root-user)
    exec unshare "${unshare_args[@]}" env VELTOR_E2E_NETNS=1 "$0" "${browsers[@]}"
fi
ip link set lo up
# A second loopback address: another site of its own for the browser.
ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true
# An address outside the private and loopback ranges (a documentation range,
# only inside this namespace): a page served from it is a public site.
ip addr add 198.51.100.7/32 dev lo
export PUBLIC_ADDRESS=198.51.100.7

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((status != 0)); then
        for log in "$work"/*.log; do
            [[ -f "$log" ]] && { echo "--- $log"; tail -30 "$log"; }
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Waits for a condition with a deadline (tenths of a second).
wait_for() {
    local what=$1 tenths=$2
    shift 2
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    echo "timed out waiting for $what"
    return 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r number <"$fifo"
export DISPLAY=":$number"

# A home of its own: settings, session folders and the DSM's scan choices.
mkdir -p "$work/home/Documents" "$work/run" "$work/received" "$work/config/veltorscan"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
# No administrator policy of this machine reaches the station under test.
export XDG_CONFIG_DIRS="$work/xdg"
export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/run"
# The first device scans from its feeder (ten sheets) at a low resolution,
# without its own window: the choices a clerk would have made there before.
cat >"$work/config/veltorscan/sources.ini" <<'EOF'
[test:0]
mode=Color
resolution=75
source=Automatic Document Feeder
pagesize=a4
EOF
# The virtual scanner with an area that takes A4 paper, which the first device
# scans: a page taller than wide, so that a quarter turn shows in its size.
mkdir -p "$work/sane"
cp "$root/dsm/virtual-scanner/dll.conf" "$work/sane/"
sed 's/^geometry_max .*/geometry_max 300.0/' "$root/dsm/virtual-scanner/test.conf" >"$work/sane/test.conf"
grep -qx 'geometry_max 300.0' "$work/sane/test.conf"
export SANE_CONFIG_DIR="$work/sane"
# The window suites' leak suppressions (SANE's test backend, Qt's pool threads).
export LSAN_OPTIONS="suppressions=$root/tests/ui/lsan.supp"

(cd "$root/examples/web-demo" && PORT=0 DATA_DIR="$work/received" exec node server.js) \
    >"$work/demo.log" 2>&1 &
pids+=($!)
wait_for "the demo" 100 grep -q 'http://' "$work/demo.log"
demo_url=$(grep -o 'http://[^ ]*' "$work/demo.log" | head -1)
# Only the demo's pages may open sessions.
demo_ip_url=${demo_url/localhost/127.0.0.1}
printf '[config]\r\norigins=%s %s\r\n' "${demo_url%/}" "${demo_ip_url%/}" >"$HOME/Documents/VeltorScanner.ini"

# The window must be a real X window for xdotool, whatever the test run chose.
QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
pids+=($!)
wait_for "the station on port 8090" 300 listening 8090

# Chromium's managed policies, in this mount namespace only: the demo's origin
# may reach the loopback network without a prompt, as an IT department sets it.
mkdir -p "$work/chromium-etc/policies/managed"
[[ -d /etc/chromium ]] || mkdir -p /etc/chromium
cp -a /etc/chromium/. "$work/chromium-etc/" 2>/dev/null || true
printf '{ "LocalNetworkAccessAllowedForUrls": ["%s"], "LoopbackNetworkAllowedForUrls": ["%s"] }\n' \
    "${demo_ip_url%/}" "${demo_ip_url%/}" >"$work/chromium-etc/policies/managed/veltor-scanner.json"
mount --make-rprivate / 2>/dev/null || true
mount --bind "$work/chromium-etc" /etc/chromium

# Another site serving the client, which no policy names.
mkdir -p "$work/other"
cp "$root/examples/client/veltor-scanner.js" "$work/other/"
echo '<!doctype html><title>other</title>' >"$work/other/index.html"
(cd "$work/other" && exec python3 -m http.server 8093 --bind 127.0.0.2) >"$work/other.log" 2>&1 &
pids+=($!)
wait_for "the other site" 100 bash -c '(exec 3<>/dev/tcp/127.0.0.2/8093) 2>/dev/null'

for browser in "${browsers[@]}"; do
    DEMO_URL="$demo_url" node "$root/e2e/scan_upload.mjs" "$browser"
    DEMO_URL="$demo_url" node "$root/e2e/session_settings.mjs" "$browser"
    if [[ $browser == chromium ]]; then
        DEMO_URL="$demo_ip_url" OTHER_URL="http://127.0.0.2:8093/" node "$root/e2e/local_network_access.mjs"
    fi
done
