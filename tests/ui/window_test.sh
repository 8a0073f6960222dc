#!/usr/bin/env bash
# The WebKitGTK window on the test display: the page loads, connects and reports ready, and a
# close request made as the title bar's close button makes it ends the program.
set -euo pipefail
host=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
UI_TEST_CLOSE_WHEN_READY=1 timeout 60 "$host" >"$out" 2>&1 || {
  echo "the window host failed or did not close:"; cat "$out"; exit 1; }
grep -q '^UI ready$' "$out" || { echo "the page never reported ready:"; cat "$out"; exit 1; }
echo "window loaded the UI, reported ready and closed on request"
