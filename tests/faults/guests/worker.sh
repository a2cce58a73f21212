# Works WORK seconds of its own running time, counted in its state (which
# snapshots and saved states keep), then completes with STATUS. FORGE, when
# set, is logged at boot and again two seconds on (printf %b escapes): the
# lines a hostile guest makes to look like VirtualBox's.
n=$(state_get)
say "guest booted (resume: $GUEST_RESUME, count: $n)"
forge() {
    if [ -n "${FORGE:-}" ]; then printf '%b\n' "$FORGE"; fi
}
forge
while [ "$n" -lt "$WORK" ]; do
    sleep 1
    # A little CPU each second, so that the VM's CPU time grows.
    i=0
    while [ $i -lt 20000 ]; do i=$((i + 1)); done
    n=$((n + 1))
    state_set "$n"
    if [ "$n" -eq 2 ]; then forge; fi
done
complete "$STATUS" 0 "worked $n seconds"
idle
