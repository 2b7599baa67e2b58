#!/usr/bin/env bash
# check_models.sh GENERATOR MODEL_DIR CHECKSUMS WORK_DIR [EMULATOR...]
# Fails unless the committed models match their recorded checksums and a short training run of
# the generator (--quick, both scales) reproduces its recorded checksum byte for byte. Exits 77
# (skipped) when the training photographs are not installed.
set -euo pipefail
generator=$1 models=$2 sums=$3 work=$4
shift 4
expected() { awk -v k="$1" '$1 == k { print $2 }' "$sums"; }
status=0
for s in 2 4; do
  got=$(sha256sum "$models/sr_x$s.tflite" | cut -d' ' -f1)
  if [ "$got" != "$(expected "sr_x$s.tflite")" ]; then
    echo "sr_x$s.tflite: checksum $got differs from $sums (retrain with tools/srmodel/train.sh)"
    status=1
  fi
done
for s in 2 4; do
  rc=0
  "$@" "$generator" --scale "$s" --quick --quiet "$work/quick_x$s.tflite" || rc=$?
  if [ "$rc" -eq 77 ]; then echo "training photographs missing: quick run skipped"; exit 77; fi
  [ "$rc" -eq 0 ] || { echo "srmodel_gen failed ($rc)"; exit 1; }
  got=$(sha256sum "$work/quick_x$s.tflite" | cut -d' ' -f1)
  if [ "$got" != "$(expected "quick_x$s")" ]; then
    echo "quick x$s run: checksum $got differs from $sums"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "models and the quick training run reproduced"
exit "$status"
