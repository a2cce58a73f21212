# Runs until powered off. It writes PROGRESS to the progress file when that
# is set; SAY_AFTER seconds after boot it logs SAY (when set); while BURN is
# set it keeps a CPU busy.
say "guest booted (resume: $GUEST_RESUME)"
if [ -n "${PROGRESS:-}" ]; then
    progress "$PROGRESS"
fi
if [ -n "${SAY:-}" ]; then
    sleep "${SAY_AFTER:-1}"
    say "$SAY"
fi
if [ -n "${BURN:-}" ]; then
    while :; do burn 1; done
fi
idle
