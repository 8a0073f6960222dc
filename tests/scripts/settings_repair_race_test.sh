#!/usr/bin/env bash
# A damaged settings.json repaired by ombrel-dev while the application's start sets it aside:
# strace holds the start between its read of the damaged file and its lock of the store, and the
# tool repairs the file in that moment. The start must keep the repaired file (the tool's value
# stays, one copy of the damaged bytes is set aside) rather than set it aside as damaged.
#   settings_repair_race_test.sh OMBREL OMBREL_DEV
set -euo pipefail
ombrel=$(realpath "$1")
dev=$(realpath "$2")
command -v strace >/dev/null || { echo "strace is missing (scripts/setup installs it)"; exit 1; }
home=$(mktemp -d /tmp/ombrel-settings-race-XXXXXX)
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
printf '{garbage' >"$config/settings.json"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export DISPLAY="" WAYLAND_DISPLAY=""

# The store's lock is opened first by the start's set-aside; 3 s there leave the tool its turn.
strace -f -qq -o /dev/null -P "$config/settings.json.lock" -e trace=openat \
  -e inject=openat:delay_enter=3000000:when=1 "$ombrel" --headless >"$home/out" 2>"$home/err" &
app=$!
for _ in $(seq 50); do
  grep -q "settings damaged" "$home/out" "$home/err" 2>/dev/null && break
  grep -q "Failed to load settings" "$home/out" 2>/dev/null && break
  sleep 0.1
done
"$dev" settings set engine.waitTimeMs 1234 --config "$config" >/dev/null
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
kept=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["engine"]["waitTimeMs"])' "$config/settings.json")
if [ "$kept" != 1234 ]; then
  echo "the repaired settings were replaced: waitTimeMs is $kept, the tool saved 1234"
  fail=1
fi
copies=("$config"/settings.corrupt-*.json)
if [ "${#copies[@]}" != 1 ] || [ "$(cat "${copies[0]}")" != '{garbage' ]; then
  echo "want one copy set aside, of the damaged bytes; found ${#copies[@]}:"
  for c in "${copies[@]}"; do echo "  $(basename "$c"): $(head -c 40 "$c" | tr -d '\n')"; done
  fail=1
fi
[ "$fail" = 0 ] && echo "the start kept the settings the tool repaired"
exit "$fail"
