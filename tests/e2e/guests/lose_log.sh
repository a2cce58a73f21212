# After RUN_FOR seconds its VM log goes out of reach (moved to
# Logs/VBox.log.away in the machine folder, above the guest's own), so that
# every poll of the VM's state fails until someone puts it back.
say "guest booted (resume: $GUEST_RESUME)"
sleep "${RUN_FOR:-2}"
mv -f ../Logs/VBox.log ../Logs/VBox.log.away
idle
