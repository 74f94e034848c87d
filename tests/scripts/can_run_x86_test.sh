#!/usr/bin/env bash
# scripts/can-run-x86: both forced answers, a bad value, and the real probe,
# whose answer must agree with what the kernel does with a 32-bit program.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=$root/scripts/can-run-x86

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# forced value | exit status | what the output must hold
cases=(
    "yes|0|"
    "no|1|does not start 32-bit programs"
    "maybe|2|must be yes or no"
)
for row in "${cases[@]}"; do
    IFS='|' read -r forced want_status want_text <<<"$row"
    status=0
    out=$(VELTOR_RUNS_32BIT=$forced "$probe" 2>&1) || status=$?
    [[ $status == "$want_status" ]] || fail "VELTOR_RUNS_32BIT=$forced: exit $status, not $want_status ($out)"
    [[ $out == *"$want_text"* ]] || fail "VELTOR_RUNS_32BIT=$forced: said '$out'"
done

# Unforced, the probe runs its own i386 program. A second opinion from
# the kernel: a 32-bit program of the system's own, where there is one (wine32
# on machines that have it), or else the answer must at least be well formed.
status=0
out=$(env -u VELTOR_RUNS_32BIT "$probe") || status=$?
case $status in
0) [[ -z $out ]] || fail "a yes said '$out'" ;;
1) [[ $out == "this machine's kernel does not start 32-bit programs ("*")" ]] || fail "a no said '$out'" ;;
*) fail "the probe ended with $status: $out" ;;
esac
wine32=/usr/lib/wine/wine
if [[ -x $wine32 && $(od -An -tx1 -j4 -N1 "$wine32") == " 01" ]]; then
    reference=0
    "$wine32" --version >/dev/null 2>&1 || reference=$?
    if ((reference == 126)); then
        ((status == 1)) || fail "the kernel refused wine32, but the probe said it starts 32-bit programs"
    else
        ((status == 0)) || fail "wine32 started, but the probe said no: $out"
    fi
fi
((status == 0)) && out="this machine's kernel starts 32-bit programs"
echo "probe: $out"
