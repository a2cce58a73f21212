# A guest of several tasks on one parent disk (the settings come from the
# slot's shared folder, as every task boots the same image). Its first boot
# asks for a temporary exit when shared/exit_once exists; every other boot
# completes RUN_FOR seconds later (shared/run_for, else 3).
runs=$(state_get)
say "guest booted (resume: $GUEST_RESUME, runs: $runs)"
state_set $((runs + 1))
if [ "$runs" = 0 ] && [ -f "$SHARED/exit_once" ]; then
    sleep 1
    temporary_exit 1 0 "restart me"
    idle
fi
sleep "$(cat "$SHARED/run_for" 2>/dev/null || echo 3)"
complete 0 0 "done"
idle
