#!/usr/bin/env python3
"""Interrupts `pagewarden-cli clean` and `restore` at random moments and checks what is left.

Each trial builds a tree of infected web files, starts a clean (or, after a full clean, a
restore), sends SIGINT or SIGTERM after a random delay (sometimes a second signal soon after the
first), and then checks the promises an interrupt must keep:
  - every file holds either its original bytes or its cleaned bytes, nothing else;
  - every cleaned file has a record in the journal (`history JOB` lists it);
  - a single signal ends with 128 + the signal's number, a one-line summary on stderr, whole
    lines on stdout, and no temporary file left in the tree;
  - a second signal may end the process at once, but still no cleaned file without its record;
  - `restore` then puts every file back to its original bytes.

  bench/interrupt_trials.py --cli build/default/cli/pagewarden-cli [--trials 40] [--files 3000]

Prints one line per trial and a summary; exit status 1 when any promise was broken.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KEYWORD = "evil.example"
INFECTED = ('<p>page {i}</p>\n<script src="http://evil.example/x.js"></script>\n'
            '<p>{pad}</p>\n')
CLEANED = '<p>page {i}</p>\r\n<p>{pad}</p>\r\n'


def make_tree(root, files):
    originals = {}
    for i in range(files):
        folder = os.path.join(root, "site", "d%02d" % (i % 50))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "p%05d.html" % i)
        text = INFECTED.format(i=i, pad="x" * (i % 700))
        with open(path, "w", newline="") as f:
            f.write(text)
        originals[path] = (text.encode(), CLEANED.format(i=i, pad="x" * (i % 700)).encode())
    return originals


def run(cli, args, env):
    return subprocess.run([cli] + args, env=env, capture_output=True, timeout=300)


def journal_paths(cli, env):
    """Every path a cleaning job's record names, and the cleaning jobs, newest first."""
    jobs = [json.loads(l) for l in run(cli, ["history", "--json"], env).stdout.splitlines()]
    paths = set()
    for job in jobs:
        if job["origin"] == "restore":
            continue
        for line in run(cli, ["history", "--json", job["job"]], env).stdout.splitlines():
            paths.add(json.loads(line)["path"])
    return paths, [j["job"] for j in jobs if j["origin"] != "restore"]


def interrupt(cli, args, env, delay, signum, second):
    proc = subprocess.Popen([cli] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(delay)
    proc.send_signal(signum)
    if second is not None:
        time.sleep(second)
        try:
            proc.send_signal(signum)
        except ProcessLookupError:
            pass
    out, err = proc.communicate(timeout=300)
    return proc.returncode, out, err


def check_files(originals, recorded, problems, what):
    for path, (original, cleaned) in originals.items():
        with open(path, "rb") as f:
            now = f.read()
        if now == cleaned and path not in recorded:
            problems.append("%s: %s cleaned without a record" % (what, path))
        elif now not in (original, cleaned):
            problems.append("%s: %s holds neither its original nor its cleaned bytes" %
                            (what, path))


def temporaries(root):
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names
            if n.startswith(".pagewarden-")]


def check_exit(code, out, err, signum, second, problems, what, untouched):
    # A signal that comes while the program is still starting ends it as the signal's own
    # action does, before it could change anything.
    if code == -signum and untouched:
        return
    if second is None:
        if code not in (0, 128 + signum):
            problems.append("%s: exit status %d after one signal" % (what, code))
        if code == 128 + signum and b"stopped" not in err:
            problems.append("%s: no summary line: %r" % (what, err[-200:]))
    if out and not out.endswith(b"\n"):
        problems.append("%s: the last output line was cut: %r" % (what, out[-80:]))


def trial(cli, work, files, rng, number, max_delay):
    root = os.path.join(work, "t%d" % number)
    originals = make_tree(root, files)
    env = dict(os.environ, PAGEWARDEN_HISTORY=os.path.join(root, "history"),
               PAGEWARDEN_REGISTRY=os.path.join(root, "registry.reg"))
    signum = rng.choice([signal.SIGINT, signal.SIGTERM])
    second = rng.choice([None, None, None, rng.uniform(0.0, 0.05)])
    problems = []
    restoring = rng.random() < 0.4
    site = os.path.join(root, "site")
    clean_args = ["clean", "--keyword", KEYWORD, "--json", site]
    if restoring:
        done = run(cli, clean_args, env)
        if done.returncode != 0:
            problems.append("clean before restore: exit %d" % done.returncode)
        code, out, err = interrupt(cli, ["restore", "--last", "--json"], env,
                                   rng.uniform(0.0, max_delay * 0.75), signum, second)
        what = "restore"
    else:
        code, out, err = interrupt(cli, clean_args, env, rng.uniform(0.0, max_delay), signum,
                                   second)
        what = "clean"
    before = 1 if restoring else 0  # what each file held when the job started
    untouched = all(open(path, "rb").read() == pair[before] for path, pair in originals.items())
    check_exit(code, out, err, signum, second, problems, what, untouched)
    recorded, jobs = journal_paths(cli, env)
    check_files(originals, recorded, problems, what)
    if second is None and code != 0 and temporaries(site):
        problems.append("%s: %d temporary files left" % (what, len(temporaries(site))))
    # The way back puts back every file, whatever the interrupt left.
    said = b"".join(run(cli, ["restore", job], env).stderr for job in jobs)
    for path, (original, _) in originals.items():
        with open(path, "rb") as f:
            if f.read() != original:
                problems.append("%s: %s not put back by restore: %s" % (
                    what, path, [l for l in said.splitlines() if path.encode() in l]))
                break
    shutil.rmtree(root, ignore_errors=True)
    label = "%s %s%s after the delay, exit %d" % (
        what, signal.Signals(signum).name, " twice" if second is not None else "", code)
    return label, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--trials", type=int, default=40)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-delay", type=float, default=0.8,
                        help="the latest moment of the signal, in seconds after the start")
    parser.add_argument("--folder", default=None, help="where the trees go (default: /tmp)")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="pw-interrupt-", dir=args.folder)
    failed = 0
    try:
        for number in range(args.trials):
            label, problems = trial(os.path.abspath(args.cli), work, args.files, rng, number,
                                    args.max_delay)
            print("trial %d: %s: %s" % (number, label, "ok" if not problems else "FAILED"))
            for problem in problems[:10]:
                print("  " + problem)
            failed += bool(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d of %d trials kept every promise (seed %d)" % (args.trials - failed, args.trials, seed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
