# Waits for the host's message on the floppy mailbox (the host-to-guest area
# is the image's first 14335 bytes, its control byte the one at 28670) and
# copies it to shared/floppy.txt, then completes.
say "guest booted (resume: $GUEST_RESUME)"
tries=0
while :; do
    flag=$(dd if="$GUEST_FLOPPY" bs=1 skip=28670 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
    [ "$flag" = 1 ] && break
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        complete 3 1 "no message on the floppy"
        idle
    fi
    sleep 0.2
done
dd if="$GUEST_FLOPPY" bs=14335 count=1 2>/dev/null | tr -d '\000' >"$SHARED/.floppy.part"
mv -f "$SHARED/.floppy.part" "$SHARED/floppy.txt"
complete 0 0
idle
