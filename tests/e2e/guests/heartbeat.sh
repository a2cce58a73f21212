# Touches the heartbeat file once a second BEATS times, then goes quiet.
say "guest booted (resume: $GUEST_RESUME)"
n=0
while [ "$n" -lt "${BEATS:-0}" ]; do
    put "${HEARTBEAT_FILE:-heartbeat}" "$n"
    n=$((n + 1))
    sleep 1
done
idle
