#!/bin/sh
# The library exports exactly the functions its header declares (183), nothing else.
# Usage: check_exports.sh <header> <library>
set -eu
header=$1
library=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -n 's/^KELVAC_API [^(]*[ *]\([A-Za-z_0-9]*\)(.*/\1/p' "$header" | sort > "$tmp/declared"
nm -D --defined-only "$library" | awk '$2 ~ /^[TtWiDdBbRrVv]$/ {print $3}' | sed 's/@.*//' | sort > "$tmp/exported"
declared=$(wc -l < "$tmp/declared")
if [ "$declared" -ne 183 ]; then
    echo "header declares $declared functions, expected 183"
    exit 1
fi
if ! diff "$tmp/declared" "$tmp/exported"; then
    echo "exports differ from the header (< declared only, > exported only)"
    exit 1
fi
echo "183 functions declared and exported, nothing else"
