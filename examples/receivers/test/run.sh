#!/usr/bin/env bash
# Sends real pages with the station's own upload client (SEND_PAGE) to one
# receiver example and checks what it stored:
#
#   SEND_PAGE=build/dev/bin/receiver_send_page run.sh php|flask|node|nginx
#
# php: upload.php under `php -S` with the settings its header names, and once
#      with PHP's defaults, which must refuse a 300 dpi page;
# flask, node: the receivers as they stand;
# nginx: veltor-upload.conf in front of the Flask receiver, and once without
#      its client_max_body_size, which must refuse the page.
# Runs in a network namespace of its own so the fixed ports never collide.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/../../scripts/lib/say-why.sh"
receiver=${1:?php, flask, node or nginx}
send_page=${SEND_PAGE:?path of receiver_send_page}

if [[ ${VELTOR_RECEIVER_NETNS:-} != 1 ]]; then
    unshare_args=(--net)
    (($(id -u) == 0)) || unshare_args+=(--map-root-user)
    exec unshare "${unshare_args[@]}" env VELTOR_RECEIVER_NETNS=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((status != 0)); then
        for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log"; tail -20 "$log"; }; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_listening() {
    for _ in $(seq 300); do
        listening "$1" && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1"
    exit 1
}
start() { # name, then the command
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
}

# The pages as the station keeps them: a 300 dpi colour page of SANE's test
# pattern (more than PHP's 2M and nginx's 1m), under the clerk's cache folder,
# and one whose name holds a Windows path, as a Windows station sends it.
clerk="$work/home/clerk/.cache/veltorscan/A17"
mkdir -p "$clerk"
SANE_CONFIG_DIR="$here/../../dsm/virtual-scanner" scanimage -d test:0 --mode Color \
    --resolution 300 --format=pnm 2>/dev/null | cjpeg -quality 90 >"$clerk/im0003.jpg"
big="$clerk/im0003.jpg"
(($(stat -c %s "$big") > 2 * 1024 * 1024)) || { echo "the test page is too small to prove the limits"; exit 1; }
windows="$clerk/C:\\Users\\clerk\\AppData\\Local\\veltorscan\\A17\\im0004.jpg"
head -c 20000 "$big" >"$windows"
# A later batch of the same record: its first page has a name taken by other bytes.
mkdir -p "$clerk/later"
again="$clerk/later/im0003.jpg"
head -c 30000 "$big" >"$again"

received="$work/received"
mkdir -p "$received"
export RECEIVED_DIR="$received"
# Upload addresses signed for their session, as the README tells web developers.
export UPLOAD_SECRET=s3cret
sign() { # id, expiry
    printf '%s.%s' "$1" "$2" | openssl dgst -sha256 -hmac "$UPLOAD_SECRET" -hex | sed 's/^.* //'
}
later=$(($(date +%s) + 3600))
signed() { # url, id
    local id=$2
    echo "$1?t=$later.$(sign "$id" "$later")"
}

case "$receiver" in
php)
    start php php -n -S 127.0.0.1:8001 -t "$here/php" \
        -d upload_max_filesize=32M -d post_max_size=33M -d file_uploads=1
    start php-defaults php -n -S 127.0.0.1:8002 -t "$here/php" -d file_uploads=1
    url="http://127.0.0.1:8001/upload.php"
    refusing="http://127.0.0.1:8002/upload.php"
    wait_listening 8001
    wait_listening 8002
    ;;
flask)
    PORT=8001 start flask /usr/bin/python3 "$here/flask/app.py"
    url="http://127.0.0.1:8001/upload"
    wait_listening 8001
    ;;
node)
    PORT=8001 start node node "$here/node/server.js"
    url="http://127.0.0.1:8001/upload"
    wait_listening 8001
    ;;
nginx)
    PORT=5000 start flask /usr/bin/python3 "$here/flask/app.py"
    for variant in with without; do
        port=$([[ $variant == with ]] && echo 8001 || echo 8002)
        # Its workers may run as another user: they keep request bodies here.
        mkdir -p "$work/nginx-$variant"
        chmod 755 "$work"
        chmod 777 "$work/nginx-$variant"
        {
            echo "daemon off; pid $work/nginx-$variant/pid; error_log $work/nginx-$variant.log;"
            echo "events {}"
            echo "http { access_log off; client_body_temp_path $work/nginx-$variant;"
            echo "  proxy_temp_path $work/nginx-$variant;"
            echo "  server { listen 127.0.0.1:$port;"
            if [[ $variant == with ]]; then
                cat "$here/nginx/veltor-upload.conf"
            else
                grep -v client_max_body_size "$here/nginx/veltor-upload.conf"
            fi
            echo "} }"
        } >"$work/nginx-$variant.conf"
        start "nginx-$variant-run" nginx -c "$work/nginx-$variant.conf" -e stderr
    done
    url="http://127.0.0.1:8001/upload"
    refusing="http://127.0.0.1:8002/upload"
    wait_listening 5000
    wait_listening 8001
    wait_listening 8002
    ;;
*)
    echo "unknown receiver $receiver"
    exit 2
    ;;
esac

# Each case: session id, page file, where it must be stored ("" = refused).
# The same page twice is a retry; another page of a taken name gets a new one.
cases=(
    "A17|$big|A17/im0003.jpg"
    "A17|$windows|A17/im0004.jpg"
    "A17|$big|A17/im0003.jpg"
    "A17|$again|A17/im0003-2.jpg"
    "a b|$big|"
)
for case in "${cases[@]}"; do
    IFS='|' read -r id page stored <<<"$case"
    out=$("$send_page" "$(signed "$url" "$id")" "$id" "$page" 2>&1) && sent=1 || sent=0
    if [[ -n $stored ]]; then
        ((sent)) || fail "$receiver did not take $(basename "$page") for $id: $out"
        cmp -s "$page" "$received/$stored" || fail "$receiver did not store $stored byte for byte"
    else
        ((!sent)) || fail "$receiver took a page for the id '$id'"
        [[ $out == *" 400 "* ]] || fail "$receiver refused the id '$id' with '$out', not a 400"
    fi
done
# Only those three files: no folder named after the clerk's path, no page
# replaced, no temporary file left, nothing else.
found=$(cd "$received" && find . -type f | sort | tr '\n' ' ')
[[ $found == "./A17/im0003-2.jpg ./A17/im0003.jpg ./A17/im0004.jpg " ]] ||
    fail "$receiver stored: $found"
cmp -s "$big" "$received/A17/im0003.jpg" || fail "$receiver replaced im0003.jpg"

# An address signed for another session, or whose signature has expired, is refused.
earlier=$(($(date +%s) - 60))
for bad in "$url?t=$later.$(sign B2 "$later")" "$url?t=$earlier.$(sign A17 "$earlier")" "$url"; do
    out=$("$send_page" "$bad" A17 "$windows" 2>&1) && fail "$receiver took a page for $bad"
    [[ $out == *" 403 "* ]] || fail "$receiver answered '$out' for $bad, not a 403"
done

if [[ -n ${refusing:-} ]]; then
    out=$("$send_page" "$(signed "$refusing" B2)" B2 "$big" 2>&1) && fail "$receiver took a 300 dpi page without its size settings"
    [[ $out == *" 413 "* ]] || fail "$receiver without its size settings answered '$out', not a 413"
fi

((failures == 0)) || exit 1
echo "receiver $receiver ok"
