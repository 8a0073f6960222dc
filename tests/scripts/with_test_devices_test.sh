#!/usr/bin/env bash
# scripts/with-test-devices leaves nothing behind: the PulseAudio server and the Xvfb display
# it started are gone when it returns, its private folder too, and the command's exit status
# comes through.
# Usage: with_test_devices_test.sh PATH-OF-with-test-devices
set -uo pipefail
script=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

seen=$(bash "$script" sh -c \
  'echo "$XDG_RUNTIME_DIR ${OMBREL_TEST_PULSE_PID:-} ${OMBREL_TEST_XVFB_PID:-}"; exit 7')
status=$?
[ "$status" -eq 7 ] || fail "exit status $status, want the command's 7"
read -r runtime pulse xvfb <<<"$seen"
[ -n "$runtime" ] || fail "no private runtime folder"

if command -v pulseaudio >/dev/null 2>&1; then
  [ -n "$pulse" ] || fail "PulseAudio was not started"
  ! kill -0 "$pulse" 2>/dev/null || fail "PulseAudio ($pulse) is still running"
fi
if command -v Xvfb >/dev/null 2>&1; then
  [ -n "$xvfb" ] || fail "Xvfb was not started"
  ! kill -0 "$xvfb" 2>/dev/null || fail "Xvfb ($xvfb) is still running"
fi
[ ! -e "$runtime" ] || fail "$runtime is still there"
# Whatever names the private folder on its command line was started for this run.
left=$(pgrep -af -- "$runtime" || true)
[ -z "$left" ] || fail "still running: $left"
# --only-missing keeps a display and a sound server that are there: nested in a run that
# started both, it starts neither again.
nested=$(bash "$script" bash -c 'echo "$DISPLAY $OMBREL_TEST_PULSE_PID"
  bash "$0" --only-missing sh -c "echo \"\$DISPLAY \${OMBREL_TEST_PULSE_PID:-}\""' "$script")
outer=$(sed -n 1p <<<"$nested")
inner=$(sed -n 2p <<<"$nested")
[ -n "$outer" ] && [ "$inner" = "$outer" ] || fail "--only-missing: outer '$outer', inner '$inner'"
# A SIGTERM to the script reaches the wrapped command: nothing it ran is left orphaned.
bash "$script" sleep 300.$$ &
wrapper=$!
for _ in $(seq 100); do pgrep -f "^sleep 300.$$" >/dev/null && break; sleep 0.1; done
kill -TERM "$wrapper"
wait "$wrapper" 2>/dev/null
for _ in $(seq 50); do pgrep -f "^sleep 300.$$" >/dev/null || break; sleep 0.1; done
! pgrep -f "^sleep 300.$$" >/dev/null || fail "the wrapped command outlived a SIGTERM to the script"
# Runs that overlap each get a display of their own.
if command -v Xvfb >/dev/null 2>&1; then
  a=$(mktemp); b=$(mktemp)
  bash "$script" sh -c 'echo "$DISPLAY"; sleep 1' >"$a" &
  bash "$script" sh -c 'echo "$DISPLAY"; sleep 1' >"$b" &
  wait
  da=$(cat "$a"); db=$(cat "$b"); rm -f "$a" "$b"
  [ -n "$da" ] && [ -n "$db" ] && [ "$da" != "$db" ] || fail "overlapping runs shared display '$da' / '$db'"
fi
echo "with-test-devices ended what it started"
