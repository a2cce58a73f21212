# Shuts the VM down from inside after RUN_FOR seconds; the guest's exit
# status is EXIT_CODE.
say "guest booted (resume: $GUEST_RESUME)"
sleep "${RUN_FOR:-2}"
say "guest shutting down"
exit "${EXIT_CODE:-0}"
