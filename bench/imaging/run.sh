#!/usr/bin/env bash
# Builds the release configuration and runs the JPEG benchmark: our encoder and
# decoder against cjpeg/djpeg on the same A4 page, printed as ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target bench_jpeg
exec build/release/bin/bench_jpeg --benchmark_enable_random_interleaving=true "$@"
