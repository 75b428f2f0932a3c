# Stages of scripts/check: each announced when it starts, timed when it ends,
# never silent for long, and the first failure ends the whole check with a
# verdict that names it.  Sourced, not run.
#
#   stage NAME COMMAND [ARG...]     runs one stage
#   ctest_stage NAME CTEST-ARG...   a stage that runs ctest; counts its tests
#                                   and prints the reason of each skipped one
#   verdict                         the last line: "check: all passed (N tests)"

check_started=$SECONDS
tests_counted=0
stages_run=0
# A stage that prints nothing for this long is said to be still running.
heartbeat_seconds=${VELTRIM_CHECK_HEARTBEAT:-20}

seconds_since() {
    echo $((SECONDS - $1))
}

fail_check() {
    local name=$1 status=$2 started=$3
    echo "check: FAILED in stage '$name' (status $status, after $(seconds_since "$started") s;" \
        "$(seconds_since "$check_started") s in all)"
    exit "$status"
}

# Runs "$@" while a background loop says every heartbeat_seconds that the
# stage is still at work, so that a long step reads as work, not as a hang.
run_with_heartbeat() {
    local name=$1
    shift
    local started=$SECONDS
    (
        while sleep "$heartbeat_seconds"; do
            echo "--- $name: still running ($(seconds_since "$started") s)"
        done
    ) &
    local beat=$!
    local status=0
    "$@" || status=$?
    kill "$beat" 2>/dev/null || true
    wait "$beat" 2>/dev/null || true
    return "$status"
}

stage() {
    local name=$1
    shift
    local started=$SECONDS
    echo "=== $name"
    local status=0
    run_with_heartbeat "$name" "$@" || status=$?
    [ "$status" -eq 0 ] || fail_check "$name" "$status" "$started"
    stages_run=$((stages_run + 1))
    echo "--- $name: passed in $(seconds_since "$started") s"
}

# Prints, for every test of the last ctest run in build tree $1 that was
# skipped, its name and the reason it gave.
skip_reasons() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / {
            sub(/^[0-9]+\/[0-9]+ Test: /, "")
            sub(/ +# GetParam\(\).*/, "")
            name = $0
            reason = ""
            next
        }
        /: Skipped$/ { getline reason; next }
        /^skipped: / { reason = substr($0, 10) }
        (/^\[  SKIPPED \] / || /^skipped: /) && name != "" && !said[name]++ {
            printf "skipped: %s: %s\n", name, (reason == "" ? "(no reason given)" : reason)
        }
    ' "$log"
}

# ctest_stage NAME BUILD-TREE CTEST-ARG...: ctest, its skipped tests read
# from BUILD-TREE afterwards.  Its output is shown as it
# comes and kept, to count the tests it ran.
ctest_stage() {
    local name=$1 tree=$2
    shift 2
    local log
    log=$(mktemp)
    stage "$name" run_ctest "$log" "$tree" "$@"
    local ran
    ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9][0-9]*\)$/\1/p' "$log" | tail -n 1)
    rm -f "$log"
    tests_counted=$((tests_counted + ${ran:-0}))
}

run_ctest() {
    local log=$1 tree=$2
    shift 2
    local status=0
    ctest "$@" 2>&1 | tee "$log" || status=$?
    skip_reasons "$tree"
    return "$status"
}

verdict() {
    echo "check: all passed ($tests_counted tests, $stages_run stages, $(seconds_since "$check_started") s)"
}
