#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang into build-fuzz (when needed) and
# runs each for a while, starting from its seed corpus in fuzz/corpus/.
#
#   fuzz/run.sh                 every target for 60 s
#   fuzz/run.sh 10              every target for 10 s
#   fuzz/run.sh 300 base64_fuzz one target for 5 minutes
#
# Installs nothing. Exits 1 when a target crashes, leaks, hangs or runs out of
# memory (its input is kept in build-fuzz/artifacts/), 2 when the tools are
# missing or the build fails.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HC_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: fuzz/run.sh [seconds per target] [target...]" >&2
  exit 2
fi

missing() {
  echo "fuzz/run.sh: $1" >&2
  echo "fuzz/run.sh: on Debian: apt-get install clang libclang-rt-14-dev cmake make" >&2
  exit 2
}

command -v clang >/dev/null && command -v clang++ >/dev/null || missing "clang is not installed"
command -v cmake >/dev/null || missing "cmake is not installed"
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <stddef.h>' '#include <stdint.h>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/p.cc"
clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cc" -o "$probe/p" 2>"$probe/err" ||
  { cat "$probe/err" >&2; missing "clang cannot link libFuzzer (libclang-rt-14-dev missing?)"; }

if ! grep -q '^HC_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  # -O1 -g without NDEBUG: fast enough, and assertions stay armed.
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHC_FUZZ=ON -DHC_BUILD_TESTS=OFF -DHC_BENCH=OFF -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_C_FLAGS_FUZZ="-O1 -g" -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g" >/dev/null ||
    { echo "fuzz/run.sh: cmake failed" >&2; exit 2; }
fi
cmake --build "$build" --target fuzz_targets -j"$(nproc)" >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log" >&2; echo "fuzz/run.sh: build failed" >&2; exit 2; }

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/*_fuzz.cc; do
    targets+=("$(basename "$src" .cc)")
  done
fi

mkdir -p "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  exe="$build/fuzz/$t"
  [ -x "$exe" ] || { echo "fuzz/run.sh: no target $t" >&2; exit 2; }
  seeds="$root/fuzz/corpus/${t%_fuzz}"
  # New inputs go to a scratch corpus, never into the repository.
  work="$build/corpus/${t%_fuzz}"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $t: ${seconds}s"
  # -close_fd_mask=3 silences the task log lines; crash reports still show.
  if "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=0 -artifact_prefix="$build/artifacts/$t-" "${dirs[@]}" \
      >"$build/$t.log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done)' "$build/$t.log" | tail -1
  else
    tail -60 "$build/$t.log"
    echo "!! $t failed: see $build/$t.log and $build/artifacts/" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: ${#targets[@]} targets ran ${seconds}s each without a failure"
