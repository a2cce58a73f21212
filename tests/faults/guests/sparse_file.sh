# Makes shared/FILE a sparse file of SIZE (as truncate reads it: 4G), which
# costs the guest nothing, then completes after RUN_FOR seconds.
say "guest booted (resume: $GUEST_RESUME)"
truncate -s "$SIZE" "$SHARED/.$FILE.part" && mv -f "$SHARED/.$FILE.part" "$SHARED/$FILE"
sleep "${RUN_FOR:-4}"
complete 0 0
idle
