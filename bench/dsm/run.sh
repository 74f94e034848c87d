#!/usr/bin/env bash
# Ten feeder sheets at 300 dpi colour from SANE's test backend: through our
# DSM in native mode (each page written as BMP) against
# `scanimage --batch --format=pnm` with the same options, side by side in one
# run, ROUNDS rounds (5) in alternating order, both writing into /dev/shm. Prints the ratio of the median
# wall times (goal at most 1.10) and the memory the DSM run holds on top of
# what it held before the first page, in the program and in the DSM's SANE
# helper (goal: about one page in each).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target twain_32 veltor_dsm_ui veltor_sane_helper bench_dsm_scan >/dev/null
ROUNDS=${ROUNDS:-5} python3 - "$root" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

root = sys.argv[1]
# The pages go to a folder in memory when there is one: 167 MB a run written to
# a disk's page cache costs each side 0.1 to 0.4 s of kernel time at random
# (dirty-page writeback of the runs before), far more than the difference measured.
shm = "/dev/shm"
work = tempfile.mkdtemp(prefix="dsm-bench-",
                        dir=shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else None)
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
    # SANE's test backend now and then deadlocks while its reader thread ends,
    # in any front end: such a run is stopped after a minute and made again.
    for _ in range(3):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        start = time.monotonic()
        child = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        watchdog = threading.Timer(60, child.kill)
        watchdog.start()
        output = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
        watchdog.cancel()
        if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL:
            print("a run hung in the test backend; once more", file=sys.stderr)
            continue
        if status != 0:
            sys.exit("failed: %s" % " ".join(command))
        files = [os.path.join(folder, name) for name in os.listdir(folder)]
        return {"seconds": elapsed, "peak": usage.ru_maxrss, "pages": len(files),
                "bytes": sum(os.path.getsize(f) for f in files), "output": output}
    sys.exit("the test backend hung three times")

ours = [os.path.join(root, "build/release/bin/bench_dsm_scan"),
        os.path.join(root, "build/release/bin/libtwain_32.so"), "."]
peer = ["scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300",
        "--source", "Automatic Document Feeder", "--batch=page%d.pnm", "--format=pnm"]
results = {"dsm": [], "scanimage": []}
rounds = int(os.environ["ROUNDS"])
for r in range(rounds):
    # Alternate the order so that neither side always runs on a warm cache.
    order = [("dsm", ours), ("scanimage", peer)]
    for name, command in (order if r % 2 == 0 else reversed(order)):
        results[name].append(run(command, os.path.join(work, name)))
median = {name: statistics.median(r["seconds"] for r in runs) for name, runs in results.items()}
peak = {name: max(r["peak"] for r in runs) for name, runs in results.items()}
page_kib = 2362 * 2362 * 3 // 1024  # one 300 dpi colour page of 200 x 200 mm
for name in ("dsm", "scanimage"):
    print("%-10s %2d pages (%.1f MB)  median %.3f s of %d rounds  peak RSS %d KiB"
          % (name, results[name][0]["pages"], results[name][0]["bytes"] / 1e6, median[name],
             rounds, peak[name]))
print("ratio dsm/scanimage (median wall time): %.3f (goal <= 1.10)"
      % (median["dsm"] / median["scanimage"]))
# Our own figures, in each of the two processes (the program with the DSM, and
# the DSM's SANE helper): memory before the first page, and the peak of the batch.
fields = results["dsm"][-1]["output"].split()
def field(name):
    return int(fields[fields.index(name) + 1])
for name, prefix in (("program", ""), ("helper", "helper-")):
    before, top = field(prefix + "baseline"), field(prefix + "peak")
    print("dsm memory, %s: %d KiB before the first page, peak %d KiB: the batch adds %.2f pages"
          " of %d KiB (goal: about one page)" % (name, before, top, (top - before) / page_kib,
                                                 page_kib))
shutil.rmtree(work, ignore_errors=True)
PY
