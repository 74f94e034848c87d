#!/usr/bin/env bash
# Builds the release configuration and runs the JPEG benchmark: our page
# encoder against tjbench (libjpeg-turbo-progs) on the same pixels with the
# settings of our bytes, and our decoder against djpeg, printed as ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v tjbench >/dev/null || { echo "tjbench is missing (apt-get install libjpeg-turbo-progs)"; exit 1; }
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target bench_jpeg
exec build/release/bin/bench_jpeg --benchmark_enable_random_interleaving=true "$@"
