# Runs until powered off. SAY_AFTER seconds after boot it logs SAY (when set),
# and while BURN is set it keeps a CPU busy.
say "guest booted (resume: $GUEST_RESUME)"
if [ -n "${SAY:-}" ]; then
    sleep "${SAY_AFTER:-1}"
    say "$SAY"
fi
if [ -n "${BURN:-}" ]; then
    while :; do burn 1; done
fi
idle
