#!/usr/bin/env bash
# VeltorScanner.exe end to end under Wine: a /scan from the host on loopback,
# real clicks (xdotool) on "Escanear", on the preview (a turn) and on the trash
# icon with "Sí" in the question, then "Guardar >>" to a loopback receiver. The
# pages must arrive byte for byte as the page files were, and the window must
# go back to the tray. Last, a second start must end on its own. The display
# runs at 144 dpi, and the window must be scaled to it.
#
#   tests/windows/e2e/shell_e2e.sh <VeltorScanner.exe> <window_probe.exe> <virtual source .ds> <x86|x64>
#
# Port 8090 belongs to a network namespace of this test's own. Wine opens
# sockets in its server's process, so the program runs in a Wine prefix of its
# own, made here, whose server starts inside that namespace. The clicks go to
# a display of its own too, where no other test's window can lie over the
# program's.
set -euo pipefail
source "$(dirname "$0")/../../../scripts/lib/say-why.sh"
source "$(dirname "$0")/../wine_sandbox.sh"
wine_sandbox_enter 1280x1024x24 "$0" "$@"

program=$(realpath "${1:?program}")
probe=$(realpath "${2:?window probe}")
source_ds=$(realpath "${3:?virtual source}")
arch=${4:?x86 or x64}
source "$(dirname "$0")/../wine_loader.sh"
source "$(dirname "$0")/../wine_dsm.sh"
wine_use_arch "$arch"
title="Veltor Scanner (E2E)"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
receiver_pid=
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
    [[ -n $receiver_pid ]] && kill "$receiver_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    # What the window showed then.
    for control in GoAcquire Button1 lblPages pnlRot Image1 ImageHolder; do
        echo "  $control: $(probe "$title" "$control")" >&2
    done
    exit 1
}
probe() { WINEDLLOVERRIDES="mscoree,mshtml=" wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
# Clicks the middle of a control of a window, as the user would.
click() {
    local place
    place=$(probe "$1" "$2") || fail "no control $2 in \"$1\""
    read -r x y _ <<<"$place"
    xdotool mousemove --sync "$x" "$y" click 1
}
window_shown() { [[ $(probe "$title" | cut -d' ' -f1) == 1 ]]; }
window_hidden() { [[ $(probe "$title" | cut -d' ' -f1) == 0 ]]; }
scan_enabled() { [[ $(probe "$title" GoAcquire | cut -d' ' -f3) == 1 ]]; }
pages_shown() { [[ $(probe "$title" lblPages | cut -d' ' -f5-) == "$1" ]]; }
page_count() { find "$session" -maxdepth 1 -name 'im*.jpg' 2>/dev/null | wc -l; }
has_pages() { [[ $(page_count) -eq $1 ]]; }
received() { [[ $(find "$work/received" -name '*.jpg' | wc -l) -eq $1 ]]; }
box_shown() { [[ $(probe "$1" | cut -d' ' -f1) == 1 ]]; }
changed() { ! cmp -s "$1" "$2"; }
# Width and height of a baseline JPEG.
jpeg_size() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
i = 2
while i < len(data):
    marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
    if marker in (0xC0, 0xC1, 0xC2):
        height, width = struct.unpack(">HH", data[i + 5:i + 9])
        print(width, height)
        break
    i += 2 + length
PY
}

# A prefix of this run's own at 144 dpi, with Wine's DSM where Windows has its
# own and the virtual source where Wine's DSM looks.
WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
wine_install_dsm "$WINEPREFIX" "$arch"
sources=$WINEPREFIX/drive_c/windows/twain_64
[[ $arch == x86 ]] && sources=$WINEPREFIX/drive_c/windows/twain_32
mkdir -p "$sources"
cp "$source_ds" "$sources/sane.ds"
local_appdata=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
session=$(winepath -u "$local_appdata\\veltorscan\\E2E" 2>/dev/null | tr -d '\r')
[[ -n $session ]] || fail "no Unix path for the session folder"

mkdir -p "$work/received" "$work/sent"
python3 "$(dirname "$0")/receiver.py" "$work/received" "$work/port" &
receiver_pid=$!
wait_for "the receiver" 20 test -s "$work/port"
upload="http://127.0.0.1:$(cat "$work/port")/upload"

VELTOR_VIRTUAL_PAGES=3 WINEDLLOVERRIDES="mscoree,mshtml=;sane.ds=n" wine "$program" >/dev/null 2>&1 &
program_pid=$!
wait_for "the endpoint" 60 listening
answer=$(curl -s "http://127.0.0.1:8090/scan?id=E2E&script=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$upload")")
[[ $answer == 'console.log("scan open ok")' ]] || fail "/scan answered: $answer"
wait_for "the window" 30 window_shown
# The window's 543 x 510 pixels at 96 dpi, scaled to the display's 144 dpi.
read -r _ _ _ _ _ client_width client_height <<<"$(probe "$title")"
[[ "$client_width x $client_height" == "815 x 765" ]] ||
    fail "client area $client_width x $client_height at 144 dpi"

click "$title" GoAcquire
wait_for "three pages" 60 has_pages 3
wait_for "the scan's end" 30 scan_enabled
wait_for "the page indicator" 10 pages_shown "3 / 3"

# A click on the preview turns the page shown (the last) a quarter turn.
cp "$session/im0002.jpg" "$work/before-turn.jpg"
read -r width height <<<"$(jpeg_size "$work/before-turn.jpg")"
click "$title" ImageHolder
wait_for "the turn" 30 changed "$work/before-turn.jpg" "$session/im0002.jpg"
wait_for "the end of the turn" 30 scan_enabled
[[ $(jpeg_size "$session/im0002.jpg") == "$height $width" ]] || fail "the page was not turned"

# The trash icon asks; "Sí" deletes the page shown.
click "$title" Image1
wait_for "the deletion question" 30 box_shown "Atención"
click "Atención" "Sí"
wait_for "the deletion" 30 has_pages 2
wait_for "the page indicator" 10 pages_shown "2 / 2"

n=0
for page in $(find "$session" -maxdepth 1 -name 'im*.jpg' | sort); do
    cp "$page" "$work/sent/$n.jpg"
    n=$((n + 1))
done

click "$title" Button1
wait_for "the pages at the receiver" 60 received 2
wait_for "the window back in the tray" 30 window_hidden
for n in 0 1; do
    cmp "$work/sent/$n.jpg" "$work/received/$n.jpg" || fail "page $n differs"
done
[[ ! -d $session ]] || fail "the session folder is still there"

# A second start ends by itself, and the first goes on answering.
timeout 60 "$VELTOR_WINE_LOADER" "$program" >/dev/null 2>&1 || fail "a second start did not end on its own"
kill -0 "$program_pid" 2>/dev/null || fail "the first instance ended"
listening || fail "the first instance stopped answering"
echo "PASS"
