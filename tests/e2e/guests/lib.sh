# Helpers for the end-to-end guests. A scenario's disk image is "#!/bin/sh",
# the scenario's settings (NAME=value lines), this file and one guest script;
# the VirtualBox stand-in runs it as the VM's guest, in its own folder,
# with the shared folder's host path in GUEST_SF_shared.
SHARED=${GUEST_SF_shared:-}

# A line for the VM log ("Guest Log: ..."), which the task copies to its log.
say() {
    echo "$*"
}

# Replaces shared/NAME with TEXT in one rename, so the task never reads half
# a file.
put() {
    put_name=$1
    shift
    printf '%s' "$*" >"$SHARED/.$put_name.part" && mv -f "$SHARED/.$put_name.part" "$SHARED/$put_name"
}

progress() {
    put "${PROGRESS_FILE:-progress}" "$1
"
}

# complete STATUS NOTICE [MESSAGE]; MESSAGE_END (when set) ends the message.
complete() {
    put "${COMPLETION_FILE:-done}" "$1
$2
${3:-}${MESSAGE_END:-}"
}

# temporary_exit DELAY NOTICE [MESSAGE]
temporary_exit() {
    put "${TEMPORARY_EXIT_FILE:-exit_later}" "$1
$2
${3:-}${MESSAGE_END:-}"
}

# The guest's own state, kept across save-state and snapshot restore.
state_get() {
    cat "$GUEST_STATE" 2>/dev/null || echo 0
}
state_set() {
    printf '%s\n' "$1" >"$GUEST_STATE.part" && mv -f "$GUEST_STATE.part" "$GUEST_STATE"
}

# Keeps a CPU busy for about $1 seconds of wall time.
burn() {
    burn_end=$(($(date +%s) + $1))
    while [ "$(date +%s)" -lt "$burn_end" ]; do
        i=0
        while [ $i -lt 20000 ]; do i=$((i + 1)); done
    done
}

# Runs until the VM is powered off.
idle() {
    while :; do sleep 1; done
}
