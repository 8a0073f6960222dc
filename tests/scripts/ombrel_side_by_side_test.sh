#!/usr/bin/env bash
# Copies of the application side by side on one machine: two with homes (and runtime folders)
# of their own, and, as root, one under another uid with this very environment's layout; and a
# launch on the first one's configuration folder from another file and session, handed over. None
# takes another for "another copy"; each answers its own bridge and refuses the others' token;
# each listens for the updater in a socket file of its own runtime folder, and none holds a
# name in the abstract socket namespace.
#   ombrel_side_by_side_test.sh OMBREL VERSION
set -euo pipefail
# In a network of its own where it can have one, so that the abstract socket names listed are
# those of these copies alone.
if [ -z "${OMBREL_SIDE_BY_SIDE_NETWORK:-}" ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  # shellcheck disable=SC2016
  exec env OMBREL_SIDE_BY_SIDE_NETWORK=1 unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
ombrel=$(realpath "$1")
version=$2
work=$(mktemp -d /tmp/ombrel-side-by-side-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
other_uid=54321

# start NAME [setpriv arguments...]: the copy with the home $work/NAME.
start() {
  local name=$1 home=$work/$1
  shift
  mkdir -p "$home/run" "$home/config" "$home/data"
  chmod 700 "$home/run"
  [ $# -eq 0 ] || chown -R "$other_uid:$other_uid" "$home"
  (exec "$@" env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/run" DISPLAY= WAYLAND_DISPLAY= "$ombrel" --headless \
    >"$home/out" 2>"$home/err") &
  pids+=($!)
}
url_of() {  # NAME: waits for the copy's UI line
  local url=""
  for _ in $(seq 150); do
    url=$(sed -n 's/^UI: //p' "$work/$1/out" | head -1)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "$1: no UI line"; cat "$work/$1/err"; exit 1; }
  echo "$url"
}
call() {  # URL TOKEN object method args-json
  curl -sS -o /dev/stdout -w ' %{http_code}' -X POST "${1%%/#*}/call" -H "Origin: ${1%%/#*}" \
    -H "X-Ombrel-Token: $2" -H 'Content-Type: application/json' \
    --data "{\"object\":\"$3\",\"method\":\"$4\",\"args\":$5}"
}

names=(a b)
start a
start b
if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups test -x "$ombrel"; then
  # A checkout in a private folder (a temporary one is 0700) is out of another user's reach.
  echo "the program is out of reach of uid $other_uid: no copy under another uid"
elif [ "$(id -u)" -eq 0 ]; then
  start c setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups
  names+=(c)
else
  echo "not root: no copy under another uid"
fi
declare -A urls
for n in "${names[@]}"; do urls[$n]=$(url_of "$n"); done
# Each copy's start-up ran its check for other copies by now (before it listens for the updater).
for n in "${names[@]}"; do
  for _ in $(seq 150); do
    compgen -G "$work/$n/run/ombrel/shutdown-*.sock" >/dev/null && break
    sleep 0.1
  done
done
for i in "${!names[@]}"; do
  n=${names[$i]}
  kill -0 "${pids[$i]}" 2>/dev/null || { echo "$n ended"; cat "$work/$n/err"; exit 1; }
  ! grep -q "another copy is running" "$work/$n/err" || { echo "$n saw another copy"; cat "$work/$n/err"; exit 1; }
  url=${urls[$n]}
  got=$(call "$url" "${url##*#token=}" App GetAppVersion '[]')
  [ "$got" = "\"$version\" 200" ] || { echo "$n: version call: $got"; exit 1; }
  sock=$(compgen -G "$work/$n/run/ombrel/shutdown-*.sock") || { echo "$n: no shutdown socket"; cat "$work/$n/err"; exit 1; }
  owner=$(stat -c %u "$sock")
  want=$(id -u); [ "$n" != c ] || want=$other_uid
  [ "$owner" -eq "$want" ] || { echo "$n: shutdown socket owned by $owner"; exit 1; }
done
# One copy's token opens no other copy's bridge.
got=$(call "${urls[a]}" "${urls[b]##*#token=}" App GetAppVersion '[]')
[ "${got##* }" != 200 ] || { echo "a answered b's token: $got"; exit 1; }
if [ -n "${OMBREL_SIDE_BY_SIDE_NETWORK:-}" ]; then
  ! grep -q ' @' /proc/net/unix || { echo "abstract socket names:"; grep ' @' /proc/net/unix; exit 1; }
fi
# One copy per configuration folder: a launch of another file (another version's folder), from
# another session (a runtime folder of its own), on a's configuration folder is a's to take.
mkdir -p "$work/old" "$work/a2run"
chmod 700 "$work/a2run"
cp "$ombrel" "$work/old/ombrel"
set +e
timeout 30 env HOME="$work/a" XDG_CONFIG_HOME="$work/a/config" XDG_DATA_HOME="$work/a/data" \
  XDG_RUNTIME_DIR="$work/a2run" DISPLAY= WAYLAND_DISPLAY= "$work/old/ombrel" --headless \
  >"$work/a2.out" 2>"$work/a2.err"
rc=$?
set -e
[ "$rc" -eq 0 ] && grep -q "handed over" "$work/a2.err" ||
  { echo "a second copy on a's configuration folder (exit $rc):"; cat "$work/a2.err"; exit 1; }
! grep -q '^UI: ' "$work/a2.out" || { echo "a second copy on a's configuration folder served a UI"; exit 1; }
grep -q "second launch" "$work/a/err" || { echo "a did not hear the second launch"; cat "$work/a/err"; exit 1; }
kill -0 "${pids[0]}" 2>/dev/null || { echo "a ended"; exit 1; }
echo "side by side: ${names[*]}"
