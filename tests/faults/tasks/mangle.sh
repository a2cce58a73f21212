#!/bin/sh
# Spoils a file of the slot, then runs the task in its place (same process),
# so that the task reads what a broken client or disk would leave:
#   mangle.sh truncate FILE -- PROGRAM...     cuts FILE to half its size
#   mangle.sh grow FILE TAG BYTES -- PROGRAM... puts <TAG> holding BYTES
#                                             letters before the last line
set -eu
mode=$1
file=$2
shift 2
case $mode in
truncate)
    size=$(wc -c <"$file")
    head -c $((size / 2)) "$file" >"$file.part"
    ;;
grow)
    tag=$1
    bytes=$2
    shift 2
    {
        sed '$d' "$file"
        printf '<%s>' "$tag"
        head -c "$bytes" /dev/zero | tr '\0' a
        printf '</%s>\n' "$tag"
        tail -n 1 "$file"
    } >"$file.part"
    ;;
*)
    echo "mangle.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
mv -f "$file.part" "$file"
[ "$1" = "--" ] && shift
exec "$@"
