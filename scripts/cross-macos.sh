#!/usr/bin/env bash
# Cross-builds the program, its tools, the benchmarks and every test for macOS
# on x86_64 (10.15 and later) and arm64 (11.0 and later), both at once, with
# warnings as errors. Nothing is run: the tests are listed when they run, on a
# Mac. Exits non-zero when either build fails, after showing its errors.
#   HC_MACOS_BUILD_DIR  prefix of the build folders (default build-macos:
#                       build-macos-x86_64 and build-macos-arm64)
#   HC_JOBS             parallel jobs of each build (default: half the CPUs)
# The toolchain comes from scripts/macos-toolchain.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${HC_MACOS_BUILD_DIR:-build-macos}
cpus=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
jobs=${HC_JOBS:-$(((cpus + 1) / 2))}

build() {
  local arch=$1 dir=$prefix-$1 toolchain
  mkdir -p "$dir"
  {
    toolchain=$(scripts/macos-toolchain.sh "$arch" gtest) &&
      cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DHC_WERROR=ON \
        -DHC_SANITIZE=OFF &&
      cmake --build "$dir" -j "$jobs"
  } >"$dir/build.log" 2>&1
}

start=$(date +%s)
pids=()
for arch in x86_64 arm64; do
  build "$arch" &
  pids+=($!)
done
failed=0
i=0
for arch in x86_64 arm64; do
  if wait "${pids[$i]}"; then
    echo "macOS $arch: built ($prefix-$arch)"
  else
    failed=1
    echo "macOS $arch: FAILED (all of it in $prefix-$arch/build.log):"
    grep -E -A3 'error|Error [0-9]' "$prefix-$arch/build.log" | head -n 80 ||
      tail -n 40 "$prefix-$arch/build.log"
  fi
  i=$((i + 1))
done
echo "macOS cross-builds took $(($(date +%s) - start)) s"
exit $failed
