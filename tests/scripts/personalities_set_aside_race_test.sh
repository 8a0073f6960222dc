#!/usr/bin/env bash
# A damaged personalities.json found by the application's start and by ombrel-dev at once:
# strace holds the start's set-aside of the file for 3 s, and the tool's own start sets the file
# aside in that moment. The application must then find the file gone, not count its set-aside as
# failed and refuse to write personalities for the rest of the run; one copy of the damaged bytes
# is kept.
#   personalities_set_aside_race_test.sh OMBREL OMBREL_DEV
set -euo pipefail
ombrel=$(realpath "$1")
dev=$(realpath "$2")
command -v strace >/dev/null || { echo "strace is missing (scripts/setup installs it)"; exit 1; }
home=$(mktemp -d /tmp/ombrel-personalities-race-XXXXXX)
app=""
cleanup() {
  if [ -n "$app" ]; then
    kill -KILL "$(pgrep -P "$app")" "$app" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT
config="$home/config/ombrel"
mkdir -p "$config" "$home/run"
chmod 700 "$home/run"
printf '{garbage' >"$config/personalities.json"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export DISPLAY="" WAYLAND_DISPLAY=""

strace -f -qq -o /dev/null -P "$config/personalities.json" -e trace=rename,renameat,renameat2 \
  -e inject=rename,renameat,renameat2:delay_enter=3000000:when=1 "$ombrel" --headless >"$home/out" 2>"$home/err" &
app=$!
sleep 1
"$dev" personalities list --config "$config" >/dev/null 2>"$home/dev-err"
for _ in $(seq 100); do
  grep -q "startup ready" "$home/err" 2>/dev/null && break
  sleep 0.1
done
grep -q "startup ready" "$home/err" || { echo "the application did not start"; tail -20 "$home/err"; exit 1; }
# strace waits for the program it runs: the application itself is ended.
kill -TERM "$(pgrep -P "$app")" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=""

fail=0
if grep "Personalities\]" "$home/err" | grep -q "not writing it this run"; then
  echo "the application refuses to write personalities this run:"
  grep "Personalities\]" "$home/err" | cut -c1-240
  fail=1
fi
copies=("$config"/personalities.json.damaged-*)
if [ "${#copies[@]}" != 1 ] || [ "$(cat "${copies[0]}")" != '{garbage' ]; then
  echo "want one copy set aside, of the damaged bytes; found ${#copies[@]}"
  fail=1
fi
[ "$fail" = 0 ] && echo "one set-aside of the damaged file, and the application writes personalities"
exit "$fail"
