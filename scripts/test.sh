#!/usr/bin/env bash
# Configures, builds and runs every test. Extra arguments go to CMake's configure step.
#   HC_BUILD_DIR  build folder (default: build)
#   HC_SANITIZE=1 build with AddressSanitizer and UndefinedBehaviorSanitizer
#   HC_JOBS       parallel build jobs (default: the CPUs this process may use)
#   HC_TEST_JOBS  tests run at once (default: twice HC_JOBS)
#   HC_CHECK_SKIPS=1 fail when a test skipped that is not expected to here
#                 (scripts/check-skips.sh, .ci/expected-skips); CI sets it
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HC_BUILD_DIR:-build}
jobs=${HC_JOBS:-$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}
san=OFF
[ "${HC_SANITIZE:-0}" = 1 ] && san=ON
cmake -S . -B "$build" -DHC_WERROR=ON -DHC_SANITIZE="$san" "$@"
# Most end-to-end tests wait on the program's one-second passes rather than
# compute, so twice as many run at once as there are build jobs.
test_jobs=${HC_TEST_JOBS:-$((jobs * 2))}
cmake --build "$build" -j "$jobs"
# The campaign writes the scenarios it skipped here; an old list must not
# stand for this run's.
rm -f "$build/fault_campaign_skips.txt"
ctest_log="$build/ctest-output.txt"
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" ${HC_CTEST_ARGS:-} | tee "$ctest_log"
if [ "${HC_CHECK_SKIPS:-0}" = 1 ]; then
  scripts/check-skips.sh "$ctest_log" "$build/fault_campaign_skips.txt"
fi
