"""The station benchmark's rounds (bench/station/run.sh starts it in a network
namespace of its own, with the release build made).

For each workload (a SANE test picture) and each round, in alternating order:
the real VeltorScanner on Xvfb (xcb), "Escanear" clicked, timed until ten page
files exist; and scanimage --batch --format=jpeg with the same options, timed
to its end. Prints the medians, the ratios and both peak memories.

Environment: ROUNDS (5), PICTURES ("Solid white,Color pattern"), SHEETS (10),
STATION_PREFIX (a command put before the program, e.g. a profiler).
"""
import collections
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = sys.argv[1]
PROGRAM = os.path.join(ROOT, "build/release/bin/VeltorScanner")
ROUNDS = int(os.environ.get("ROUNDS", "5"))
PICTURES = os.environ.get("PICTURES", "Solid white,Color pattern").split(",")
SHEETS = int(os.environ.get("SHEETS", "10"))
PREFIX = shlex.split(os.environ.get("STATION_PREFIX", ""))
FEEDER = "Automatic Document Feeder"
SESSION = "BENCH"
# "Escanear" in the window's own pixels at 96 dpi: x from the left, y from the bottom.
SCAN_BUTTON = (64, 31)
CLIENT = (543, 510)


Display = collections.namedtuple("Display", "name pid")
# One round of one side: wall seconds, page files, peak memory (KiB), and the
# processor seconds of the side itself and of the X server meanwhile.
Round = collections.namedtuple("Round", "seconds pages peak cpu server_cpu first")


class Hung(Exception):
    """SANE's test backend now and then deadlocks while its reader thread ends
    (in any front end): such a round is made again."""


def wait_for(what, condition, seconds, step=0.02):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Hung(what)
        time.sleep(step)


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """User and system time of a process so far (all its threads)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def sane_config(work, picture):
    folder = os.path.join(work, "sane-" + picture.replace(" ", "-").lower())
    os.makedirs(folder)
    shutil.copy(os.path.join(ROOT, "dsm/virtual-scanner/dll.conf"), folder)
    with open(os.path.join(ROOT, "dsm/virtual-scanner/test.conf")) as source:
        lines = [('test-picture "%s"\n' % picture) if line.startswith("test-picture") else line
                 for line in source]
    with open(os.path.join(folder, "test.conf"), "w") as conf:
        conf.writelines(lines)
    return folder


def start_xvfb(work):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return server, Display(":" + number, server.pid)


def pages_in(folder):
    try:
        return sum(1 for name in os.listdir(folder) if name.startswith("im") and
                   name.endswith(".jpg"))
    except FileNotFoundError:
        return 0


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True).stdout


class Station:
    """One fresh program with a home of its own, its session open and its window up."""

    def __init__(self, work, display, sane):
        self.home = tempfile.mkdtemp(prefix="program-", dir=work)
        documents = os.path.join(self.home, "Documents")
        config = os.path.join(self.home, "config")
        runtime = os.path.join(self.home, "run")
        os.makedirs(documents)
        os.makedirs(os.path.join(config, "veltorscan"))
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(documents, "VeltorScanner.ini"), "w") as ini:
            ini.write("[config]\nshowui=0\nseldevice=0\n")
        with open(os.path.join(config, "veltorscan/sources.ini"), "w") as ini:
            ini.write("[test%%3A0]\nmode=Color\nresolution=300\nsource=%s\n" % FEEDER)
        env = dict(os.environ, HOME=self.home, XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_STATE_HOME=os.path.join(self.home, "state"),
                   XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime, SANE_CONFIG_DIR=sane,
                   DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
        self.folder = os.path.join(self.home, "state/veltorscan", SESSION)
        self.log = open(os.path.join(self.home, "program.log"), "w")
        self.process = subprocess.Popen(PREFIX + [PROGRAM], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def open_session(self):
        def answered():
            try:
                with urllib.request.urlopen("http://127.0.0.1:8090/scan?id=%s&script=" % SESSION,
                                            timeout=5) as answer:
                    return b"scan open ok" in answer.read()
            except OSError:
                return False
        wait_for("the station's endpoint", answered, 30, step=0.05)
        title = "Veltor Scanner (%s)" % SESSION

        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^" + title.replace("(", r"\(").replace(")", r"\)") + "$"],
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None
        self.window = wait_for("the window", window, 30, step=0.05)
        geometry = dict(line.split("=") for line in
                        xdotool("getwindowgeometry", "--shell", self.window).split())
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        self.button = (width * SCAN_BUTTON[0] // CLIENT[0],
                       height - height * SCAN_BUTTON[1] // CLIENT[1])
        self.settle()

    def settle(self):
        """A clerk clicks a moment after the window shows, when the station has
        made the scanner ready (its SANE helper started and the scanners found):
        waits until the program and its helper have used no processor time for
        a tenth of a second."""
        def family_cpu():
            children = []
            try:
                for task in os.listdir("/proc/%d/task" % self.pid):
                    with open("/proc/%d/task/%s/children" % (self.pid, task)) as listed:
                        children += [int(child) for child in listed.read().split()]
            except OSError:
                pass
            return children, cpu_seconds(self.pid) + sum(cpu_seconds(c) for c in children)

        last = [None]

        def at_rest():
            children, used = family_cpu()
            quiet = bool(children) and used == last[0]
            last[0] = used
            return quiet
        wait_for("the station at rest with its scanner ready", at_rest, 30, step=0.1)

    def scan(self, server):
        """Seconds from the click on "Escanear" to SHEETS page files, and the
        processor time the program and the X server spent meanwhile."""
        xdotool("mousemove", "--window", self.window, str(self.button[0]), str(self.button[1]))
        before = cpu_seconds(self.pid), cpu_seconds(server)
        start = time.monotonic()
        xdotool("click", "1")
        wait_for("the first page", lambda: pages_in(self.folder) > 0, 20, step=0.002)
        self.first = time.monotonic() - start
        wait_for("the pages", lambda: pages_in(self.folder) >= SHEETS, 60, step=0.002)
        seconds = time.monotonic() - start
        self.cpu = (cpu_seconds(self.pid) - before[0], cpu_seconds(server) - before[1])
        return seconds

    def end(self, failed=False):
        peak = peak_kib(self.pid)
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        if failed:
            with open(self.log.name) as log:
                sys.stderr.write("".join(log.readlines()[-20:]))
        shutil.rmtree(self.home, ignore_errors=True)
        return peak


def ours(work, display, sane):
    station = Station(work, display, sane)
    try:
        station.open_session()
        seconds = station.scan(display.pid)
        pages = pages_in(station.folder)
    except BaseException:
        station.end(failed=True)
        raise
    return Round(seconds, pages, station.end(), *station.cpu, station.first)


def peer(work, display, sane):
    del display
    folder = tempfile.mkdtemp(prefix="scanimage-", dir=work)
    try:
        start = time.monotonic()
        process = subprocess.Popen(
            ["scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "300", "--source",
             FEEDER, "-l", "0", "-t", "0", "-x", "200", "-y", "200", "--batch=page%d.jpg",
             "--format=jpeg"], cwd=folder, env=dict(os.environ, SANE_CONFIG_DIR=sane),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Reaped here, with its own peak memory.
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > 60:
                process.kill()
                os.wait4(process.pid, 0)
                raise Hung("scanimage")
            time.sleep(0.002)
        seconds = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            sys.exit("scanimage failed")
        return Round(seconds, sum(1 for name in os.listdir(folder) if name.endswith(".jpg")),
                     usage.ru_maxrss, usage.ru_utime + usage.ru_stime, 0.0, None)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def attempt(run, *args):
    for _ in range(3):
        try:
            return run(*args)
        except Hung as hung:
            print("a round hung (%s); once more" % hung, file=sys.stderr)
    sys.exit("three rounds in a row hung")


def main():
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="station-bench-", dir=shm)
    xvfb, display = start_xvfb(work)
    os.environ["DISPLAY"] = display.name  # for xdotool
    try:
        with open("/proc/loadavg") as load:
            print("load average at the start: %s" % " ".join(load.read().split()[:3]))
        met = True
        for picture in PICTURES:
            sane = sane_config(work, picture)
            results = {"program": [], "scanimage": []}
            for r in range(ROUNDS):
                order = [("program", ours), ("scanimage", peer)]
                for name, run in (order if r % 2 == 0 else list(reversed(order))):
                    results[name].append(attempt(run, work, display, sane))
            median = {name: statistics.median(r.seconds for r in runs)
                      for name, runs in results.items()}
            print('"%s", %d sheets at 300 dpi colour, %d rounds:' % (picture, SHEETS, ROUNDS))
            for name in ("program", "scanimage"):
                runs = results[name]
                first = ("  first page %.3f s" % statistics.median(r.first for r in runs)
                         if runs[0].first is not None else "")
                print("  %-10s %2d pages  median %.3f s  (%s)%s  processor %.2f s  X server %.2f s"
                      "  peak %d KiB"
                      % (name, min(r.pages for r in runs), median[name],
                         " ".join("%.3f" % r.seconds for r in runs), first,
                         statistics.median(r.cpu for r in runs),
                         statistics.median(r.server_cpu for r in runs),
                         max(r.peak for r in runs)))
            ratio = median["program"] / median["scanimage"]
            met = met and ratio <= 1.15
            print("  ratio program/scanimage (median wall time): %.3f (goal <= 1.15)" % ratio)
        with open("/proc/loadavg") as load:
            print("load average at the end: %s" % " ".join(load.read().split()[:3]))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
