#!/bin/sh
# Measures what hypercorral costs a volunteer, on the VirtualBox stand-in:
# builds what it needs, runs the read_vm_log timing program and the steady
# and checkpointing jobs (bench/steady_job.py), prints the results as
# Markdown and keeps them in BUILD/bench-results.md. See bench/README.md.
#
#   bench/run.sh [BUILD_DIR [OTHER]]   (default: build-bench in the source tree)
#   HC_BENCH_SECONDS=180 bench/run.sh   (length of the steady window; 120)
#   HC_JOBS=3 bench/run.sh              (parallel compile jobs; all processors)
#
# OTHER, another build's folder (or its hypercorral), runs the same steady
# job side by side in the same window, for comparison; only its program is
# used, so it needs only the hypercorral target built.
#
# Exits 1 when the budget is missed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${1:-$src/build-bench}
other=${2:-}
seconds=${HC_BENCH_SECONDS:-120}
processors=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
jobs=${HC_JOBS:-$processors}

cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target hypercorral hypercorral_testbuild kavri-client-sim \
    vboxmanage_standin read_vm_log_bench bench_stamp wake_floor spawn_log >/dev/null

out=$build/bench-results.md
status=0
{
    echo "## Benchmark results"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sm), $processors processors" \
        "($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1))"
    echo
} >"$out"
"$build/bench/read_vm_log_bench" >>"$out" || status=1
echo >>"$out"
if [ "$(uname -s)" = Linux ]; then
    python3 "$here/steady_job.py" --build "$build" --seconds "$seconds" \
        ${other:+--other "$other"} >>"$out" || status=1
else
    echo "The steady and checkpointing jobs read /proc and run on Linux only." >>"$out"
fi
cat "$out"
exit $status
