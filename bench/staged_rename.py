#!/usr/bin/env python3
"""staged_rename.py - a deployment against `pagewarden-cli watch`: 6,000 infected web files are
written into a staging folder (inside the watched tree or outside it), then renamed one by one
into the site, as deployment tools and `rsync --delay-updates` do. Reports, for each backend and
staging place, how many of the deployed files are still infected once the watch has settled
(should be 0), and how long the watch took to clean them all.

    python3 bench/staged_rename.py [--cli build/default/cli/pagewarden-cli] [--files 6000]
        [--dir /dev/shm/pwbench-staged] [--backend inotify fanotify] [--settle 60]

fanotify needs root (CAP_SYS_ADMIN); without it those runs are skipped.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time

KW = "evilstats.example"
PAGE = "<html>\r\n<body>\r\n<p>Page %d</p>\r\n</body>\r\n</html>\r\n"
INJECT = "<script src=\"http://EvilStats.example/%d.js\"></script>\n"


class Watch:
    """A running `pagewarden-cli watch --json`, with the paths it printed cleaned."""

    def __init__(self, cli, folder, backend):
        history = folder.rstrip("/") + "-history"
        shutil.rmtree(history, ignore_errors=True)
        env = dict(os.environ, PAGEWARDEN_HISTORY=history)
        self.proc = subprocess.Popen([cli, "watch", "--json", "--backend", backend, folder],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1, env=env)
        self.cleaned = set()
        self.notices = []
        self.errors = []
        self.last_line = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_errors(self):
        for line in self.proc.stderr:
            self.errors.append(line.rstrip("\n"))

    def _read(self):
        for line in self.proc.stdout:
            self.last_line = time.monotonic()
            rec = json.loads(line)
            if rec.get("status") == "cleaned":
                self.cleaned.add(rec["path"])
            elif "log" in rec and not rec["log"].startswith("文件修改"):
                self.notices.append(rec["log"])

    def wait_ready(self, probe, limit=30):
        deadline = time.monotonic() + limit
        while probe not in self.cleaned and time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            with open(probe, "w", newline="") as f:
                f.write("x" + INJECT % 0)
            time.sleep(0.02)
        if probe not in self.cleaned:
            return False
        os.unlink(probe)
        return True

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


def infected(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return KW in f.read().lower()
    except OSError:
        return True  # a deployed file that is not there is no clean file either


def run(cli, root, backend, inside, files, settle):
    shutil.rmtree(root, ignore_errors=True)
    site = os.path.join(root, "site")
    www = os.path.join(site, "www")
    staging = os.path.join(site, ".staging") if inside else os.path.join(root, "staging")
    os.makedirs(www)
    os.makedirs(staging)
    watch = Watch(cli, site, backend)
    probe = os.path.join(site, "probe.html")
    if not watch.wait_ready(probe):
        watch.stop()
        return None, "; ".join(watch.errors[-3:]) or "the watch did not start"
    names = ["page%05d.html" % i for i in range(files)]
    start = time.monotonic()
    for i, name in enumerate(names):
        with open(os.path.join(staging, name), "w", newline="") as f:
            f.write((PAGE % i).replace("</body>", INJECT % i + "</body>"))
    for name in names:
        os.rename(os.path.join(staging, name), os.path.join(www, name))
    deployed = [os.path.join(www, n) for n in names]
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        if all(p in watch.cleaned for p in deployed) or time.monotonic() - watch.last_line > 5:
            break
        time.sleep(0.05)
    took = time.monotonic() - start
    watch.stop()
    still = sum(1 for p in deployed if infected(p))
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(site + "-history", ignore_errors=True)
    return (still, took, watch.notices, watch.errors), None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/default/cli/pagewarden-cli")
    ap.add_argument("--files", type=int, default=6000)
    ap.add_argument("--dir", default="/dev/shm/pwbench-staged")
    ap.add_argument("--backend", nargs="+", default=["inotify", "fanotify"])
    ap.add_argument("--settle", type=float, default=120, help="seconds to wait at most")
    args = ap.parse_args()
    failed = False
    for backend in args.backend:
        for inside in (True, False):
            place = "inside the tree" if inside else "outside the tree"
            result, why = run(args.cli, args.dir, backend, inside, args.files, args.settle)
            if result is None:
                print("%-8s staged %-16s skipped: %s" % (backend, place, why))
                continue
            still, took, notices, errors = result
            failed |= still > 0
            print("%-8s staged %-16s %d files: %d still infected, all done in %.2f s"
                  % (backend, place, args.files, still, took))
            for line in notices:
                print("         watcher: " + line)
            if errors:
                print("         %d lines on stderr, the first: %s" % (len(errors), errors[0]))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
