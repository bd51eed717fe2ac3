#!/usr/bin/env bash
# scripts/demo --web: after the tour it serves the panel on the soft PLC and says where, keeps
# running until Ctrl-C (SIGINT to its process group), then exits 0 and leaves no process,
# folder or shared memory behind.
#   demo_web_test.sh ROOT BUILD
set -euo pipefail
ROOT=$1
BUILD=$2
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
out="$TMPDIR/demo.out"

fail() {
    echo "FAIL: $1" >&2
    sed 's/^/    | /' "$out" >&2
    exit 1
}

# A group of its own, as a terminal's foreground job, with SIGINT at its default.
setsid env --default-signal=INT "$ROOT/scripts/demo" --web-listen 127.0.0.1:0 --build-dir "$BUILD" >"$out" 2>&1 </dev/null &
pid=$!
for ((i = 0; i < 1200; i++)); do
    grep -q "press Ctrl-C" "$out" && break
    kill -0 "$pid" 2>/dev/null || fail "the demo ended before serving the panel"
    sleep 0.1
done
grep -q "press Ctrl-C" "$out" || { kill -KILL -- "-$pid"; fail "no panel within 120 s"; }

url=$(sed -n 's|^The panel: \(http://127\.0\.0\.1:[0-9]*/\)?names=.*|\1|p' "$out")
[ -n "$url" ] || fail "no panel address"
page=$(/usr/bin/python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' "$url")
[[ "$page" == *"<title>oxweb</title>"* ]] || fail "the page at $url is not the panel"
values=$(/usr/bin/python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' \
    "${url}api/v1/values?names=MAIN.MESSAGE")
[[ "$values" == *'"value":"hello from oxqel"'* ]] || fail "the API does not show the tour's message: $values"

sleep 1
kill -0 "$pid" 2>/dev/null || fail "the demo did not keep running"
kill -INT -- "-$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "exit $rc after Ctrl-C, not 0"
[ "$(tail -n 1 "$out")" = "Stopping the panel, the soft PLC, the logger and the router." ] || fail "the last line"
left=$(grep -lzx "OX_SHM_NAME=/oxqel-demo-$pid" /proc/[0-9]*/environ 2>/dev/null || true)
[ -z "$left" ] || fail "still running: $left"
[ ! -e "/dev/shm/oxqel-demo-$pid" ] || fail "its shared memory is left"
[ -z "$(ls -A "$TMPDIR" | grep -v '\.out$')" ] || fail "its folder is left: $(ls "$TMPDIR")"
echo "the demo serves the panel until Ctrl-C and then stops everything"
