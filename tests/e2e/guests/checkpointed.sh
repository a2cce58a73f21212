# Counts its running seconds in its own state, which snapshots keep, while
# keeping a CPU busy. A fresh boot asks for a temporary exit after
# EXIT_AFTER seconds when that is set; a boot from a restored snapshot or
# saved state completes RESUMED_RUN_FOR seconds later, telling from which
# count it went on. With REBOOTED_RUN_FOR set, so does a fresh boot that
# finds a count on its disk.
resume=${GUEST_RESUME:-none}
say "guest booted (resume: $resume, count: $(state_get))"
if [ "$resume" != none ]; then
    sleep "${RESUMED_RUN_FOR:-0}"
    complete 0 1 "went on from count $(state_get) after $resume"
    idle
fi
if [ -n "${REBOOTED_RUN_FOR:-}" ] && [ "$(state_get)" -gt 0 ]; then
    sleep "$REBOOTED_RUN_FOR"
    complete 0 1 "went on from count $(state_get) after a fresh boot"
    idle
fi
n=0
while :; do
    burn 1
    n=$((n + 1))
    state_set "$n"
    if [ -n "${EXIT_AFTER:-}" ] && [ "$n" -eq "$EXIT_AFTER" ]; then
        temporary_exit "${DELAY:-1}" 1 "pausing at count $n"
    fi
done
