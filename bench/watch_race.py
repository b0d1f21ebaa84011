#!/usr/bin/env python3
"""watch_race.py - races the site's owner against `pagewarden-cli watch`: an attacker infects a
page, and a moment later (while the watch is likely cleaning it) the owner writes it again with
a unique marker, or deletes it, as a site owner would: rewriting it in place, appending to it
(either at once or a moment after opening it, as a program that works out what to write once it
has the file open), writing a new copy beside it and moving it into place, or deleting it. Once
the file has settled, the owner's last action must show: the marker in the file, or no file at
all. Every try that shows otherwise is counted lost (a write of the owner's overwritten, or a
deleted file brought back); a try that ends with the file still infected is counted apart.

    python3 bench/watch_race.py [--cli build/default/cli/pagewarden-cli] [--tries 1000]
        [--runs 3] [--backend inotify|fanotify] [--workers 8] [--max-delay-ms 0.3]
        [--spacing-ms 2] [--burst 1] [--dir /dev/shm/pwbench-race]

The watch cleans a page within a fraction of a millisecond of its write on tmpfs, so the owner
acts within 0.3 ms of the infection by default, and a slow edit waits up to --spacing-ms between
opening the file and writing it.

Half of the workers' pages have a second hard link (a name no web mask matches), so they are
rewritten in place; the other half are replaced by rename. fanotify needs root.
"""
import argparse
import json
import os
import random
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import watch_clean  # noqa: E402
from watch_clean import INJECT, KW, PAGE  # noqa: E402


class Watch(watch_clean.Watch):
    """Also counts the files the watch left because they changed while being cleaned."""

    def __init__(self, *args):
        self.left, self.cleaned = {}, 0
        super().__init__(*args)

    def _read(self):
        for line in self.proc.stdout:
            rec = json.loads(line)
            if rec.get("status") == "cleaned":
                self.cleaned_at.setdefault(rec["path"], time.monotonic())
                self.cleaned += 1
            elif "reason" in rec:
                self.left[rec["reason"]] = self.left.get(rec["reason"], 0) + 1

# "slow-" edits open the file first and write a moment later, as a program that works out what
# to write once it has the file open.
WRITES = ["rewrite", "append", "slow-rewrite", "slow-append"]
ACTIONS = WRITES + ["rename", "delete"]
LINKED_ACTIONS = WRITES + ["delete"]  # a rename would drop the second link


def write(path, data, flags=os.O_WRONLY | os.O_CREAT | os.O_TRUNC):
    fd = os.open(path, flags, 0o644)
    try:
        os.write(fd, data.encode())
    finally:
        os.close(fd)


def settled(path, quiet=0.3, limit=10.0):
    """The file's content (None when absent) once it is free of the keyword and has not changed
    for `quiet` seconds."""
    deadline = time.monotonic() + limit
    last, since = object(), time.monotonic()
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                now = f.read()
        except FileNotFoundError:
            now = None
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet and (now is None or KW.encode() not in now.lower()):
            return now
        time.sleep(0.01)
    return last


class Worker(threading.Thread):
    def __init__(self, folder, index, tries, linked, max_delay, seed, burst=1, spacing=0.0):
        super().__init__(daemon=True)
        self.burst, self.spacing = burst, spacing
        self.path = os.path.join(folder, "page%02d.html" % index)
        self.link = self.path + ".keep" if linked else None
        self.tries, self.max_delay = tries, max_delay
        self.rng = random.Random(seed)
        self.lost = []  # (try, action, what the file held)
        self.infected = 0  # tries that ended with the file still infected

    def infect(self, n):
        write(self.path, (PAGE % n).replace("</body>", INJECT % n + "</body>"))
        if self.link and os.stat(self.path).st_nlink == 1:
            if os.path.lexists(self.link):
                os.unlink(self.link)
            os.link(self.path, self.link)

    def owner(self, action, marker):
        # The owner edits the page as it stands, the attacker's element still in it: each edit
        # makes the watch clean the page again.
        page = (PAGE % 0).replace("<body>", "<body>\r\n<p>%s</p>%s" % (marker, INJECT % 0))
        if action == "rewrite":
            write(self.path, page)
        elif action == "append":
            write(self.path, "<p>%s</p>\r\n" % marker, os.O_WRONLY | os.O_APPEND)
        elif action.startswith("slow-"):
            fd = os.open(self.path, os.O_WRONLY | (os.O_APPEND if action == "slow-append" else 0))
            time.sleep(self.rng.uniform(0, self.spacing))
            if action == "slow-append":
                os.write(fd, ("<p>%s</p>\r\n" % marker).encode())
            else:
                os.pwrite(fd, page.encode(), 0)
                os.ftruncate(fd, len(page.encode()))
            os.close(fd)
        elif action == "rename":
            temp = os.path.join(os.path.dirname(self.path), ".~owner%s" % marker)
            write(temp, page)
            os.rename(temp, self.path)
        else:
            os.unlink(self.path)

    def run(self):
        for n in range(self.tries):
            marker = "owner-%s-%d" % (os.path.basename(self.path), n)
            action = self.rng.choice(LINKED_ACTIONS if self.link else ACTIONS)
            self.infect(n)
            time.sleep(self.rng.uniform(0, self.max_delay))
            # A few edits in quick succession, each a chance to meet the cleaner's rewrite; the
            # last one is what must show.
            for k in range(self.burst - 1):
                self.owner(self.rng.choice(WRITES if self.link else WRITES + ["rename"]),
                           "%s-early%d" % (marker, k))
                time.sleep(self.rng.uniform(0, self.spacing))
            self.owner(action, marker)
            held = settled(self.path)
            if held is not None and KW.encode() in held.lower():
                self.infected += 1
            if (held is not None) if action == "delete" else (held is None
                                                               or marker.encode() not in held):
                self.lost.append((n, action, held))


def run_once(args, seed):
    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    watch = Watch(args.cli, [args.dir], args.backend)
    watch.wait_ready(os.path.join(args.dir, "probe.html"), 30)
    per = (args.tries + args.workers - 1) // args.workers
    workers = [Worker(args.dir, i, per, i % 2 == 1, args.max_delay_ms / 1000, seed * 100 + i,
                      args.burst, args.spacing_ms / 1000) for i in range(args.workers)]
    start = time.monotonic()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    took = time.monotonic() - start
    watch.stop()
    lost = [(w.path, *l) for w in workers for l in w.lost]
    by_action = {}
    for _, _, action, _ in lost:
        by_action[action] = by_action.get(action, 0) + 1
    tries = per * args.workers
    print("run %d: %d tries in %.0f s, lost %d %s; cleaned %d times, left %s, still infected "
          "at the end of a try: %d" % (seed, tries, took, len(lost), by_action or "", watch.cleaned,
                                       watch.left, sum(w.infected for w in workers)))
    for path, n, action, held in lost[:5]:
        print("#   %s try %d %s: %s" % (os.path.basename(path), n, action,
                                       "absent" if held is None else "%d bytes" % len(held)))
    for line in watch.logs[:5]:
        print("# watcher: " + line)
    shutil.rmtree(args.dir, ignore_errors=True)
    shutil.rmtree(args.dir.rstrip("/") + "-history", ignore_errors=True)
    return len(lost), tries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/default/cli/pagewarden-cli")
    ap.add_argument("--tries", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--backend", default=None, help="inotify or fanotify (default: the "
                    "program's own choice)")
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--max-delay-ms", type=float, default=0.3,
                    help="the owner acts this long at most after the infection")
    ap.add_argument("--burst", type=int, default=1, help="the owner's edits per try; the last "
                    "one is checked")
    ap.add_argument("--spacing-ms", type=float, default=2.0,
                    help="at most this long between two edits of a burst, and between a slow "
                    "edit's open and its write")
    ap.add_argument("--dir", default="/dev/shm/pwbench-race")
    args = ap.parse_args()
    print("# backend %s, %d workers (half with a second link), owner starts 0-%.1f ms after the "
          "infection, %d edits 0-%.1f ms apart, %s" % (args.backend or "default", args.workers,
                                                     args.max_delay_ms, args.burst,
                                                     args.spacing_ms, args.dir))
    total_lost = total = 0
    for run in range(1, args.runs + 1):
        lost, tries = run_once(args, run)
        total_lost += lost
        total += tries
    print("lost %d of %d tries" % (total_lost, total))
    sys.exit(1 if total_lost else 0)


if __name__ == "__main__":
    main()
