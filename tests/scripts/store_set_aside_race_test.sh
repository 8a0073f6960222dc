#!/usr/bin/env bash
# A damaged store file met by the application's start and by ombrel-dev at once. strace holds
# the start for 3 s at one step of its set-aside, and the tool acts on the same file then:
# - settings.json, held before the start locks the store, repaired by `settings set`: the start
#   keeps the repaired file (the tool's value stays, one copy of the damaged bytes is set aside);
# - personalities.json, held at the start's rename, set aside by the tool's own start: the
#   application finds the file gone and still writes personalities this run; one copy is kept.
#   store_set_aside_race_test.sh OMBREL OMBREL_DEV
set -euo pipefail
ombrel=$(realpath "$1")
dev=$(realpath "$2")
command -v strace >/dev/null || { echo "strace is missing (scripts/setup installs it)"; exit 1; }
home=""
app=""
cleanup() {
  if [ -n "$app" ]; then
    kill -KILL "$(pgrep -P "$app")" "$app" 2>/dev/null || true
  fi
  if [ -n "$home" ]; then rm -rf "$home"; fi
}
trap cleanup EXIT
fail=0

# round FILE PATH_TRACED SYSCALLS TOOL_ARGS...: a fresh home whose FILE is damaged; the start held
# 3 s at its first SYSCALLS on PATH_TRACED; the tool run in that moment.
round() {
  local file=$1 traced=$2 calls=$3
  shift 3
  cleanup
  home=$(mktemp -d /tmp/ombrel-set-aside-race-XXXXXX)
  config="$home/config/ombrel"
  mkdir -p "$config" "$home/run"
  chmod 700 "$home/run"
  printf '{garbage' >"$config/$file"
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
  export DISPLAY="" WAYLAND_DISPLAY=""
  strace -f -qq -o /dev/null -P "$config/$traced" -e trace="$calls" \
    -e inject="$calls":delay_enter=3000000:when=1 "$ombrel" --headless >"$home/out" 2>"$home/err" &
  app=$!
  sleep 1
  "$dev" "$@" --config "$config" >/dev/null 2>"$home/dev-err"
  for _ in $(seq 100); do
    grep -q "startup ready" "$home/err" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "startup ready" "$home/err" || { echo "$file: the application did not start"; tail -20 "$home/err"; exit 1; }
  # strace waits for the program it runs: the application itself is ended.
  kill -TERM "$(pgrep -P "$app")" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}

# one_copy GLOB: exactly one copy set aside, holding the damaged bytes.
one_copy() {
  local copies=($1)
  if [ "${#copies[@]}" != 1 ] || [ "$(cat "${copies[0]}")" != '{garbage' ]; then
    echo "want one copy set aside, of the damaged bytes; found ${#copies[@]}:"
    for c in "${copies[@]}"; do echo "  $(basename "$c"): $(head -c 40 "$c" | tr -d '\n')"; done
    fail=1
  fi
}

round settings.json settings.json.lock openat settings set engine.waitTimeMs 1234
kept=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["engine"]["waitTimeMs"])' "$config/settings.json")
if [ "$kept" != 1234 ]; then
  echo "settings.json: the repaired settings were replaced: waitTimeMs is $kept, the tool saved 1234"
  fail=1
fi
one_copy "$config/settings.corrupt-*.json"

round personalities.json personalities.json rename,renameat,renameat2 personalities list
if grep "Personalities\]" "$home/err" | grep -q "not writing it this run"; then
  echo "personalities.json: the application refuses to write personalities this run:"
  grep "Personalities\]" "$home/err" | cut -c1-240
  fail=1
fi
one_copy "$config/personalities.json.damaged-*"

[ "$fail" = 0 ] && echo "each start kept what the tool left: the repaired settings, one set-aside of the personalities"
exit "$fail"
