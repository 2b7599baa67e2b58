#!/usr/bin/env bash
# Retrains the learned upscaler's models (minutes) and records their checksums, with those of the
# quick reproduction run, in checksums.txt. Needs the Debian package mate-backgrounds (installed by
# scripts/setup). usage: tools/srmodel/train.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" -j4 --target srmodel_gen
gen=$build/bin/srmodel_gen
models=$root/sharpen/model
mkdir -p "$models"
for s in 2 4; do
  "$gen" --scale "$s" "$models/sr_x$s.tflite"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{
  echo "# sha256 of the committed models and of srmodel_gen --quick runs; written by train.sh"
  for s in 2 4; do echo "sr_x$s.tflite $(sha256sum "$models/sr_x$s.tflite" | cut -d' ' -f1)"; done
  for s in 2 4; do
    "$gen" --scale "$s" --quick --quiet "$tmp/q$s.tflite"
    echo "quick_x$s $(sha256sum "$tmp/q$s.tflite" | cut -d' ' -f1)"
  done
} > "$here/checksums.txt"
cat "$here/checksums.txt"
