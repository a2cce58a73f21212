# Reports progress, then writes the completion file: STATUS, NOTICE and
# MESSAGE after RUN_FOR seconds.
say "guest booted (resume: $GUEST_RESUME)"
progress 0.25
sleep "${RUN_FOR:-2}"
progress 0.5
complete "${STATUS:-0}" "${NOTICE:-0}" "${MESSAGE:-}"
idle
