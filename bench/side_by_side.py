#!/usr/bin/env python3
"""Several builds' steady jobs side by side, over consecutive windows.

One run of bench/run.sh compares two builds in one window, and on a shared
host two copies of the same build can differ by as much as two builds do.
This runs any number of programs (give one twice to see that noise) through
the client simulator and the stand-in at once, with several wake_floor
processes beside them, and prints, window by window, each program's CPU per
pass and per tick and its CPU beyond the floor (the floor's mean), then the
mean of the windows. Linux only; needs the build's bench targets (bench/run.sh
builds them).

    bench/side_by_side.py --build build-bench PROGRAM PROGRAM...
        [--window 60] [--windows 4] [--floors 4] [--quiet-guest]

--quiet-guest: the guest writes its progress once and then nothing, so that
nearly every pass is a quiet one.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import steady_job as sj  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the build with the bench targets")
    ap.add_argument("programs", nargs="+", help="programs, or build folders")
    ap.add_argument("--window", type=float, default=60.0)
    ap.add_argument("--windows", type=int, default=4)
    ap.add_argument("--floors", type=int, default=4)
    ap.add_argument("--quiet-guest", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    programs = [sj.program_of(p) for p in args.programs]
    if args.quiet_guest:
        sj.GUEST = sj.GUEST.replace("sleep 5", "sleep 100000")
    base = tempfile.mkdtemp(prefix="hc-side-")
    jobs = []
    for i, program in enumerate(programs):
        job = sj.Job(build, os.path.join(base, f"j{i}"), f"side_j{i}_0",
                     work=int(args.window * args.windows + 120), min_checkpoint=7200)
        job.start(program, 7200, args.window * args.windows + 300)
        jobs.append(job)
    floors = []
    try:
        pids = [job.wait_for(job.task_pid, 30) for job in jobs]
        for job in jobs:
            job.wait_for(job.online_time, 330)
        time.sleep(sj.SETTLE)
        floor_bin = os.path.join(build, "bench", "wake_floor")
        floors = [subprocess.Popen([floor_bin, "timer"]) for _ in range(args.floors)]
        time.sleep(1)
        beyond = [[] for _ in programs]
        for w in range(args.windows):
            a = [sj.thread_cpu(pid) for pid in pids]
            fa = [sj.thread_cpu(f.pid) for f in floors]
            t_a = time.time()
            time.sleep(args.window)
            b = [sj.thread_cpu(pid) for pid in pids]
            fb = [sj.thread_cpu(f.pid) for f in floors]
            hours = (time.time() - t_a) / 3600
            if None in a + b:
                raise SystemExit("side_by_side: a job ended within the windows")
            fd = [sj.thread_delta(x, y, hours) for x, y in zip(fa, fb)]
            f_main = sum(d["main"][2] for d in fd) / len(fd)
            f_tick = sum(d["others"][2] for d in fd) / len(fd)
            line = f"window {w}: floor {f_main:.1f} µs a pass, {f_tick:.1f} a tick |"
            for i, (x, y) in enumerate(zip(a, b)):
                d = sj.thread_delta(x, y, hours)
                s = ((d["main"][2] - f_main) * 3600 * sj.WAKES_PER_SECOND["main"] +
                     (d["others"][2] - f_tick) * 3600 * sj.WAKES_PER_SECOND["others"]) / 1e6
                beyond[i].append(s)
                line += f" {i}: {d['main'][2]:.1f} µs a pass, {d['others'][2]:.1f} a tick, " \
                        f"{s:.3f} s/h beyond |"
            print(line, flush=True)
        for i, program in enumerate(programs):
            print(f"{i} {program}: {sum(beyond[i]) / len(beyond[i]):.3f} s an hour beyond "
                  f"the wake-ups, the mean of {len(beyond[i])} windows")
    finally:
        for f in floors:
            f.kill()
        # Each job ends as a guest ends it, through its completion file, so
        # that its program cleans up its VM; one that does not is killed.
        for job in jobs:
            try:
                with open(os.path.join(job.slot, "shared", "done"), "w") as f:
                    f.write("0\n0\nside by side done\n")
            except OSError:
                pass
        deadline = time.time() + 120
        for job in jobs:
            while job.sim.poll() is None and time.time() < deadline:
                time.sleep(0.2)
            if job.sim.poll() is None:
                job.sim.kill()
            job.sim.wait()
        # The stand-in's VM processes of the killed jobs.
        subprocess.run(["pkill", "-f", base], check=False)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
