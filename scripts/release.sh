#!/usr/bin/env bash
# The packagers' release, from a clean tree into dist/:
#   hypercorral-VERSION-linux-x86_64       glibc 2.17 and later, C++ library
#                                          linked in
#   hypercorral-VERSION-macos-universal    x86_64 (macOS 10.15+) and arm64 (11.0+)
#   hypercorral-VERSION-rehearsal-PLATFORM.tar.gz
#                                          the program, the client simulator,
#                                          the VirtualBox stand-in, a README,
#                                          the guide and the demo job
#   SHA256SUMS                             the digests of all of them
#
#   scripts/release.sh          both platforms
#   scripts/release.sh linux    the Linux part only (what CI checks)
#   scripts/release.sh macos    the macOS part only
#   HC_JOBS                     parallel build jobs
#   HC_RELEASE_ALLOW_DIRTY=1    build even with uncommitted changes
#
# Every build starts from an empty folder under build-release/. The Linux
# binaries are checked before they are kept: they run (--version), need no
# glibc symbol newer than 2.17 and no shared C++ library. The compilers come
# from scripts/linux-toolchain.sh and scripts/macos-toolchain.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case "$what" in all | linux | macos) ;; *) echo "usage: release.sh [linux|macos]" >&2; exit 2 ;; esac
cpus=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
jobs=${HC_JOBS:-$(((cpus + 1) / 2))}

# A release is made from what is committed. Files git ignores (build
# folders, a rehearsal's try/) do not count.
changes=$(git status --porcelain 2>/dev/null || true)
if [ "${HC_RELEASE_ALLOW_DIRTY:-}" != 1 ] && [ -n "$changes" ]; then
  echo "release.sh: the work tree is not as committed:" >&2
  printf '%s\n' "$changes" | head -n 10 | sed 's/^/  /' >&2
  echo "release.sh: commit the changes you mean to ship, and move files that are not part" >&2
  echo "release.sh: of the sources (a rehearsal's output, say) out of the tree, or set" >&2
  echo "release.sh: HC_RELEASE_ALLOW_DIRTY=1 to build it as it is" >&2
  exit 1
fi
version=$(sed -n 's/^project(hypercorral VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }

build=build-release
dist=dist
rm -rf "$build" "$dist"
mkdir -p "$build" "$dist"

# rehearsal_kit PLATFORM PROGRAM DIR: the program, the simulator, the
# stand-in and its guest additions image of DIR, with a README, the guide
# and the demo job, as one archive.
rehearsal_kit() {
  scripts/rehearsal-kit.sh "hypercorral-$version-rehearsal-$1" "$2" "$3" "$build" "$dist"
}

# check_linux FILE: runs here, glibc 2.17 symbols at most, no shared C++ library.
check_linux() {
  local file=$1 newest
  newest=$(objdump -T "$file" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV |
    tail -n 1)
  if [ "$(printf '%s\n2.17\n' "$newest" | sort -V | tail -n 1)" != 2.17 ]; then
    echo "release.sh: $file needs glibc $newest" >&2
    return 1
  fi
  if readelf -d "$file" | grep NEEDED | grep -E 'libstdc\+\+|libc\+\+|libgcc_s'; then
    echo "release.sh: $file needs a shared C++ library" >&2
    return 1
  fi
  if objdump -T "$file" | grep -qE 'GLIBCXX_|CXXABI_'; then
    echo "release.sh: $file takes symbols of the system's C++ library" >&2
    return 1
  fi
}

linux() {
  local dir=$build/linux-x86_64 toolchain out
  mkdir -p "$dir"
  {
    toolchain=$(scripts/linux-toolchain.sh x86_64) &&
      cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DHC_BUILD_TESTS=OFF -DHC_BENCH=OFF -DHC_WERROR=ON -DCMAKE_EXE_LINKER_FLAGS=-s &&
      cmake --build "$dir" -j "$jobs" --target hypercorral kavri-client-sim vboxmanage_standin
  } >"$dir/build.log" 2>&1 || {
    echo "release.sh: the Linux build failed; the end of $dir/build.log:" >&2
    tail -n 40 "$dir/build.log" >&2
    return 1
  }
  for f in "$dir/src/driver/hypercorral" "$dir/standin-bin/kavri-client-sim" \
    "$dir/standin-bin/VBoxManage"; do
    check_linux "$f"
  done
  "$dir/src/driver/hypercorral" --version | grep -q "^hypercorral $version\$" || {
    echo "release.sh: the Linux binary does not answer --version with $version" >&2
    return 1
  }
  out=$dist/hypercorral-$version-linux-x86_64
  cp "$dir/src/driver/hypercorral" "$out"
  rehearsal_kit linux-x86_64 "$out" "$dir/standin-bin"
}

macos() {
  local dir=$build/macos
  HC_MACOS_RELEASE_DIR=$dir HC_MACOS_REHEARSAL=1 HC_JOBS=$jobs scripts/build-macos.sh \
    >"$build/macos.log" || {
    cat "$build/macos.log"
    return 1
  }
  cp "$dir/hypercorral" "$dist/hypercorral-$version-macos-universal"
  rehearsal_kit macos-universal "$dir/hypercorral" "$dir/standin-bin"
}

# Each part on its own line: a failure inside it then stops the script.
if [ "$what" != macos ]; then linux; fi
if [ "$what" != linux ]; then macos; fi

(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "Release $version in $dist/:"
(cd "$dist" && ls -l -- * | awk '{ printf "  %-50s %10d bytes\n", $NF, $5 }')
if [ -e "$dist/hypercorral-$version-linux-x86_64" ]; then
  echo "Linux x86_64: $("$dist/hypercorral-$version-linux-x86_64" --version | tail -n 1)"
fi
if [ -e "$build/macos/hypercorral" ]; then grep -E '^(x86_64|arm64): runs on' "$build/macos.log" || true; fi
echo "Check a download with: sha256sum -c --ignore-missing SHA256SUMS"
