#!/bin/bash
# app_bench refuses a number it cannot read in words and with exit status 1, before it starts
# anything (no display or sound server needed), as it does a bad --size.
# Usage: app_bench_args_test.sh APP_BENCH
set -u
bench=$1
fail=0
for args in "--runs abc" "--idle-seconds x" "--runs 0" "--runs 12x" "--idle-seconds 99999999999" "--size 0"; do
  # shellcheck disable=SC2086  # the words of each case are meant to split
  out=$(env -u DISPLAY "$bench" $args 2>&1)
  rc=$?
  if [[ $rc -ne 1 || $out != "app_bench: --"*" takes "* ]]; then
    echo "FAIL: app_bench $args: exit $rc: $out"
    fail=1
  else
    echo "ok: app_bench $args: $out"
  fi
done
exit $fail
