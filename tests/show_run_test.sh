#!/bin/sh
# veltrim-show-run shows the update file whole: a NUL byte, which the copy
# keeps, must not cut off what follows it.
#
#   show_run_test.sh <veltrim-show-run> <veltrim> <example calibration> <scratch directory>
set -eu
show_run=$1 veltrim=$2 example=$3 work=$4
mkdir -p "$work"
# The example with a NUL byte in a line that the copy keeps as it is.
sed 's|^<calibration>$|<calibration><!-- a\x00b -->|' "$example" >"$work/with_nul.xml"
if ! "$show_run" "$veltrim" "$work/with_nul.xml" 0.1 64 5 >"$work/shown" 2>"$work/errors"; then
    cat "$work/errors" >&2
    if grep -q "no sandbox" "$work/errors" && [ "${VELTRIM_REQUIRE_SANDBOX:-0}" = 0 ]; then
        exit 77
    fi
    exit 1
fi
tr '\000' '@' <"$work/shown" >"$work/visible"
grep -q '^<calibration><!-- a@b -->$' "$work/visible" || { echo "the NUL byte cut the update file short" >&2; exit 1; }
grep -q '^</calibration>$' "$work/visible" || { echo "the end of the update file is missing" >&2; exit 1; }
