#!/bin/sh
# veltrim-show-run shows the update file whole: a NUL byte, which the copy
# keeps, must not cut off what follows it.
#
#   show_run_test.sh <emulator> <veltrim-show-run> <veltrim> <example calibration> <scratch directory>
#
# <emulator> is the command that runs a cross-built veltrim-show-run, or empty.
set -eu
emulator=$1 show_run=$2 veltrim=$3 example=$4 work=$5
mkdir -p "$work"
# The example with a NUL byte in a line that the copy keeps as it is.
sed 's|^<calibration>$|<calibration><!-- a\x00b -->|' "$example" >"$work/with_nul.xml"
# shellcheck disable=SC2086 # the emulator's words are split on purpose
if ! $emulator "$show_run" "$veltrim" "$work/with_nul.xml" 0.1 64 5 >"$work/shown" 2>"$work/errors"; then
    cat "$work/errors" >&2
    if grep -q "no sandbox" "$work/errors" && [ "${VELTRIM_REQUIRE_SANDBOX:-0}" = 0 ]; then
        echo "skipped: no sandbox here (above)"
        exit 77
    fi
    exit 1
fi
tr '\000' '@' <"$work/shown" >"$work/visible"
grep -q '^<calibration><!-- a@b -->$' "$work/visible" || { echo "the NUL byte cut the update file short" >&2; exit 1; }
grep -q '^</calibration>$' "$work/visible" || { echo "the end of the update file is missing" >&2; exit 1; }
