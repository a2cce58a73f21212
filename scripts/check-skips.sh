#!/usr/bin/env bash
# Fails when a test was skipped that is not on the list of skips expected
# here: a test that cannot run says so, and a skip must never pass for a
# proof. Reads ctest's output (its "(Skipped)" lines) and the fault
# campaign's list of skipped scenarios (fault_campaign --skips-file), and
# holds both against a list of names (one a line, shell patterns, "#"
# comments), by default .ci/expected-skips.
#   scripts/check-skips.sh CTEST_OUTPUT [CAMPAIGN_SKIPS [EXPECTED]]
set -euo pipefail
cd "$(dirname "$0")/.."
ctest_output=$1
campaign_skips=${2:-}
expected_file=${3:-.ci/expected-skips}

expected=()
while IFS= read -r line; do
  line=${line%%#*}
  line=$(echo "$line" | xargs)
  [ -n "$line" ] && expected+=("$line")
done <"$expected_file"

skipped=()
while IFS= read -r name; do
  [ -n "$name" ] && skipped+=("$name")
# "  85 - Suite.Name (Skipped)", a parameter's "  # GetParam() = ..." dropped.
done < <(sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (Skipped)[[:space:]]*$/\1/p' "$ctest_output" |
  sed 's/[[:space:]]*# GetParam() = .*$//')
if [ -n "$campaign_skips" ] && [ -e "$campaign_skips" ]; then
  while IFS= read -r name; do
    [ -n "$name" ] && skipped+=("fault_campaign: $name")
  done <"$campaign_skips"
fi

unexpected=0
for name in ${skipped[@]+"${skipped[@]}"}; do
  ok=0
  for pattern in ${expected[@]+"${expected[@]}"}; do
    # shellcheck disable=SC2053
    if [[ $name == $pattern ]]; then ok=1; break; fi
  done
  if [ $ok = 1 ]; then
    echo "check-skips: skipped as expected: $name"
  else
    echo "check-skips: SKIPPED BUT MEANT TO RUN HERE: $name" >&2
    unexpected=$((unexpected + 1))
  fi
done
if [ $unexpected -gt 0 ]; then
  echo "check-skips: $unexpected test(s) skipped that should have run (see $expected_file)" >&2
  exit 1
fi
echo "check-skips: ${#skipped[@]} skipped, all expected"
