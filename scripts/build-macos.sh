#!/usr/bin/env bash
# The packagers' build for macOS, cross-compiled on Linux: one universal
# hypercorral (x86_64 for macOS 10.15 and later, arm64 for 11.0 and later) in
# release mode, the two halves joined with llvm-lipo (Debian's llvm).
#   scripts/build-macos.sh          writes build-macos-release/hypercorral
#   HC_MACOS_RELEASE_DIR            another folder for it
#   HC_MACOS_REHEARSAL=1            also the client simulator and the
#                                   VirtualBox stand-in for rehearsals, joined
#                                   the same way into standin-bin/ there
#   HC_JOBS                         parallel jobs of each half
# The toolchain comes from scripts/macos-toolchain.sh. On a Mac, build it with
# Xcode's command-line tools instead (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${HC_MACOS_RELEASE_DIR:-build-macos-release}
cpus=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
jobs=${HC_JOBS:-$(((cpus + 1) / 2))}
targets=(hypercorral)
[ "${HC_MACOS_REHEARSAL:-}" = 1 ] && targets+=(kavri-client-sim vboxmanage_standin)

lipo=$(command -v llvm-lipo || ls /usr/bin/llvm-lipo-* /usr/lib/llvm-*/bin/llvm-lipo 2>/dev/null |
  sort -V | tail -n 1 || true)
if [ -z "$lipo" ]; then
  echo "build-macos.sh: llvm-lipo not found: install Debian's llvm" >&2
  exit 1
fi

half() {
  local arch=$1 toolchain
  mkdir -p "$dir/$arch"
  {
    toolchain=$(scripts/macos-toolchain.sh "$arch") &&
      cmake -S . -B "$dir/$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DHC_BUILD_TESTS=OFF -DHC_BENCH=OFF -DHC_WERROR=ON &&
      cmake --build "$dir/$arch" -j "$jobs" --target "${targets[@]}"
  } >"$dir/$arch/build.log" 2>&1 || {
    echo "build-macos.sh: the $arch build failed; the end of $dir/$arch/build.log:" >&2
    tail -n 40 "$dir/$arch/build.log" >&2
    return 1
  }
}

mkdir -p "$dir"
half x86_64 &
x86=$!
half arm64 &
arm=$!
failed=0
wait $x86 || failed=1
wait $arm || failed=1
[ $failed = 0 ] || exit 1

out=$dir/hypercorral
"$lipo" -create -output "$out" "$dir/x86_64/src/driver/hypercorral" \
  "$dir/arm64/src/driver/hypercorral"
echo "Built $out"
if [ "${HC_MACOS_REHEARSAL:-}" = 1 ]; then
  mkdir -p "$dir/standin-bin"
  for tool in kavri-client-sim VBoxManage; do
    "$lipo" -create -output "$dir/standin-bin/$tool" "$dir/x86_64/standin-bin/$tool" \
      "$dir/arm64/standin-bin/$tool"
  done
  cp "$dir/x86_64/standin-bin/VBoxGuestAdditions.iso" "$dir/standin-bin/"
  echo "Built $dir/standin-bin (kavri-client-sim, VBoxManage)"
fi
if command -v file >/dev/null; then file "$out"; fi
"$lipo" -info "$out"
objdump=${lipo/llvm-lipo/llvm-objdump}
if [ -x "$objdump" ]; then
  for arch in x86_64 arm64; do
    echo "$arch: runs on macOS $("$objdump" --macho --private-headers --arch="$arch" "$out" |
      awk '$1 == "minos" { print $2; exit }') and later"
  done
fi
