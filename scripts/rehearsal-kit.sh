#!/usr/bin/env bash
# The rehearsal kit of one platform, as one archive: the program, the client
# simulator, the VirtualBox stand-in with its guest additions image, a short
# README, the packagers' guide and the demo job, so that the kit alone is
# enough to try a job.
#
#   scripts/rehearsal-kit.sh NAME PROGRAM STANDIN_DIR WORK_DIR ARCHIVE_DIR
#
# makes ARCHIVE_DIR/NAME.tar.gz from PROGRAM (hypercorral) and the simulator
# and stand-in in STANDIN_DIR, through the folder WORK_DIR/NAME.
set -euo pipefail
if [ $# != 5 ]; then
  echo "usage: rehearsal-kit.sh NAME PROGRAM STANDIN_DIR WORK_DIR ARCHIVE_DIR" >&2
  exit 2
fi
name=$1 program=$2 standin=$3 work=$4 archive=$5
root=$(cd "$(dirname "$0")/.." && pwd)
kit=$work/$name
rm -rf "$kit"
mkdir -p "$kit/demo"
cp "$program" "$kit/hypercorral"
cp "$standin/kavri-client-sim" "$standin/VBoxManage" "$standin/VBoxGuestAdditions.iso" "$kit/"
cp "$root/docs/rehearsal-kit.md" "$kit/README.md"
cp "$root/docs/job-packaging.md" "$kit/job-packaging.md"
cp "$root/examples/demo/vbox_job.xml" "$root/examples/demo/vm_image.vdi" "$kit/demo/"
mkdir -p "$archive"
tar -czf "$archive/$name.tar.gz" -C "$work" --owner=0 --group=0 "$name"
