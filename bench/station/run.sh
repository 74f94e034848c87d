#!/usr/bin/env bash
# Ten feeder sheets at 300 dpi colour, the whole 200 x 200 mm area of SANE's
# test backend, through the whole program (click on "Escanear" to ten page
# files on disk, the real window on Qt's offscreen platform) against
# `scanimage --batch --format=jpeg` with the same options, side by side,
# ROUNDS rounds (5) in alternating order. Prints the ratio of the median wall
# times (goal at most 1.15).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target bench_station_scan >/dev/null
ROUNDS=${ROUNDS:-5} python3 - "$root" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

root = sys.argv[1]
work = tempfile.mkdtemp(prefix="station-bench-")
sane = os.path.join(work, "sane")
os.makedirs(sane)
shutil.copy(os.path.join(root, "dsm/virtual-scanner/dll.conf"), sane)
shutil.copy(os.path.join(root, "dsm/virtual-scanner/test.conf"), sane)
config = os.path.join(work, "config")
os.makedirs(os.path.join(config, "veltorscan"))
with open(os.path.join(config, "veltorscan/sources.ini"), "w") as ini:
    ini.write("[test%3A0]\nmode=Color\nresolution=300\nsource=Automatic Document Feeder\n")
runtime = os.path.join(work, "run")
os.makedirs(runtime, mode=0o700)
env = dict(os.environ, SANE_CONFIG_DIR=sane, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
           QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))

# SANE's test backend now and then deadlocks while its reader thread exits,
# in any front end: such a run is stopped after a minute and made again.
def attempt(run):
    for _ in range(3):
        try:
            return run()
        except subprocess.TimeoutExpired:
            print("a run hung in the test backend; once more", file=sys.stderr)
    sys.exit("the test backend hung three times")

def ours():
    folder = os.path.join(work, "program")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    out = subprocess.run([os.path.join(root, "build/release/bin/bench_station_scan"), folder,
                          os.path.join(work, "VeltorScanner.ini")], env=env, check=True,
                         capture_output=True, text=True, timeout=60).stdout.split()
    return float(out[out.index("seconds") + 1]), int(out[out.index("pages") + 1])

def peer():
    folder = os.path.join(work, "scanimage")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    start = time.monotonic()
    subprocess.run(["scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300",
                    "--source", "Automatic Document Feeder", "-l", "0", "-t", "0", "-x", "200",
                    "-y", "200", "--batch=page%d.jpg", "--format=jpeg"], cwd=folder, env=env,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return time.monotonic() - start, len(os.listdir(folder))

results = {"program": [], "scanimage": []}
rounds = int(os.environ["ROUNDS"])
for r in range(rounds):
    order = [("program", ours), ("scanimage", peer)]
    for name, run in (order if r % 2 == 0 else reversed(order)):
        results[name].append(attempt(run))
median = {name: statistics.median(s for s, _ in runs) for name, runs in results.items()}
for name in ("program", "scanimage"):
    print("%-10s %2d pages  median %.3f s of %d rounds" % (name, results[name][0][1], median[name],
                                                           rounds))
print("ratio program/scanimage (median wall time): %.3f (goal <= 1.15)"
      % (median["program"] / median["scanimage"]))
shutil.rmtree(work, ignore_errors=True)
PY
