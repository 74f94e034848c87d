#!/usr/bin/env bash
# Browser end-to-end test: Xvfb, the demo web app, the scan station and a real
# Chromium driven by Playwright; the window is clicked with xdotool. Needs the
# program built (BUILD_DIR, default build/release) and port 8090 free, since
# the page asks the station on its fixed port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
program="$build/bin/VeltorScanner"
[[ -x "$program" ]] || { echo "build the program first ($program)"; exit 1; }

# Exit code 77 tells CTest the case was skipped: a tool is missing, or another
# program holds the station's port.
for tool in Xvfb xdotool npm node cjpeg python3 "${CHROMIUM:-/usr/bin/chromium}"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
if (exec 3<>/dev/tcp/127.0.0.1/8090) 2>/dev/null; then
    echo "skipped: port 8090 is in use"
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    if ((status != 0 && status != 77)); then
        for log in "$work"/program.log "$work"/demo.log; do
            [[ -f "$log" ]] && { echo "--- $log"; tail -20 "$log"; }
        done
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$root/e2e" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
(cd "$root/examples/web-demo" && npm install --no-audit --no-fund --loglevel=error >/dev/null)

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r number <"$fifo"
export DISPLAY=":$number"

mkdir -p "$work/home/Documents" "$work/run" "$work/received"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/run"

(cd "$root/examples/web-demo" && PORT=0 DATA_DIR="$work/received" exec node server.js) \
    >"$work/demo.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q 'http://' "$work/demo.log" && break
    sleep 0.1
done
demo_url=$(grep -o 'http://[^ ]*' "$work/demo.log" | head -1)
[[ -n "$demo_url" ]] || { cat "$work/demo.log"; exit 1; }

# The window must be a real X window for xdotool, whatever the test run chose.
QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8090) 2>/dev/null && break
    sleep 0.1
done

# One sample page, made with libjpeg-turbo's own tool from a generated picture.
mkdir -p "$work/pages"
python3 -c '
import sys
w, h = 320, 240
rows = (bytes(v for x in range(w) for v in (x * 255 // w, y * 255 // h, 128)) for y in range(h))
sys.stdout.buffer.write(b"P6 %d %d 255\n" % (w, h) + b"".join(rows))
' | cjpeg -quality 90 >"$work/pages/page.jpg"

DEMO_URL="$demo_url" SAMPLE_PAGES="$work/pages" node "$root/e2e/scan_upload.mjs"
