#!/usr/bin/env bash
# Posts two pages with our client to the demo web application, whose multipart
# parser (multer) nobody here wrote, and checks what it stored and listed.
# Usage: web_demo_test.sh UPLOAD_PAGE_TOOL DEMO_COPY_DIR
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/say-why.sh"
tool=$1
demo=$2
work=$(mktemp -d)
server_pid=
cleanup() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Made here: the background job opens it a moment later, maybe after the first read.
: >"$work/server.log"
PORT=0 DATA_DIR="$work/received" node "$demo/server.js" >>"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 1 300); do
    port=$(sed -n 's#.*http://localhost:\([0-9]*\)/.*#\1#p' "$work/server.log")
    [[ -n $port ]] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; exit 1; }
    sleep 0.1
done
[[ -n $port ]] || { echo "demo server did not start"; cat "$work/server.log"; exit 1; }

mkdir -p "$work/session/A17"
head -c 200000 /dev/urandom >"$work/session/A17/im0000.jpg"
printf '\xff\xd8\r\n--------\r\n\x00\xff\xd9' >"$work/session/A17/im0001.jpg"
cp "$work/session/A17/im0000.jpg" "$work/expected0"
cp "$work/session/A17/im0001.jpg" "$work/expected1"

for n in 0 1; do
    "$tool" "http://localhost:$port/upload?from=test" A17 "$work/session/A17/im000$n.jpg"
    [[ ! -e $work/session/A17/im000$n.jpg ]] || { echo "page $n not deleted after upload"; exit 1; }
done

listing=$(curl -sf "http://127.0.0.1:$port/pages?id=A17")
echo "$listing"
expected="[{\"name\":\"page0001.jpg\",\"size\":200000,\"sentName\":\"im0000.jpg\",\"sentPath\":\"$work/session/A17/im0000.jpg\",\"url\":\"/pages/A17/page0001.jpg\"},{\"name\":\"page0002.jpg\",\"size\":17,\"sentName\":\"im0001.jpg\",\"sentPath\":\"$work/session/A17/im0001.jpg\",\"url\":\"/pages/A17/page0002.jpg\"}]"
[[ $listing == "$expected" ]] || { echo "unexpected listing, wanted: $expected"; exit 1; }
cmp "$work/expected0" "$work/received/A17/page0001.jpg"
cmp "$work/expected1" "$work/received/A17/page0002.jpg"
curl -sf "http://127.0.0.1:$port/pages/A17/page0002.jpg" | cmp - "$work/expected1"
echo "1 passed, 0 failed"
