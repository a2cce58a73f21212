#!/bin/sh
# The monitor users write by hand: ask VBoxManage for the VM's state once a
# second and say when it is no longer running. The benchmark runs it beside
# the program, against the same VM, to compare their costs.
vm=$1
while :; do
    state=$(VBoxManage showvminfo "$vm" --machinereadable | grep '^VMState=' | cut -d'"' -f2)
    [ "$state" = running ] || echo "$(date '+%H:%M:%S') VM $vm is $state"
    sleep 1
done
