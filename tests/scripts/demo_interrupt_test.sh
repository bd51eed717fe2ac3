#!/usr/bin/env bash
# Interrupts scripts/demo as Ctrl-C does (SIGINT to its process group) in the build, while it
# starts its programs, and in the middle of a step; each time it must say so and nothing else,
# exit 130, and leave no process, folder or shared memory behind.
#   demo_interrupt_test.sh ROOT BUILD
set -euo pipefail
ROOT=$1
BUILD=$2
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
failures=0

fail() {
    echo "FAIL ($1): $2" >&2
    sed 's/^/    | /' "$3" >&2
    failures=$((failures + 1))
}

# waits up to $2 tenths of a second for the command $1
wait_until() {
    local i
    for ((i = 0; i < $2; i++)); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    return 1
}

# interrupt LABEL MARKER: runs the demo until its output holds MARKER, then interrupts it.
interrupt() {
    local label=$1 marker=$2 out="$TMPDIR/$1.out"
    # A group of its own, as a terminal's foreground job; a script started with & would
    # ignore SIGINT, so the default is restored for it.
    setsid env --default-signal=INT "$ROOT/scripts/demo" --build-dir "$BUILD" >"$out" 2>&1 </dev/null &
    local pid=$!
    if ! wait_until 'grep -qF -- "$marker" "$out"' 600; then
        kill -KILL -- "-$pid" 2>/dev/null || true
        wait "$pid" || true
        fail "$label" "no \"$marker\" within 60 s" "$out"
        return
    fi
    kill -INT -- "-$pid"
    local rc=0
    wait "$pid" || rc=$?
    [ "$rc" -eq 130 ] || fail "$label" "exit $rc, not 130" "$out"
    [ "$(tail -n 1 "$out")" = "Interrupted; stopping everything." ] || fail "$label" "the last line is not the interruption's" "$out"
    if grep -qE 'The build failed|Interrupt$|no router at|gave up waiting' "$out"; then
        fail "$label" "words of the interrupted step's own" "$out"
    fi
    # Whatever the demo started carries its shared-memory name in its environment.
    local left
    left=$(grep -lzx "OX_SHM_NAME=/oxqel-demo-$pid" /proc/[0-9]*/environ 2>/dev/null || true)
    [ -z "$left" ] || fail "$label" "still running: $left" "$out"
    [ ! -e "/dev/shm/oxqel-demo-$pid" ] || fail "$label" "its shared memory is left" "$out"
    [ -z "$(ls -A "$TMPDIR" | grep -v '\.out$')" ] || fail "$label" "its folder is left: $(ls "$TMPDIR")" "$out"
}

interrupt build "Building in "
interrupt start "== Starting the router"
interrupt watch "MAIN.COUNTER = "
if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "the demo stops cleanly when interrupted in the build, the start and a step"
