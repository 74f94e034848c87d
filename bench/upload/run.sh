#!/usr/bin/env bash
# Builds the release configuration and uploads 20 pages of 3 MB to a receiver on
# loopback, with our client and with curl posting the same files side by side;
# prints the wall-time ratio and the peak memory of each.
# Extra arguments go to bench_upload (--pages N --megabytes S --rounds R).
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v curl >/dev/null || { echo "curl is needed as the peer tool" >&2; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target bench_upload
exec build/release/bin/bench_upload "$@"
