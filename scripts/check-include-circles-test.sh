#!/usr/bin/env bash
# Runs check-include-circles.sh on small trees of its own: a circle through a
# header and the code behind it, one through a platform file, a test file
# that includes what includes its subject (no circle).
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-include-circles.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

put() {  # put FILE INCLUDED...
  local f=$1
  shift
  mkdir -p "$(dirname "$f")"
  : >"$f"
  for h in "$@"; do echo "#include \"$h\"" >>"$f"; done
}
fail() {
  echo "check-include-circles-test: $*" >&2
  exit 1
}

clean=$tmp/clean
put "$clean/src/c/m.h"
put "$clean/src/c/m_test.cc" c/m.h c/n.h
put "$clean/src/c/n.cc" c/m.h "support/x.h"
out=$("$check" "$clean" 2>&1) || fail "a tree without a circle failed: $out"

dirty=$tmp/dirty
cp -r "$clean" "$dirty"
put "$dirty/src/a/x.h"
put "$dirty/src/a/x.cc" a/x.h a/y.h
put "$dirty/src/a/y.h" a/x.h
put "$dirty/src/b/p.h"
put "$dirty/src/b/p_linux.cc" b/p.h b/q.h
put "$dirty/src/b/q.h" b/p.h
if out=$("$check" "$dirty" 2>&1); then fail "circles passed: $out"; fi
for line in "src/a/x.cc includes a/x.h" "src/b/p_linux.cc includes b/p.h" "src/c/"; do
  ! grep -qF "$line" <<<"$out" || fail "reported what is no circle ($line): $out"
done
for line in "src/a/x.cc includes a/y.h" "src/a/y.h includes a/x.h" \
  "src/b/p_linux.cc includes b/q.h" "src/b/q.h includes b/p.h"; do
  grep -qF "  $line" <<<"$out" || fail "'$line' missing from: $out"
done
echo "check-include-circles-test: passed"
