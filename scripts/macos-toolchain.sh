#!/usr/bin/env bash
# Sets up cross-compiling for macOS from Linux and prints the path of a CMake
# toolchain file for one architecture:
#   cmake -DCMAKE_TOOLCHAIN_FILE="$(scripts/macos-toolchain.sh arm64)" ...
#   scripts/macos-toolchain.sh ARCH [gtest]   ARCH: x86_64 or arm64
# With "gtest", GoogleTest is also built for that architecture from Debian's
# sources (/usr/src/googletest) and the toolchain file lets CMake find it.
#
# The compiler is zig 0.11.0's clang (zig cc / zig c++), from scripts/zig.sh.
# Everything lives outside the work tree, in HC_MACOS_CACHE (default
# ~/.cache/hypercorral-macos), and is reused by later runs.
set -euo pipefail

arch=${1:?usage: macos-toolchain.sh x86_64|arm64 [gtest]}
want_gtest=${2:-}
case "$arch" in
  x86_64) zig_arch=x86_64 min_os=10.15 ;;
  arm64) zig_arch=aarch64 min_os=11.0 ;;
  *) echo "macos-toolchain.sh: unknown architecture '$arch'" >&2; exit 2 ;;
esac

cache=${HC_MACOS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hypercorral-macos}
zig_version=0.11.0
zig_lib=$("$(dirname "$0")/zig.sh")/lib/libc

tools=$cache/macos-$arch
mkdir -p "$tools"
zig_env=()
link_flags=
if [ "$arch" = x86_64 ]; then
  # zig 0.11 carries headers for macOS 11 and later only. Built with them as
  # the SDK and 10.15 as the oldest system, clang still refuses calls that
  # 10.15 lacks, as Xcode's newer SDKs do.
  sdk=$tools/sdk
  if [ ! -e "$sdk/.done" ]; then
    rm -rf "$sdk"
    mkdir -p "$sdk/include" "$sdk/lib"
    for d in any-macos-any any-macos.11-any x86_64-macos.11-none; do
      cp -r "$zig_lib/include/$d/." "$sdk/include/"
    done
    cp "$zig_lib/darwin/libSystem.11.tbd" "$sdk/lib/libSystem.tbd"
    printf '%s\n' "include_dir=$sdk/include" "sys_include_dir=$sdk/include" \
      "crt_dir=$sdk/lib" msvc_lib_dir= kernel32_lib_dir= gcc_dir= >"$sdk/libc.txt"
    touch "$sdk/.done"
  fi
  zig_env=("ZIG_LIBC=$sdk/libc.txt")
  link_flags="-L$sdk/lib -lSystem"
fi

"$(dirname "$0")/zig.sh" wrap "$tools" "$zig_arch-macos.$min_os" "${zig_env[@]}" >/dev/null

gtest_prefix=$tools/googletest
cat >"$tools/toolchain.cmake.new" <<EOF
# macOS $arch ($min_os and later) through zig $zig_version; written by
# scripts/macos-toolchain.sh.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER "$tools/cc")
set(CMAKE_CXX_COMPILER "$tools/c++")
set(CMAKE_AR "$tools/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "$tools/ranlib" CACHE FILEPATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "$min_os" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "$link_flags")
# Only the libraries built for this target, never the build host's.
set(CMAKE_FIND_ROOT_PATH "$gtest_prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
mv "$tools/toolchain.cmake.new" "$tools/toolchain.cmake"

if [ "$want_gtest" = gtest ]; then
  [ -e /usr/src/googletest/CMakeLists.txt ] || {
    echo "macos-toolchain.sh: GoogleTest's sources are missing (Debian package googletest)" >&2
    exit 1
  }
  version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
  if [ "$(cat "$gtest_prefix/.version" 2>/dev/null)" != "$version" ]; then
    build=$tools/googletest-build
    rm -rf "$build" "$gtest_prefix"
    cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$tools/toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF \
      >"$tools/googletest.log" 2>&1 &&
      cmake --build "$build" -j "${HC_JOBS:-4}" >>"$tools/googletest.log" 2>&1 &&
      cmake --install "$build" >>"$tools/googletest.log" 2>&1 || {
      echo "macos-toolchain.sh: building GoogleTest for $arch failed; see $tools/googletest.log" >&2
      exit 1
    }
    echo "$version" >"$gtest_prefix/.version"
    rm -rf "$build"
  fi
fi

echo "$tools/toolchain.cmake"
