#!/usr/bin/env python3
"""What the program costs a volunteer, measured on the VirtualBox stand-in.

Runs two jobs through the client simulator:

1. A steady job: the program (the installed build, default timings) starts the
   VM and watches it; once it is online and settled, its CPU time is sampled
   over a window of steady monitoring while, beside it, a hand-written
   monitor polls `VBoxManage showvminfo --machinereadable` once a second
   against the same VM. The job then ends through its completion file.
   With --other, a second steady job, watched by another build's program,
   runs beside it over the same window on the same stand-in: the CPU per
   pass and per tick of both are printed with their ratio.
2. A checkpointing job (the test build, with the random checkpoint offset
   fixed at 0): a checkpoint every few seconds, to count the VBoxManage calls
   each one makes.

Every VBoxManage call of the program goes through bench_stamp, which records
its start, end and arguments; every process it starts is recorded by
libspawn_log, preloaded into it (and into the hand-written monitor); the
program's own CPU time comes from /proc/PID/task/*/schedstat (nanoseconds)
and its peak resident size from VmHWM. Linux only. Prints Markdown; exits 1
when the budget is missed: own CPU beyond the wake-ups under 0.8 s an hour,
peak resident size under 8 MB, no process started, over at least two
minutes of steady monitoring, and with --other a pass no dearer by half than
the other build's.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

# The budget: the program's own CPU beyond the prescribed wake-ups, seconds per
# hour of job; its peak resident size; the shortest steady window it is
# judged over; and how much dearer than the other build's a pass may get.
BUDGET_BEYOND_FLOOR = 0.8
TARGET_PEAK_RSS_KIB = 8 * 1024
MIN_WINDOW = 120.0
MAX_PASS_RATIO = 1.5
SETTLE = 5.0  # seconds after start-up before the steady window opens
FLOOR_COPIES = 3  # wake_floor processes whose mean is the floor

JOB = """<vbox_job>
  <os_name>Linux26_64</os_name>
  <memory_size_mb>512</memory_size_mb>
  <enable_shared_directory/>
  <fraction_done_filename>progress</fraction_done_filename>
  <heartbeat_filename>heartbeat</heartbeat_filename>
  <minimum_heartbeat_interval>60</minimum_heartbeat_interval>
  <minimum_checkpoint_interval>{min_checkpoint}</minimum_checkpoint_interval>
  <completion_trigger_file>done</completion_trigger_file>
</vbox_job>
"""

# A steady guest: progress and heartbeat every few seconds, done after WORK
# seconds of its own running time.
GUEST = """#!/bin/sh
WORK={work}
S=$GUEST_SF_shared
n=0
while [ $n -lt $WORK ]; do
    printf '%s\\n' "$n $WORK" | awk '{{printf "%.4f\\n", $1 / $2}}' >"$S/.progress" &&
        mv -f "$S/.progress" "$S/progress"
    touch "$S/heartbeat"
    echo "step $n of $WORK"
    sleep 5
    n=$((n + 5))
done
printf '0\\n0\\njob done\\n' >"$S/.done" && mv -f "$S/.done" "$S/done"
while :; do sleep 1; done
"""


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def thread_cpu(pid):
    """{"main" or "others": (CPU nanoseconds, times run)} for the threads of
    `pid`: its main thread, and all the others together."""
    out = {"main": [0, 0], "others": [0, 0]}
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            fields = read(f"/proc/{pid}/task/{tid}/schedstat").split()
            if fields:
                row = out["main" if int(tid) == pid else "others"]
                row[0] += int(fields[0])
                row[1] += int(fields[2])
    except OSError:
        return None
    return out


def own_cpu_ns(pid):
    """CPU time of every thread of `pid`, in nanoseconds."""
    threads = thread_cpu(pid)
    return None if threads is None else threads["main"][0] + threads["others"][0]


# The wake-ups the design prescribes per second: the monitoring loop's pass
# on the main thread, the runtime timer thread's ticks.
WAKES_PER_SECOND = {"main": 1, "others": 10}


def thread_delta(a, b, hours):
    """Per thread kind: (CPU seconds per hour, CPU microseconds per time the
    thread ran, CPU microseconds per prescribed wake-up: per pass of the
    main thread, per tick of the timer thread)."""
    out = {}
    for kind in ("main", "others"):
        ns = b[kind][0] - a[kind][0]
        runs = b[kind][1] - a[kind][1]
        wakes = hours * 3600 * WAKES_PER_SECOND[kind]
        out[kind] = (ns / 1e9 / hours, ns / 1e3 / runs if runs > 0 else 0.0, ns / 1e3 / wakes)
    return out


def children_cpu_s(pid):
    """CPU time of the children `pid` has waited for (cutime + cstime)."""
    text = read(f"/proc/{pid}/stat")
    if not text:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    for line in read(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return None


def events(path):
    out = []
    for line in read(path).splitlines():
        parts = line.split(" ", 2)
        if len(parts) >= 2:
            out.append((float(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
    return out


def timed_calls(path):
    """(start, end, status, args) of each call the program made."""
    calls = []
    for line in read(path).splitlines():
        head, _, rest = line.partition("\t")
        start, end, status = head.split()
        args = rest.split("\t") if rest else []
        if args and args[0] == "-q":
            args = args[1:]
        calls.append((float(start), float(end), int(status), args))
    return calls


def spawns(path):
    """(time, pid, call) of each process start libspawn_log recorded."""
    out = []
    for line in read(path).splitlines():
        parts = line.split()
        if len(parts) == 3:
            out.append((float(parts[0]), int(parts[1]), parts[2]))
    return out


def words(call):
    """A call's command words, without the VM's name and paths."""
    args = call[3]
    keep = [a for a in args[:3] if not a.startswith(("kavri_", "/"))]
    return " ".join(keep[:2])


class Job:
    def __init__(self, build, root, name, work, min_checkpoint):
        self.build = build
        self.root = root
        self.slot = os.path.join(root, "slot")
        for d in ("slot", "project", "vbox", "home", "shim"):
            os.makedirs(os.path.join(root, d))
        with open(os.path.join(self.slot, "vbox_job.xml"), "w") as f:
            f.write(JOB.format(min_checkpoint=min_checkpoint))
        image = os.path.join(self.slot, "vm_image.vdi")
        with open(image, "w") as f:
            f.write(GUEST.format(work=work))
        os.chmod(image, 0o755)
        os.symlink(os.path.join(build, "bench", "bench_stamp"),
                   os.path.join(root, "shim", "VBoxManage"))
        self.name = name
        self.standin = os.path.join(build, "standin-bin")
        self.times = os.path.join(root, "vbm_times.txt")
        self.exec_stamp = os.path.join(root, "exec_time.txt")
        self.events_path = os.path.join(root, "events.log")
        self.spawn_log = os.path.join(root, "spawns.log")
        self.baseline_spawn_log = os.path.join(root, "baseline-spawns.log")
        base = {k: v for k, v in os.environ.items() if not k.startswith("HC_")}
        base.update(VBOX_USER_HOME=os.path.join(root, "vbox"), HOME=os.path.join(root, "home"),
                    LC_ALL="C",
                    LD_PRELOAD=os.path.join(build, "bench", "libspawn_log.so"))
        self.baseline_env = dict(base, PATH=self.standin + ":" + os.environ.get("PATH", ""),
                                 HC_BENCH_SPAWN_LOG=self.baseline_spawn_log)
        self.env = dict(base, PATH=os.path.join(root, "shim") + ":" + self.baseline_env["PATH"],
                        HC_BENCH_VBOXMANAGE=os.path.join(self.standin, "VBoxManage"),
                        HC_BENCH_VBM_TIMES=self.times, HC_BENCH_SPAWN_LOG=self.spawn_log)

    def start(self, program, checkpoint_period, timeout, task_env=None):
        env = dict(self.env, **(task_env or {}))
        argv = [os.path.join(self.standin, "kavri-client-sim"), "--slot", self.slot,
                "--event-log", self.events_path, "--project-dir",
                os.path.join(self.root, "project"), "--result-name", self.name, "--ncpus", "1",
                "--checkpoint-period", str(checkpoint_period), "--timeout", str(timeout),
                "--max-runs", "1", "--no-progress", "--",
                os.path.join(self.build, "bench", "bench_stamp"), self.exec_stamp, program]
        self.sim = subprocess.Popen(argv, env=env, cwd=self.root, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)

    def wait_for(self, what, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = what()
            if value is not None:
                return value
            if self.sim.poll() is not None:
                break
            time.sleep(0.02)
        raise SystemExit(f"steady_job: gave up waiting in {self.root}:\n"
                         + read(os.path.join(self.slot, "stderr.txt"))[-3000:])

    def task_pid(self):
        for t, kind, details in events(self.events_path):
            if kind == "task-start":
                return int(details.split("pid=")[1])
        return None

    def online_time(self):
        """The program writes its checkpoint record once the VM is online."""
        try:
            return os.stat(os.path.join(self.slot, "vbox_checkpoint.xml")).st_mtime_ns / 1e9
        except OSError:
            return None

    def finish(self, pid, timeout):
        peak = 0
        deadline = time.time() + timeout
        while self.sim.poll() is None and time.time() < deadline:
            peak = max(peak, peak_rss_kib(pid) or 0)
            time.sleep(0.2)
        if self.sim.poll() is None:
            self.sim.kill()
        out = self.sim.communicate()[0].decode("utf-8", "replace")
        return peak, out

    def vm_name(self):
        for line in read(os.path.join(self.slot, "stderr.txt")).splitlines():
            if "Create VM. (" in line:
                return line.split("Create VM. (")[1].split(",")[0]
        return None


def job_sample(job, pid):
    """CPU time (all threads, by thread kind) and children's time of the
    job's program, now."""
    return {"threads": thread_cpu(pid), "cpu": own_cpu_ns(pid), "child": children_cpu_s(pid)}


def steady_run(build, programs, base_dir, window):
    """Steady jobs of each program side by side: started together, sampled
    over the same window against the same stand-in. The first program's job
    also has the hand-written monitor beside it."""
    # The guest works long enough for both start-ups and the whole window.
    work = int(window + SETTLE + 60)
    jobs = []
    for i, program in enumerate(programs):
        name = "steady" if i == 0 else f"steady{i}"
        job = Job(build, os.path.join(base_dir, name), f"bench_{name}_0", work=work,
                  min_checkpoint=600)
        job.start(program, 3600, window + 240)
        jobs.append(job)
    pids = [job.wait_for(job.task_pid, 30) for job in jobs]
    onlines = [job.wait_for(job.online_time, 330) for job in jobs]
    time.sleep(SETTLE)
    peaks = [peak_rss_kib(pid) or 0 for pid in pids]
    before = [job_sample(job, pid) for job, pid in zip(jobs, pids)]
    t_a = time.time()
    job = jobs[0]
    vm = job.vm_name()
    baseline_log = open(os.path.join(job.root, "baseline.log"), "w")
    baseline = subprocess.Popen(["/bin/sh", os.path.join(os.path.dirname(__file__),
                                                         "baseline_monitor.sh"), vm],
                                env=job.baseline_env, stdout=baseline_log,
                                stderr=subprocess.STDOUT, start_new_session=True)
    b_a = time.time()
    floor_bin = os.path.join(build, "bench", "wake_floor")
    # One process's wake-ups cost more or less than another's by a few
    # microseconds, depending on where the host places its threads: the
    # floor is the mean of FLOOR_COPIES processes.
    floors = {"all": subprocess.Popen([floor_bin])}
    for i in range(FLOOR_COPIES):
        floors[f"no_signal{i}"] = subprocess.Popen([floor_bin, "timer"])
    copies = [f"no_signal{i}" for i in range(FLOOR_COPIES)]
    floor_a = {name: own_cpu_ns(p.pid) for name, p in floors.items()}
    floor_threads_a = {name: thread_cpu(floors[name].pid) for name in copies}
    end = t_a + window
    while time.time() < end:
        peaks = [max(peak, peak_rss_kib(pid) or 0) for peak, pid in zip(peaks, pids)]
        time.sleep(0.5)
    after = [job_sample(job, pid) for job, pid in zip(jobs, pids)]
    t_b = time.time()
    floor_b = {name: own_cpu_ns(p.pid) for name, p in floors.items()}
    floor_threads_b = {name: thread_cpu(floors[name].pid) for name in copies}
    for p in floors.values():
        p.kill()
        p.wait()
    os.killpg(baseline.pid, signal.SIGTERM)
    _, _, usage = os.wait4(baseline.pid, 0)
    b_b = time.time()
    baseline_log.close()
    hours = (t_b - t_a) / 3600
    per_hour = {k: (floor_b[k] - floor_a[k]) / 1e9 / hours for k in floors}
    per_copy = [per_hour[name] for name in copies]
    per_hour["no_signal"] = sum(per_copy) / len(per_copy)
    deltas = [thread_delta(floor_threads_a[name], floor_threads_b[name], hours) for name in copies]
    threads = {kind: tuple(sum(d[kind][i] for d in deltas) / len(deltas) for i in range(3))
               for kind in ("main", "others")}
    floor = {"per_hour": per_hour, "threads": threads, "spread": (min(per_copy), max(per_copy))}
    runs = []
    for each, pid, online, peak, a, b in zip(jobs, pids, onlines, peaks, before, after):
        final_peak, sim_out = each.finish(pid, window + 120)
        runs.append(job_result(each, pid, online, max(peak, final_peak), sim_out, a, b, t_a, t_b))
    s = runs[0]
    s.update({
        "baseline_spawns_per_hour": len([x for x in spawns(job.baseline_spawn_log)
                                         if b_a <= x[0] < b_b]) / ((b_b - b_a) / 3600),
        "baseline_cpu_per_hour": (usage.ru_utime + usage.ru_stime) / ((b_b - b_a) / 3600),
        "baseline_calls_per_hour": sum(
            1 for line in read(os.path.join(job.root, "vbox", "standin-calls.log")).splitlines()
            if "\t-q\t" not in line and "\tshowvminfo\t" in line) / ((b_b - b_a) / 3600),
    })
    return runs, floor


def job_result(job, pid, online, peak, sim_out, a, b, t_a, t_b):
    """What one steady job cost over the window from t_a to t_b."""
    calls = timed_calls(job.times)
    exec_time = float(read(job.exec_stamp).split()[0])
    startup = [c for c in calls if c[0] < online]
    steady = [c for c in calls if t_a <= c[0] < t_b]
    poweroffs = [c for c in calls if c[0] >= t_b and words(c) == "controlvm poweroff"]
    cleanup = [c for c in calls if poweroffs and c[0] >= poweroffs[0][0]]
    hours = (t_b - t_a) / 3600
    # The program's own: a VBoxManage it started would show among the calls.
    steady_spawns = [x for x in spawns(job.spawn_log) if x[1] == pid and t_a <= x[0] < t_b]
    return {
        "job": job, "sim_out": sim_out, "window": t_b - t_a,
        "own_cpu_per_hour": (b["cpu"] - a["cpu"]) / 1e9 / hours,
        "child_cpu_per_hour": (b["child"] - a["child"]) / hours,
        "startup_cpu": a["cpu"] / 1e9,
        "peak_rss_kib": peak,
        "startup_wall": online - exec_time,
        "startup_vbm": sum(c[1] - c[0] for c in startup if c[0] >= exec_time),
        "startup_calls": startup, "steady_calls": steady, "cleanup_calls": cleanup,
        "calls_per_hour": len(steady) / hours,
        "spawns_per_hour": len(steady_spawns) / hours,
        "spawn_calls": sorted({x[2] for x in steady_spawns}),
        "finished": "finished with status 0" in sim_out,
        "threads": thread_delta(a["threads"], b["threads"], hours),
    }


def checkpoint_run(build, base_dir, seconds):
    job = Job(build, os.path.join(base_dir, "checkpoints"), "bench_checkpoints_0",
              work=seconds, min_checkpoint=1)
    job.start(os.path.join(build, "src", "driver", "hypercorral_testbuild"), 4, seconds + 120,
              {"HC_TEST_RANDOM": "0"})
    pid = job.wait_for(job.task_pid, 30)
    online = job.wait_for(job.online_time, 330)
    _, sim_out = job.finish(pid, seconds + 120)
    calls = timed_calls(job.times)
    takes = [c for c in calls if words(c) == "snapshot take"]
    end = [c for c in calls if c[0] > online and words(c) == "controlvm poweroff"]
    during = [c for c in calls if online < c[0] < (end[0][0] if end else float("inf"))
              and words(c) != "controlvm cpuexecutioncap"]
    per = {}
    for c in during:
        per[words(c)] = per.get(words(c), 0) + 1
    return {"job": job, "checkpoints": len(takes), "calls": during, "by_command": per,
            "vbm_seconds": sum(c[1] - c[0] for c in during), "sim_out": sim_out}


def command_list(calls):
    counts = {}
    for c in calls:
        counts[words(c)] = counts.get(words(c), 0) + 1
    return ", ".join(f"{w} ×{n}" if n > 1 else w for w, n in counts.items()) or "none"


def program_of(path):
    """The program of a build folder, or the program itself."""
    path = os.path.abspath(path)
    return os.path.join(path, "src", "driver", "hypercorral") if os.path.isdir(path) else path


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the build directory")
    ap.add_argument("--other", help="another build (its folder or its hypercorral) to run "
                    "side by side in the same window, for comparison")
    ap.add_argument("--seconds", type=float, default=MIN_WINDOW,
                    help=f"steady window ({MIN_WINDOW:g}; shorter ones cannot pass)")
    ap.add_argument("--checkpoint-seconds", type=int, default=30,
                    help="length of the checkpointing job (30)")
    ap.add_argument("--keep", action="store_true", help="keep the jobs' folders")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    base_dir = tempfile.mkdtemp(prefix="hc-bench-")
    programs = [program_of(build)] + ([program_of(args.other)] if args.other else [])

    runs, floor = steady_run(build, programs, base_dir, args.seconds)
    s = runs[0]
    other = runs[1] if len(runs) > 1 else None
    c = checkpoint_run(build, base_dir, args.checkpoint_seconds)

    total_per_hour = s["own_cpu_per_hour"] + s["child_cpu_per_hour"]
    beyond = s["own_cpu_per_hour"] - floor["per_hour"]["no_signal"]
    window_ok = s["window"] >= MIN_WINDOW - 0.5
    steady_ok = len(s["steady_calls"]) == 0
    spawns_ok = s["spawns_per_hour"] == 0
    cpu_ok = beyond < BUDGET_BEYOND_FLOOR
    rss_ok = s["peak_rss_kib"] < TARGET_PEAK_RSS_KIB
    pass_ratio = None
    if other and other["threads"]["main"][2] > 0:
        pass_ratio = s["threads"]["main"][2] / other["threads"]["main"][2]
    compare_ok = pass_ratio is None or pass_ratio <= MAX_PASS_RATIO
    n = max(c["checkpoints"], 1)
    ratio = s["baseline_cpu_per_hour"] / total_per_hour if total_per_hour > 0 else float("inf")
    verdict = lambda ok: "met" if ok else "MISSED"

    print(f"### A steady monitored job ({s['window']:.0f} s of steady monitoring, scaled to an hour)\n")
    if other:
        print(f"Beside it, in the same window and on the same stand-in, the other build "
              f"`{programs[1]}` ran the same steady job.\n")
    print("| measure | hypercorral | hand-written monitor | target |")
    print("|---|---:|---:|---|")
    print(f"| own CPU time per hour of job | {s['own_cpu_per_hour']:.3f} s | "
          f"{s['baseline_cpu_per_hour']:.1f} s (with its children) | |")
    low, high = floor["spread"]
    print(f"| the wake-ups alone (wake_floor: timer thread and loop, the mean of "
          f"{FLOOR_COPIES} processes: {low:.3f} to {high:.3f} s), per hour | "
          f"{floor['per_hour']['no_signal']:.3f} s | | |")
    print(f"| **own CPU time beyond those wake-ups, per hour** | **{beyond:.3f} s** | | "
          f"< {BUDGET_BEYOND_FLOOR:g} s: {verdict(cpu_ok)} |")
    print(f"| CPU time of its children (VBoxManage) per hour | "
          f"{s['child_cpu_per_hour']:.3f} s | | |")
    print(f"| VBoxManage calls per hour of steady monitoring | {s['calls_per_hour']:.0f} | "
          f"{s['baseline_calls_per_hour']:.0f} | none beyond those prescribed: "
          f"{verdict(steady_ok)} |")
    print(f"| processes started per hour of steady monitoring | {s['spawns_per_hour']:.0f}"
          f"{' (' + ', '.join(s['spawn_calls']) + ')' if s['spawn_calls'] else ''} | "
          f"{s['baseline_spawns_per_hour']:.0f} | none: {verdict(spawns_ok)} |")
    print(f"| peak resident memory | {s['peak_rss_kib'] / 1024:.1f} MiB | | "
          f"< {TARGET_PEAK_RSS_KIB // 1024} MiB: {verdict(rss_ok)} |")
    print(f"| steady window | {s['window']:.0f} s | | at least {MIN_WINDOW:g} s: "
          f"{verdict(window_ok)} |")
    print(f"\nThe hand-written monitor costs {ratio:.0f} times as much CPU as hypercorral "
          f"(own and children's time together).")
    print(f"\nOn this host a process that does nothing but wake the way the program must "
          f"(its runtime's timer thread ten times a second, its loop once a second) spends "
          f"{floor['per_hour']['no_signal']:.3f} s per hour; adding a SIGALRM interval timer "
          f"ten times a second on the main thread brings that to {floor['per_hour']['all']:.3f} s.\n")

    print("Thread by thread, CPU time per pass of the monitoring loop (main thread, once a "
          "second) and per tick of the runtime's timer thread (ten times a second), against "
          "the same wake-ups alone:\n")
    head = "| thread | hypercorral, per hour | per pass or tick |"
    rule = "|---|---:|---:|"
    if other:
        head += " other build, per hour | per pass or tick | ratio |"
        rule += "---:|---:|---:|"
    print(head + " wake_floor, per hour | per pass or tick |")
    print(rule + "---:|---:|")
    for kind, name in (("main", "main thread (the monitoring loop)"),
                       ("others", "runtime timer thread")):
        hc, _, hc_wake = s["threads"][kind]
        fl, _, fl_wake = floor["threads"][kind]
        row = f"| {name} | {hc:.3f} s | {hc_wake:.1f} µs |"
        if other:
            ot, _, ot_wake = other["threads"][kind]
            row += f" {ot:.3f} s | {ot_wake:.1f} µs | {hc_wake / ot_wake if ot_wake else 0:.2f} |"
        print(row + f" {fl:.3f} s | {fl_wake:.1f} µs |")
    if other:
        print(f"\nThe other build's own CPU time per hour: {other['own_cpu_per_hour']:.3f} s "
              f"({other['own_cpu_per_hour'] - floor['per_hour']['no_signal']:.3f} s beyond the "
              f"wake-ups); its peak resident memory {other['peak_rss_kib'] / 1024:.1f} MiB; "
              f"{other['spawns_per_hour']:.0f} processes started per hour.")
        print(f"\nA pass of this build costs {pass_ratio:.2f} times the other's "
              f"(at most {MAX_PASS_RATIO:g}: {verdict(compare_ok)}).")
    print()

    print("### VBoxManage calls\n")
    print("| phase | calls | time inside VBoxManage | commands |")
    print("|---|---:|---:|---|")
    print(f"| start-up (exec to VM online) | {len(s['startup_calls'])} | "
          f"{s['startup_vbm']:.3f} s | {command_list(s['startup_calls'])} |")
    print(f"| per checkpoint ({c['checkpoints']} checkpoints) | {len(c['calls']) / n:.1f} | "
          f"{c['vbm_seconds'] / n:.3f} s | "
          + ", ".join(f"{w} ×{k / n:g}" for w, k in c["by_command"].items()) + " |")
    print(f"| steady monitoring, per hour | {s['calls_per_hour']:.0f} | | "
          f"{command_list(s['steady_calls'])} |")
    print(f"| clean-up | {len(s['cleanup_calls'])} | "
          f"{sum(x[1] - x[0] for x in s['cleanup_calls']):.3f} s | "
          f"{command_list(s['cleanup_calls'])} |")

    print("\n### Start-up\n")
    print("| measure | seconds |\n|---|---:|")
    print(f"| exec to VM online | {s['startup_wall']:.3f} |")
    print(f"| of which inside VBoxManage | {s['startup_vbm']:.3f} |")
    print(f"| **start-up minus VBoxManage** | **{s['startup_wall'] - s['startup_vbm']:.3f}** |")
    print(f"| the program's own CPU time through start-up | {s['startup_cpu']:.3f} |")
    print("\nThe rest of the start-up is waiting the program is told to do: one second "
          "after `startvm` before it looks for the VM's process id, and the online wait's "
          "one-second polls.\n")

    finished = True
    for run in runs:
        if not run["finished"]:
            finished = False
            print(f"steady job in {run['job'].root} did not finish cleanly:\n" + run["sim_out"],
                  file=sys.stderr)
    if not args.keep:
        subprocess.run(["rm", "-rf", base_dir])
    else:
        print(f"(jobs kept in {base_dir})")
    ok = (cpu_ok and rss_ok and steady_ok and spawns_ok and window_ok and compare_ok
          and finished)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
