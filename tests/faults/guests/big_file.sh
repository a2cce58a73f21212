# Writes shared/FILE: HEAD, SIZE_MB megabytes of digits, TAIL (printf %b
# escapes), then completes after RUN_FOR seconds unless FILE is the
# completion file itself.
say "guest booted (resume: $GUEST_RESUME)"
{
    printf '%b' "${HEAD:-}"
    head -c $((SIZE_MB * 1048576)) /dev/zero | tr '\0' 7
    printf '%b' "${TAIL:-}"
} >"$SHARED/.$FILE.part"
mv -f "$SHARED/.$FILE.part" "$SHARED/$FILE"
sleep "${RUN_FOR:-4}"
complete 0 0
idle
