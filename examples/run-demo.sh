#!/usr/bin/env bash
# Builds hypercorral, the VirtualBox stand-in and the client simulator, then
# runs the demo job of examples/demo/ end to end on them: the guest reports
# its progress, sends a trickle, is checkpointed once (and started again
# from that checkpoint) and finishes. The rehearsal is drawn as a timeline
# in one HTML page (demo/timeline.html) to open in a browser.
#
#   examples/run-demo.sh
#
#   HC_DEMO_BUILD_DIR  build folder (default: build-demo)
#   HC_JOBS            parallel build jobs (default: number of CPUs)
#
# Everything the demo makes stays inside the build folder, in demo/: the
# project and slot directories, the simulator's event log, the timeline and
# the stand-in's VirtualBox home. Nothing touches a real VirtualBox.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${HC_DEMO_BUILD_DIR:-$root/build-demo}
case $build in /*) ;; *) build=$PWD/$build ;; esac
jobs=${HC_JOBS:-$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}

# hypercorral prefers an installed VirtualBox to anything else on PATH.
for installed in /usr/local/bin/VBoxManage /usr/bin/VBoxManage; do
  if [ -e "$installed" ]; then
    echo "run-demo: VirtualBox is installed ($installed); hypercorral would use it instead" >&2
    echo "run-demo: of the stand-in, so the demo does not run on this machine." >&2
    exit 2
  fi
done

echo "== Building hypercorral, the VirtualBox stand-in and the client simulator in $build"
cmake -S "$root" -B "$build" -DHC_BUILD_TESTS=OFF -DHC_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target hypercorral vboxmanage_standin kavri-client-sim >/dev/null

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/project" "$demo/virtualbox"
# The project directory holds the job's files as the client downloaded them;
# the slot gets a link to the job description and a copy of the disk image.
cp "$root/examples/demo/vbox_job.xml" "$root/examples/demo/vm_image.vdi" "$demo/project/"

export PATH="$build/standin-bin:$PATH"
export VBOX_USER_HOME="$demo/virtualbox"

slot=$demo/slots/0
echo "== Running the demo job in $slot"
set +e
"$build/standin-bin/kavri-client-sim" \
  --slot "$slot" --project-dir "$demo/project" --event-log "$demo/events.log" \
  --timeline "$demo/timeline.html" \
  --soft-link vbox_job.xml=../../project/vbox_job.xml \
  --copy "$demo/project/vm_image.vdi" \
  --result-name demo_job_0 --ncpus 1 \
  --max-restart-delay 5 --timeout 300 \
  -- "$build/src/driver/hypercorral"
status=$?
set -e

echo
case $status in
  0) echo "== The demo job finished with status 0." ;;
  1) echo "== The demo job finished with a non-zero status (see above)." ;;
  *) echo "== The client simulator failed (exit code $status)." ;;
esac
echo "   task log:  $slot/stderr.txt"
echo "   slot:      $slot"
echo "   events:    $demo/events.log"
[ -e "$demo/timeline.html" ] && echo "   timeline:  $demo/timeline.html (open it in a browser)"
exit "$status"
