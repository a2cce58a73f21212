#!/usr/bin/env bash
# Fails when a subsystem includes from one above it. The subsystems of src/,
# lowest first; each may include only from itself and those before it. Tools,
# tests, fuzz targets and benchmarks stand above them all.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(support tasklog initdata floppy jobfiles runtime hypervisor driver)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
for dir in src/*/; do
  sub=$(basename "$dir")
  if [ -z "${rank[$sub]+x}" ]; then
    echo "check-layers: src/$sub is not in the list of layers" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
    [ -n "${rank[$target]+x}" ] || continue  # testing/, gtest/ and the like
    if [ "${rank[$target]}" -gt "${rank[$sub]}" ]; then
      echo "$file:$line: src/$sub includes from src/$target, a higher layer" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$dir" || true)
done
[ $status -eq 0 ] && echo "check-layers: ${layers[*]}: no include from a higher layer"
exit $status
