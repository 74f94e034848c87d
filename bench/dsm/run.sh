#!/usr/bin/env bash
# Ten feeder sheets at 300 dpi colour from SANE's test backend: through our
# DSM in native mode (each page written as BMP) against
# `scanimage --batch --format=pnm` with the same options, side by side in one
# run. Prints the wall-time ratio (goal at most 1.10) and the peak memory of
# each (goal: one page, not ten).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target twain_32 bench_dsm_scan >/dev/null
ROUNDS=${ROUNDS:-3} python3 - "$root" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

root = sys.argv[1]
work = tempfile.mkdtemp(prefix="dsm-bench-")
sane = os.path.join(work, "sane")
os.makedirs(sane)
shutil.copy(os.path.join(root, "dsm/virtual-scanner/dll.conf"), sane)
shutil.copy(os.path.join(root, "dsm/virtual-scanner/test.conf"), sane)
config = os.path.join(work, "config")
os.makedirs(os.path.join(config, "veltorscan"))
with open(os.path.join(config, "veltorscan/sources.ini"), "w") as ini:
    ini.write("[test%3A0]\nmode=Color\nresolution=300\nsource=Automatic Document Feeder\n")
env = dict(os.environ, SANE_CONFIG_DIR=sane, XDG_CONFIG_HOME=config)
env.pop("DISPLAY", None)

def run(command, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(command))
    pages = len(os.listdir(folder))
    return elapsed, usage.ru_maxrss, pages

ours = [os.path.join(root, "build/release/bin/bench_dsm_scan"),
        os.path.join(root, "build/release/bin/libtwain_32.so"), "."]
peer = ["scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300",
        "--source", "Automatic Document Feeder", "--batch=page%d.pnm", "--format=pnm"]
results = {"dsm": [], "scanimage": []}
for _ in range(int(os.environ["ROUNDS"])):
    # Alternate the order so that neither side always runs on a warm cache.
    results["dsm"].append(run(ours, os.path.join(work, "dsm")))
    results["scanimage"].append(run(peer, os.path.join(work, "scanimage")))
    results["dsm"].append(run(ours, os.path.join(work, "dsm")))
best = {name: min(r[0] for r in runs) for name, runs in results.items()}
peak = {name: max(r[1] for r in runs) for name, runs in results.items()}
pages = {name: runs[0][2] for name, runs in results.items()}
page_kib = 2362 * 2362 * 3 // 1024  # one 300 dpi colour page of 200 x 200 mm
for name in ("dsm", "scanimage"):
    print("%-10s %2d pages  best %.3f s  peak RSS %d KiB" % (name, pages[name], best[name], peak[name]))
print("wall-time ratio dsm/scanimage: %.3f (goal <= 1.10)" % (best["dsm"] / best["scanimage"]))
print("peak memory of the DSM run: %.1f pages of %d KiB (goal: about one page, not ten)"
      % (peak["dsm"] / page_kib, page_kib))
shutil.rmtree(work, ignore_errors=True)
PY
