#!/usr/bin/env bash
# Sources bash-completion and the programs' completion, and completes as bash would (COMP_WORDS,
# COMP_CWORD, COMP_LINE, COMP_POINT): commands, options, option values, and oxqel's symbol names
# from a real soft PLC on a real router in a private folder.
#   bash_completion_test.sh COMPLETION BUILD
set -uo pipefail
COMPLETION=$1
BUILD=$2
OXQEL=$BUILD/tools/oxqel/oxqel
OXROUTER=$BUILD/routerd/oxrouter/oxrouter
OXSOFTPLC=$BUILD/examples/oxsoftplc/oxsoftplc

source /usr/share/bash-completion/bash_completion
source "$COMPLETION"

folder=$(mktemp -d)
export OX_DEVICE_DIR=$folder/dev OX_REGISTRY_FILE=$folder/registry.db OX_SHM_NAME=/oxqel-completion-$$
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$folder"
    rm -f "/dev/shm/${OX_SHM_NAME#/}"
}
trap cleanup EXIT

# waits up to 30 s for the command $1
wait_until() {
    local i
    for ((i = 0; i < 600; i++)); do
        if eval "$1"; then return 0; fi
        sleep 0.05
    done
    echo "gave up waiting for: $1" >&2
    exit 1
}

"$OXROUTER" --foreground >"$folder/router.out" 2>&1 &
pids+=($!)
wait_until '[ -S "$OX_DEVICE_DIR/OxRouter" ]'
"$OXSOFTPLC" --values 3 >"$folder/plc.out" 2>&1 &
pids+=($!)
wait_until 'grep -q "serving on" "$folder/plc.out"'
touch "$folder/table.strings" "$folder/other.txt"

failures=0
# expect "WANTED COMPLETIONS" WORD...: completes the last word of the line. The words are as bash
# splits them, a colon a word of its own; the line has the colon between its neighbours.
expect() {
    local wanted=$1 word joined=""
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    for word in "$@"; do
        if [[ -z $joined ]]; then joined=$word
        elif [[ $word == : || $joined == *: ]]; then joined+=$word
        else joined+=" $word"; fi
    done
    COMP_LINE=$joined
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _oxqel_complete
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    wanted=$(printf '%s\n' $wanted | sort | xargs)
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: [$*] completes to \"$got\", not \"$wanted\"" >&2
        failures=$((failures + 1))
    fi
}

expect "read-ig read record" "$OXQEL" re
expect "--json" "$OXQEL" --js
expect "--cycle --count --csv" "$OXQEL" watch --c
expect "" "$OXQEL" watch --cycle ""
expect "MAIN.SERIAL MAIN.SINE" "$OXQEL" read MAIN.COUNTER MAIN.S
expect "MAIN.VALUE_1 MAIN.VALUE_2 MAIN.VALUE_3" "$OXQEL" --port 851 watch MAIN.V
expect "MAIN.AXIS" "$OXQEL" write MAIN.AX
expect "" "$OXQEL" write MAIN.AXIS ""
expect "MAIN.COUNTER" "$OXQEL" --target 127.0.0.1.1.1 : 851 read MAIN.CO
expect "" "$OXQEL" --port 999 read MAIN.
expect "$folder/table.strings" "$BUILD/tools/oxstrings/oxstrings" "$folder/ta"
expect "$folder/other.txt" "$BUILD/routerd/oxrouter/oxrouter" --store "$folder/ot"
expect "status ports stop start shutdown route" "$OXROUTER" ctl ""
expect "add remove list" "$OXROUTER" ctl route ""
expect "--values --version" "$OXSOFTPLC" --v
expect "export" "$BUILD/tools/oxreg/oxreg" ex
expect "--check" "$BUILD/tools/oxbridge/oxbridge" --ch
expect "$folder/table.strings" "$BUILD/tools/oxbridge/oxbridge" --check "$folder/ta"

# Without a router: nothing, quickly and without a word.
kill -TERM "${pids[1]}" "${pids[0]}"
wait "${pids[1]}" "${pids[0]}" 2>/dev/null
pids=()
start=$SECONDS
expect "" "$OXQEL" read MAIN.
[ $((SECONDS - start)) -le 3 ] || { echo "FAIL: symbol names without a router took $((SECONDS - start)) s" >&2; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "every completion as expected"
