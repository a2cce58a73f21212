# Sends a trickle, leaves a file for upload and reads the input the task
# copied into the shared folder, then completes with that input as its
# message once the task had time to handle both files.
say "guest booted (resume: $GUEST_RESUME)"
put "${TRICKLE_FILE:-trickle}" "${TRICKLE_TEXT:-<progress>half</progress>}"
put "${UPLOAD_FILE:-result.dat}" "result of the first half
"
input=$(cat "$SHARED/${INPUT_FILE:-input.txt}" 2>/dev/null || echo "no input")
sleep "${RUN_FOR:-15}"
complete 0 1 "input: $input"
idle
