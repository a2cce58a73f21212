# Reports progress, then writes the completion file: STATUS, NOTICE and
# MESSAGE after RUN_FOR seconds (and WAIT_FOR).
say "guest booted (resume: $GUEST_RESUME)"
progress 0.25
sleep "${RUN_FOR:-2}"
# With WAIT_FOR, it also waits until the test puts that file in the shared folder.
if [ -n "${WAIT_FOR:-}" ]; then
    while [ ! -e "$SHARED/$WAIT_FOR" ]; do sleep 0.1; done
fi
progress 0.5
complete "${STATUS:-0}" "${NOTICE:-0}" "${MESSAGE:-}"
idle
