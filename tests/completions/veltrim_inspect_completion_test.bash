# The bash completion of veltrim-inspect, loaded as bash-completion loads it
# and asked as bash asks it: COMP_WORDS split at white space and at '=' (as
# COMP_WORDBREAKS splits them), the cursor at the end of the line.
#
#   bash veltrim_inspect_completion_test.bash <bash_completion> <completion script>
#
# Exits 77 (skipped) when bash-completion is not installed.

bash_completion=$1
script=$2
if [[ ! -r $bash_completion ]]; then
    echo "skipped: $bash_completion not found (Debian: bash-completion)"
    exit 77
fi
# shellcheck source=/dev/null
source "$bash_completion" || exit 1
# shellcheck source=/dev/null
source "$script" || exit 1

fixture=$(mktemp -d "${TMPDIR:-/tmp}/veltrim-completion.XXXXXX") || exit 1
trap 'rm -rf "$fixture"' EXIT
cd "$fixture" || exit 1
: >table.xml && : >tally.txt && : >out.svg && mkdir tables || exit 1

# Completes `line` with the cursor at its end; prints COMPREPLY sorted, one
# line, words separated by single spaces.
complete_line()
{
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *[[:space:]] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _comp_veltrim_inspect veltrim-inspect "${COMP_WORDS[COMP_CWORD]}" \
        "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

# line | the completions expected
cases=(
    'veltrim-inspect --|--all-findings --batch --csv --help --jobs --json --output --strict --svg --sweep --version'
    'veltrim-inspect -|--all-findings --batch --csv --help --jobs --json --output --strict --svg --sweep --version -V -h'
    'veltrim-inspect --s|--strict --svg --sweep'
    'veltrim-inspect --a|--all-findings'
    'veltrim-inspect --strict --all-findings ta|table.xml tables tally.txt'
    'veltrim-inspect --svg out.svg --js|--json'
    'veltrim-inspect --svg ta|table.xml tables tally.txt'
    'veltrim-inspect --output=tab|table.xml tables'
    'veltrim-inspect --json o|out.svg'
    'veltrim-inspect ta|table.xml tables tally.txt'
    'veltrim-inspect -- ta|table.xml tables tally.txt'
    'veltrim-inspect --svg out.svg t|table.xml tables tally.txt'
    'veltrim-inspect table.xml |'
    'veltrim-inspect table.xml -|'
    'veltrim-inspect table.xml 0.1 64 |'
    'veltrim-inspect -- -|'
    'veltrim-inspect --sweep |'
    'veltrim-inspect --sweep 0.1:0.3:0.1 |'
    'veltrim-inspect --sweep 0.1:0.3:0.1 32,64 --c|--csv'
    'veltrim-inspect --sweep 0.1:0.3:0.1 32,64 ta|table.xml tables tally.txt'
    'veltrim-inspect --sweep 0.1 32 --svg out.svg table.xml |'
    'veltrim-inspect --batch --jobs |'
    'veltrim-inspect --batch --jobs 4 --c|--csv'
    'veltrim-inspect --batch 0.1 |'
    'veltrim-inspect --batch 0.1 64 |'
    'veltrim-inspect --batch --jobs 4 0.1 64 5 ta|table.xml tables tally.txt'
    'veltrim-inspect --batch 0.1 64 5 table.xml ta|table.xml tables tally.txt'
)
failed=0
for entry in "${cases[@]}"; do
    line=${entry%|*}
    expected=${entry##*|}
    got=$(complete_line "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line': got '$got', expected '$expected'"
        failed=1
    else
        echo "ok:   '$line' -> '$got'"
    fi
done
exit "$failed"
