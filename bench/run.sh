#!/bin/sh
# Measures what hypercorral costs a volunteer, on the VirtualBox stand-in:
# builds what it needs, runs the read_vm_log timing program and the steady
# and checkpointing jobs (bench/steady_job.py), prints the results as
# Markdown and keeps them in BUILD/bench-results.md. See bench/README.md.
#
#   bench/run.sh [BUILD_DIR]        (default: build-bench in the source tree)
#   HC_BENCH_SECONDS=120 bench/run.sh   (length of the steady window; 90)
#
# Exits 1 when a target is missed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${1:-$src/build-bench}
seconds=${HC_BENCH_SECONDS:-90}
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)

cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target hypercorral hypercorral_testbuild kavri-client-sim \
    vboxmanage_standin read_vm_log_bench bench_stamp wake_floor spawn_log >/dev/null

out=$build/bench-results.md
status=0
{
    echo "## Benchmark results"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sm), $jobs processors" \
        "($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1))"
    echo
} >"$out"
"$build/bench/read_vm_log_bench" >>"$out" || status=1
echo >>"$out"
if [ "$(uname -s)" = Linux ]; then
    python3 "$here/steady_job.py" --build "$build" --seconds "$seconds" >>"$out" || status=1
else
    echo "The steady and checkpointing jobs read /proc and run on Linux only." >>"$out"
fi
cat "$out"
exit $status
