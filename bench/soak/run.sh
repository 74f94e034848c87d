#!/usr/bin/env bash
# Memory across a long day at the desk: the release program scans PAGES pages
# (feeder runs of ten sheets from the virtual scanner, 300 dpi colour), then
# uploads them all to a loopback receiver. Prints the resident size after every
# feeder run, the growth per page once the first run is in, the plateau against
# the goal (idle + 3 decoded pages), the peak against scanimage's own peak for
# the same pages (SANE's command-line front end, run side by side), and how
# long after the last scan's end and after the upload the program takes to
# settle, with its resident and its private (anonymous) memory then against
# the idle figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target VeltorScanner twain_32 >/dev/null
for tool in Xvfb xdotool scanimage python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (./scripts/install-deps)"; exit 1; }
done

pages=${PAGES:-110}
runs=$(((pages + 9) / 10))
dpi=300
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export SANE_CONFIG_DIR="$root/dsm/virtual-scanner"
feeder="Automatic Document Feeder"

# The peer: scanimage reads the same feeder runs and writes them as JPEG files.
peer_kib=0
for ((run = 0; run < runs; run++)); do
    kib=$(/usr/bin/time -f %M scanimage -d test:0 --source "$feeder" --mode Color \
        --resolution "$dpi" --format=jpeg --batch="$work/peer-%d.jpg" --batch-count=10 \
        2>&1 >/dev/null | tail -1)
    rm -f "$work"/peer-*.jpg
    ((kib > peer_kib)) && peer_kib=$kib
done

# A receiver that takes every page.
cat >"$work/receiver.py" <<'EOF'
import http.server, sys
class Take(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Take)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
python3 "$work/receiver.py" >"$work/receiver.port" &
pids+=($!)

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r number <"$fifo"
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
mkdir -p "$work/home/Documents" "$work/config/veltorscan" "$work/run"
chmod 700 "$work/run"
printf '[config]\nshowui=0\nseldevice=0\n' >"$work/home/Documents/VeltorScanner.ini"
printf '[test%%3A0]\nmode=Color\nresolution=%d\nsource=%s\n' "$dpi" "$feeder" \
    >"$work/config/veltorscan/sources.ini"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
    XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run"

# The station's port is fixed: stop when another program holds it.
if (exec 3<>/dev/tcp/127.0.0.1/8090) 2>/dev/null; then
    echo "port 8090 is in use: stop the running station first"
    exit 1
fi
build/release/bin/VeltorScanner >"$work/program.log" 2>&1 &
program=$!
pids+=($program)

waitfor() { # seconds condition...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || {
            echo "timed out: $*"
            [[ -n ${SOAK_STACKS:-} ]] && command -v gdb >/dev/null &&
                gdb -p "$program" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)'
            tail -40 "$work/program.log"
            exit 1
        }
        sleep 0.1
    done
}
listening() { (exec 3<>/dev/tcp/127.0.0.1/8090) 2>/dev/null; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$program/status"; }
private_kib() { awk '/^RssAnon:/ {print $2}' "/proc/$program/status"; }
# The resident size once the work after the last page has ended (the scan
# closing, the preview drawn): unchanged for a second, or after ten, in
# `settled`; `settled_after` is the seconds until it last changed.
settled=0 settled_after=0
settle() {
    local last=-1 now stable=0 start=$EPOCHREALTIME changed=$EPOCHREALTIME
    for _ in $(seq 100); do
        now=$(rss_kib)
        if ((now == last)); then ((++stable >= 10)) && break; else
            stable=0
            changed=$EPOCHREALTIME
        fi
        last=$now
        sleep 0.1
    done
    settled_after=$(awk -v a="$start" -v b="$changed" 'BEGIN { printf "%.1f", b - a }')
    settled=$now
}
hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$program/status"; }
window() { xdotool search --onlyvisible --pid "$program" 2>/dev/null | head -1; }
page_count() { find "$work/state/veltorscan/S1" -name 'im*.jpg' 2>/dev/null | wc -l; }
click() { # x-at-96-dpi y-from-bottom-at-96-dpi
    local w width height
    w=$(window)
    eval "$(xdotool getwindowgeometry --shell "$w")"
    xdotool mousemove --window "$w" $((WIDTH * $1 / 543)) $((HEIGHT - HEIGHT * $2 / 510)) click 1
}
# A click on a button that is still off (a feeder run ending) is lost: click
# again until the sign shows.
click_until() { # x y condition...
    local x=$1 y=$2 tries=0
    shift 2
    until "$@"; do
        click "$x" "$y"
        for _ in $(seq 20); do "$@" && return 0; sleep 0.1; done
        ((++tries < 100)) || { echo "the click never took: $*"; exit 1; }
    done
}

waitfor 30 listening
waitfor 5 test -s "$work/receiver.port"
sleep 2 # idle, past the endpoint start
idle=$(rss_kib)
idle_private=$(private_kib)
curl -s "http://127.0.0.1:8090/scan?id=S1&script=http://127.0.0.1:$(cat "$work/receiver.port")/up" >/dev/null
shown() { [[ -n $(window) ]]; }
waitfor 30 shown

echo "soak: $pages pages at $dpi dpi, feeder runs of 10, then one upload"
printf '  %-22s %8d KiB (private %d KiB)\n' "idle" "$idle" "$idle_private"
first=0
for ((run = 1; run <= runs; run++)); do
    before=$(page_count)
    has_more() { (($(page_count) > before)); }
    click_until 64 31 has_more
    full() { (($(page_count) >= run * 10)); }
    waitfor 300 full
    settle
    rss=$settled
    ((run == 1)) && first=$rss
    printf '  %-22s %8d KiB (private %d KiB, settled %s s after its last page)\n' \
        "after $((run * 10)) pages" "$rss" "$(private_kib)" "$settled_after"
done
plateau=$rss
sent() { ! test -d "$work/state/veltorscan/S1" || (($(page_count) == 0)); }
click_until 480 31 sent
settle
after_upload=$settled
after_upload_private=$(private_kib)
peak=$(hwm_kib)
printf '  %-22s %8d KiB (private %d KiB, settled %s s after the last page went)\n' \
    "after the upload" "$after_upload" "$after_upload_private" "$settled_after"
printf '  %-22s %8d KiB\n' "peak (VmHWM)" "$peak"

page_kib=$(((2362 * 2362 * 3 + 1023) / 1024)) # one decoded page at 300 dpi
goal=$((idle + 3 * page_kib))
awk -v first="$first" -v last="$plateau" -v n=$(((runs - 1) * 10)) \
    'BEGIN { printf "  growth per page after the first run: %.1f KiB\n", n ? (last - first) / n : 0 }'
printf '  plateau %d KiB against the goal idle + 3 pages = %d KiB: %s\n' "$plateau" "$goal" \
    "$( ((plateau < goal)) && echo met || echo MISSED)"
# Idle again: the window is hidden and the session closed. What stays above the
# idle figure is mostly shared library pages the window and TLS mapped in.
printf '  back at idle after the session: resident %+d KiB, private %+d KiB against the idle figures\n' \
    $((after_upload - idle)) $((after_upload_private - idle_private))
printf '  peer: scanimage peak for the same pages %d KiB; ratio (ours / theirs) %s\n' "$peer_kib" \
    "$(awk -v a="$peak" -v b="$peer_kib" 'BEGIN { printf "%.2f", a / b }')"
