# Sends a trickle (and a second one with SECOND set) and, a second later,
# ends: with its completion file, or with a request for a temporary exit
# when EXIT is set. The trickles are the last thing the guest says.
say "guest booted (resume: $GUEST_RESUME)"
sleep 1
put trickle "<last>words</last>"
if [ -n "${SECOND:-}" ]; then put trickle2 "<second>words</second>"; fi
sleep 1
if [ -n "${EXIT:-}" ]; then
    temporary_exit 1 0
else
    complete 0 0
fi
idle
