# Prints LINES lines to its log as fast as it can, then completes.
say "guest booted (resume: $GUEST_RESUME)"
yes "flood: the guest writes this line to its log over and over again" | head -n "$LINES"
complete 0 0
idle
