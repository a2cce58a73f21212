# Sends a trickle, leaves a file for upload and reads the two files the task
# copied into the shared folder, then, RUN_FOR seconds later (time for the
# task to handle the trickle and the upload), completes with their contents
# as its message.
say "guest booted (resume: $GUEST_RESUME)"
put "${TRICKLE_FILE:-trickle}" "${TRICKLE_TEXT:-<progress>half</progress>}"
put "${UPLOAD_FILE:-result.dat}" "result of the first half
"
input=$(cat "$SHARED/input.txt" 2>/dev/null || echo missing)
kept=$(cat "$SHARED/kept.txt" 2>/dev/null || echo missing)
sleep "${RUN_FOR:-22}"
complete 0 1 "input: $input; kept: $kept"
idle
