#!/bin/sh
# Fails unless the library's defined dynamic symbols are exactly the expected list.
# usage: check_exports.sh <nm> <library> <expected-list>
set -eu
actual=$("$1" -D --defined-only "$2" | awk '{print $3}' | sort)
expected=$(sort "$3")
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from $3:"
  printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/tonekit_exports.$$"
  printf '%s\n' "$expected" | diff - "${TMPDIR:-/tmp}/tonekit_exports.$$" || true
  rm -f "${TMPDIR:-/tmp}/tonekit_exports.$$"
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) symbols, as expected"
