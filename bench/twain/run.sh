#!/usr/bin/env bash
# Builds the release configuration and runs the DIB benchmark: conversion to the
# display bitmap and strip assembly of an A4 page, against a plain copy of the
# same bytes and against Qt's BMP reader, printed as ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target bench_dib
exec build/release/bin/bench_dib --benchmark_enable_random_interleaving=true "$@"
