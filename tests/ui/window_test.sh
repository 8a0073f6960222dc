#!/usr/bin/env bash
# The WebKitGTK window on the test display: the page loads, connects and reports ready.
set -euo pipefail
host=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
UI_TEST_QUIT_WHEN_READY=1 timeout 60 "$host" --window >"$out" 2>&1 || {
  echo "the window host failed:"; cat "$out"; exit 1; }
grep -q '^UI ready$' "$out" || { echo "the page never reported ready:"; cat "$out"; exit 1; }
echo "window loaded the UI and reported ready"
