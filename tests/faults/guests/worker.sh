# Works WORK seconds of its own running time, counted in its state (which
# snapshots and saved states keep), then completes with STATUS.
n=$(state_get)
say "guest booted (resume: $GUEST_RESUME, count: $n)"
while [ "$n" -lt "$WORK" ]; do
    sleep 1
    # A little CPU each second, so that the VM's CPU time grows.
    i=0
    while [ $i -lt 20000 ]; do i=$((i + 1)); done
    n=$((n + 1))
    state_set "$n"
done
complete "$STATUS" 0 "worked $n seconds"
idle
