#!/usr/bin/env bash
# Sets up the packagers' Linux build and prints the path of a CMake toolchain
# file for it:
#   cmake -DCMAKE_TOOLCHAIN_FILE="$(scripts/linux-toolchain.sh x86_64)" ...
# The compiler is zig's clang (scripts/zig.sh) for x86_64-linux-gnu.2.17: the
# binaries need glibc 2.17 or later, which the volunteers' older distributions
# still have, and carry the C++ library linked in (zig links its libc++
# statically). Everything lives outside the work tree, beside the macOS tools.
set -euo pipefail

arch=${1:?usage: linux-toolchain.sh x86_64}
glibc=2.17
case "$arch" in
  x86_64) ;;
  *) echo "linux-toolchain.sh: unknown architecture '$arch'" >&2; exit 2 ;;
esac

cache=${HC_MACOS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hypercorral-macos}
tools=$cache/linux-$arch-glibc$glibc
zig_dir=$("$(dirname "$0")/zig.sh" wrap "$tools" "$arch-linux-gnu.$glibc")

cat >"$tools/toolchain.cmake.new" <<EOF2
# Linux $arch, glibc $glibc and later, through $zig_dir; written by
# scripts/linux-toolchain.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER "$tools/cc")
set(CMAKE_CXX_COMPILER "$tools/c++")
set(CMAKE_AR "$tools/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "$tools/ranlib" CACHE FILEPATH "")
# Nothing of the build machine's own libraries.
set(CMAKE_FIND_ROOT_PATH "$tools")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF2
mv "$tools/toolchain.cmake.new" "$tools/toolchain.cmake"
echo "$tools/toolchain.cmake"
