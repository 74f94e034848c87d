#!/usr/bin/env bash
# Requests per second and p99 latency of the control endpoint under wrk, side by
# side in one run with nginx (one worker, keepalive_timeout 0, so it closes every
# connection as the endpoint does) serving the same 3-byte "ERR" answer.
# Prints each run and the ratios to nginx. DURATION (s), CONNECTIONS, ROUNDS.
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${DURATION:-10}
connections=${CONNECTIONS:-32}
rounds=${ROUNDS:-2}

cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target endpoint_bench_server

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

endpoint_port=$(free_port)
mkdir -p "$work/base"
build/release/bin/endpoint_bench_server "$endpoint_port" "$work/base" >"$work/endpoint.log" 2>&1 &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
printf 'ERR' >"$work/www/err.txt"
# nginx workers run as an unprivileged user when started by root.
chmod 755 "$work" "$work/www" && chmod 644 "$work/www/err.txt"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        location / { default_type text/plain; }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" &
pids+=($!)

wait_for() {
    for _ in $(seq 100); do
        curl -s -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "not answering: $1" >&2
    exit 1
}
wait_for "http://127.0.0.1:$nginx_port/err.txt"
wait_for "http://127.0.0.1:$endpoint_port/"

# Prints "<requests/s> <p99 ms>" for one wrk run.
measure() {
    wrk -t2 -c"$connections" -d"${duration}s" --latency "$1" >"$work/wrk.out"
    awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /Requests\/sec:/ { rps = $2 }
        $1 == "99%" { p99 = ms($2) }
        /Non-2xx/ { bad = $NF }
        END { printf "%.0f %.2f %s\n", rps, p99, (bad == "" ? 0 : bad) }' "$work/wrk.out"
}

declare -A total_rps
names=(nginx endpoint_err endpoint_scan)
urls=("http://127.0.0.1:$nginx_port/err.txt" "http://127.0.0.1:$endpoint_port/"
      "http://127.0.0.1:$endpoint_port/scan?id=BENCH&script=http%3A%2F%2F127.0.0.1%2Fup")
for name in "${names[@]}"; do total_rps[$name]=0; done

printf '%-14s %6s %10s %9s %8s\n' run round 'req/s' 'p99 ms' non-2xx
for round in $(seq "$rounds"); do
    # Interleaved, so that load from elsewhere on the machine hits every side alike.
    for i in "${!names[@]}"; do
        read -r rps p99 bad < <(measure "${urls[$i]}")
        printf '%-14s %6s %10s %9s %8s\n' "${names[$i]}" "$round" "$rps" "$p99" "$bad"
        total_rps[${names[$i]}]=$((total_rps[${names[$i]}] + rps))
    done
done

echo
awk -v n="${total_rps[nginx]}" -v e="${total_rps[endpoint_err]}" -v s="${total_rps[endpoint_scan]}" 'BEGIN {
    printf "ratio to nginx, \"ERR\" path:  %.2f (goal >= 0.80)\n", e / n
    printf "ratio to nginx, /scan:        %.2f\n", s / n
}'
echo "goal for /scan: p99 under 10 ms (see the p99 column of endpoint_scan)"
