#!/usr/bin/env bash
# Fails when the includes inside one folder of src/ close a circle, and prints
# each circle as the chain of files that closes it. A file belongs to the unit
# of its name without the extension and a _linux/_darwin suffix (x.h, x.cc and
# x_linux.cc are one unit), so a header and the code behind it count as one:
# x.cc including y.h while y.h includes x.h is a circle.
#
#   scripts/check-include-circles.sh [ROOT]   (ROOT: the source tree; this one)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}

# Circles still known, each a folder and the units of its circle in
# alphabetical order, as "folder: unit unit". None now.
allowed=()

unit_of() {
  local name=${1%.*}
  name=${name%_linux}
  echo "${name%_darwin}"
}

status=0
folder=
declare -A succ=() witness=() color=() reported=()
stack=()

report() {  # the circle from `$1` (on the stack) back to it
  local first=$1 i start=-1 units key
  for i in "${!stack[@]}"; do [ "${stack[$i]}" = "$first" ] && start=$i; done
  local chain=("${stack[@]:$start}" "$first")
  units=$(printf '%s\n' "${chain[@]:1}" | sort | tr '\n' ' ')
  key="$folder: ${units% }"
  [ -z "${reported[$key]+x}" ] || return 0
  reported[$key]=1
  local a
  for a in "${allowed[@]}"; do
    if [ "$a" = "$key" ]; then
      echo "check-include-circles: src/$folder: known circle, allowed: ${units% }"
      return 0
    fi
  done
  echo "check-include-circles: src/$folder: these includes close a circle:" >&2
  for ((i = 0; i + 1 < ${#chain[@]}; i++)); do
    echo "  ${witness["${chain[$i]} ${chain[$((i + 1))]}"]}" >&2
  done
  status=1
}

visit() {
  local u=$1 v
  color[$u]=1
  stack+=("$u")
  for v in ${succ[$u]:-}; do
    case ${color[$v]:-0} in
      0) visit "$v" ;;
      1) report "$v" ;;
    esac
  done
  unset 'stack[${#stack[@]}-1]'
  color[$u]=2
}

for dir in "$root"/src/*/; do
  folder=$(basename "$dir")
  succ=() witness=() color=()
  units=()
  for f in "$dir"*.h "$dir"*.cc; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    u=$(unit_of "$name")
    units+=("$u")
    while read -r header; do
      t=$(unit_of "$header")
      [ "$t" != "$u" ] && [ -e "$dir$header" ] || continue
      if [ -z "${witness["$u $t"]+x}" ]; then
        witness["$u $t"]="src/$folder/$name includes $folder/$header"
        succ[$u]+="$t "
      fi
    done < <(sed -nE 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"'"$folder"'/([^"/]+)".*@\1@p' "$f")
  done
  for u in $(printf '%s\n' "${units[@]}" | sort -u); do
    [ "${color[$u]:-0}" = 0 ] && visit "$u"
  done
done
[ $status -eq 0 ] && echo "check-include-circles: no other circle of includes inside a folder of src/"
exit $status
