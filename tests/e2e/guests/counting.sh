# Counts the seconds it runs in its own state, which a saved state keeps,
# and shows the count in shared/ran: a paused VM's guest does not count.
n=$(state_get)
say "guest booted (resume: ${GUEST_RESUME:-none}, count: $n)"
while :; do
    sleep 1
    n=$((n + 1))
    state_set "$n"
    put ran "$n"
done
