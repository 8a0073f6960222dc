#!/usr/bin/env bash
# The application as a process: started headless with a private home, its bridge answers the
# UI's calls with the per-launch token (the version, the settings service saving a change into
# the configuration folder, the personalities, a service not in this build), refuses what would
# harm it (a deeply nested call, store operations beside the App's transactions, a malformed
# watcher list), answers while idle connections hold every descriptor, tells a later launch what
# happened, and SIGTERM ends it with exit status 1 after "Received signal terminated".
#   ombrel_headless_test.sh OMBREL VERSION
set -euo pipefail
# In a network of its own where it can have one: the sign-in hand-off below needs the fixed
# callback port, which any loopback connection on this machine (another test's, or one of this
# test's own) may hold as its local port. Inside, that port is kept out of the outgoing range.
if [ -z "${OMBREL_HEADLESS_NETWORK:-}" ] && command -v ip >/dev/null; then
  for flags in --net "--user --map-root-user --net"; do
    # shellcheck disable=SC2086
    if unshare $flags true 2>/dev/null; then
      # shellcheck disable=SC2016,SC2086
      exec env OMBREL_HEADLESS_NETWORK=1 unshare $flags bash -c 'ip link set lo up &&
        { echo 49200 >/proc/sys/net/ipv4/ip_local_reserved_ports; } 2>/dev/null; exec bash "$0" "$@"' \
        "$0" "$@"
    fi
  done
fi
ombrel=$(realpath "$1")
version=$2
home=$(mktemp -d /tmp/ombrel-headless-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/run" "$home/bin" && chmod 700 "$home/run"
# The browser a sign-in hand-off opens is a stand-in that records the address.
printf '#!/bin/sh\necho "$1" >"%s/opened"\n' "$home" >"$home/bin/xdg-open"
chmod +x "$home/bin/xdg-open"
launch() {  # always in the background: the subshell becomes the application
  exec env HOME="$home" XDG_CONFIG_HOME="${config:-$home/config}" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="${runtime:-$home/run}" \
    PATH="$home/bin:$PATH" DISPLAY= WAYLAND_DISPLAY= "$ombrel" --headless "$@"
}
# Waits at most 20 s for the process to end; status is then its exit status, or "running".
ended() {
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1"; status=running; return; fi
  status=0
  wait "$1" || status=$?
}

[ "$("$ombrel" --version)" = "Ombrel $version" ] || { echo "--version: $("$ombrel" --version)"; exit 1; }

# Few descriptors, so that idle connections can use them all up.
(ulimit -n 256 && launch) >"$home/out" 2>"$home/err" &
pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^UI: //p' "$home/out" | head -1)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "no UI line"; cat "$home/err"; exit 1; }
# The window's web view is loaded only when a window opens, text recognition only when text is
# read: neither, nor what they pull in, is mapped by a headless run that has done neither.
! grep -E -q 'libwebkit2gtk|libtesseract' "/proc/$pid/maps" ||
  { echo "a headless run mapped:"; grep -E -o 'lib(webkit2gtk|tesseract)[^ ]*' "/proc/$pid/maps" | sort -u; exit 1; }
origin=${url%%/#*}
token=${url##*#token=}

call() {  # object method args-json
  curl -sS -X POST "$origin/call" -H "Origin: $origin" -H "X-Ombrel-Token: $token" \
    -H 'Content-Type: application/json' --data "{\"object\":\"$1\",\"method\":\"$2\",\"args\":$3}"
}
expect() {  # what got want
  case "$2" in
    *"$3"*) ;;
    *) echo "$1: got $2, want it to contain $3" >&2; exit 1 ;;
  esac
}

[ "$(call App GetAppVersion '[]')" = "\"$version\"" ] || { echo "version: $(call App GetAppVersion '[]')"; exit 1; }
expect "a misspelt method of a built object" "$(call App GetAppVersio '[]')" 'unknown method App.GetAppVersio'
expect "account" "$(call AuthService GetAuthState '[]')" '"status"'
expect "settings" "$(call SettingsService GetSettings '[]')" '"workingOverlay"'
expect "overlay update" "$(call SettingsService UpdateWorkingOverlay '[true,"Bottom-Left",5]')" \
  '"position":"top-right"'
grep -q '"opacity": 10' "$home/config/ombrel/settings.json" ||
  { echo "settings.json does not hold the change"; cat "$home/config/ombrel/settings.json"; exit 1; }
expect "bad argument" "$(call SettingsService UpdateWorkingOverlay '["yes"]')" 'argument 1 must be a boolean'
personalities=$(call PersonalityService GetPersonalities '[]')
[ "$(grep -o '"builtIn":true' <<<"$personalities" | wc -l)" -eq 9 ] ||
  { echo "personalities: $personalities"; exit 1; }
expect "engine state" "$(call VoiceEngineService GetState '[]')" '"state":"idle"'
expect "readiness" "$(call VoiceEngineService GetSetupReadiness '[]')" '"Voice Detection"'
expect "system chat" "$(call VoiceEngineService GetSystemChatHistory '[]')" '"ownerId":"guest"'
expect "profiles" "$(call ProfileService GetProfiles '[]')" '['
expect "setup status" "$(call App GetSetupStatus '[]')" '"state":"not_started"'
expect "activation of an unknown profile" "$(call App ActivateProfile '["nope"]')" 'profile not found: nope'
expect "setup deferred" "$(call App ConfigureSetup '[{"defer":true}]')" '"state":"deferred"'
expect "corrections need an account" "$(call CorrectionService GetCorrections '["0b7c5c2e-1d2f-4a3b-9c4d-5e6f7a8b9c0d"]')" 'sign in to manage corrections'
expect "binding sets of an unknown profile" "$(call BindingDesktopService GetBindingSets '["0b7c5c2e-1d2f-4a3b-9c4d-5e6f7a8b9c0d"]')" '['
expect "starter phrases need an account" "$(call VoiceEngineService GenerateStarterCommands '["0b7c5c2e-1d2f-4a3b-9c4d-5e6f7a8b9c0d"]')" 'authenticated cache account required'
expect "no update is checked before it is asked for" "$(call UpdateService DownloadAndApply '[""]')" 'no update metadata available; run CheckForUpdate before download'
expect "a method the update service lacks" "$(call UpdateService CheckForUpdates '[]')" 'unknown method UpdateService.CheckForUpdates'
for m in DeleteProfile SetActiveProfile ClearActiveProfile UpdateProfile SetActiveBindingSet; do
  expect "ProfileService.$m beside the App's transaction" "$(call ProfileService $m '["x"]')" "unknown method ProfileService.$m"
done
expect "a watcher list that is missing" "$(call ProfileService SaveWatchers '["x"]')" 'argument 2: want a list of watchers'
expect "a watcher list that is no list" "$(call ProfileService SaveWatchers '["x",{}]')" 'argument 2: want a list of watchers'

# 100,000 nested arrays (400 KB, under the body limit): refused, and the bridge lives on.
python3 -c 'import sys; sys.stdout.write("{\"object\":\"App\",\"method\":\"GetAppVersion\",\"args\":" + "["*100000 + "]"*100000 + "}")' >"$home/deep.json"
expect "deep nesting" "$(curl -sS -X POST "$origin/call" -H "Origin: $origin" -H "X-Ombrel-Token: $token" \
  --data-binary @"$home/deep.json")" 'JSON nesting deeper than 512 levels'
kill -0 "$pid" || { echo "a deeply nested call ended the application"; cat "$home/err"; exit 1; }

# Idle connections until the application has no descriptor left: a call is answered while they
# are held (the longest-waiting gives way), and after they close.
python3 - "$origin" "$token" <<'PY' >"$home/idle" 2>&1 || true
import json, socket, sys, time, urllib.request
origin, token = sys.argv[1], sys.argv[2]
host, port = origin[len("http://"):].split(":")
held = []
for _ in range(400):
    try:
        held.append(socket.create_connection((host, int(port)), timeout=2))
    except OSError:
        break
time.sleep(0.5)
req = urllib.request.Request(origin + "/call", data=b'{"object":"App","method":"GetAppVersion","args":[]}',
                             headers={"Origin": origin, "X-Ombrel-Token": token})
try:
    print(urllib.request.urlopen(req, timeout=10).read().decode())
finally:
    for s in held:
        s.close()
PY
expect "while idle connections hold every descriptor" "$(cat "$home/idle")" "\"$version\""
expect "after running out of descriptors" "$(curl -sS -m 10 -X POST "$origin/call" -H "Origin: $origin" \
  -H "X-Ombrel-Token: $token" --data '{"object":"App","method":"GetAppVersion","args":[]}' 2>&1)" "\"$version\""
expect "no token" "$(curl -sS -X POST "$origin/call" -H "Origin: $origin" --data '{}')" 'error'

objects=$(curl -sS "$origin/objects" -H "Origin: $origin" -H "X-Ombrel-Token: $token" |
  python3 -c 'import json,sys; print(" ".join(o["name"] for o in json.load(sys.stdin)))')
want="App AuthService UsageStatisticsService ProfileService SettingsService ActivationService \
PersonalityService GameConfigService GameDefinitionService CommunityGameService GameDiscoveryService \
GameAssociationService BindingDesktopService JoystickGremlinService InputCaptureService \
VoiceEngineService FillerQualificationService ManualCommandIndexService CacheService \
ActionLogService CorrectionService HardwareService UpdateService NotificationService \
ModelAssetService ResourceUsageService VisionDesktopService SessionFeedbackService"
[ "$objects" = "$want" ] || { echo "bound objects: $objects"; exit 1; }
expect "a remap needs a profile" "$(call JoystickGremlinService RemapGremlinProfile '["x"]')" 'argument 1 must be an object'

# A second launch hands its sign-in link to this copy, says so and ends; this copy starts the
# hand-off and shows its window.
launch 'ombrel://auth/handoff?source=copy' >"$home/out2" 2>"$home/err2" &
ended $!
[ "$status" = 0 ] || { echo "the second launch: $status"; cat "$home/err2"; exit 1; }
grep -q "Ombrel is already running" "$home/err2" || { echo "the second launch said nothing"; cat "$home/err2"; exit 1; }
for _ in $(seq 100); do [ -s "$home/opened" ] && break; sleep 0.1; done
grep -q '^http' "$home/opened" 2>/dev/null ||
  { echo "the first copy opened no browser for the hand-off"; cat "$home/err"; exit 1; }
# A plain second launch shows the running copy's window too.
launch >"$home/out2" 2>"$home/err2" &
ended $!
[ "$status" = 0 ] || { echo "the plain second launch: $status"; cat "$home/err2"; exit 1; }
# The running copy answers a second launch before it handles it: the launch may end first.
for _ in $(seq 100); do
  [ "$(grep -c 'second launch: showing the window' "$home/err")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c 'second launch: showing the window' "$home/err")" -eq 2 ] ||
  { echo "the running copy did not show its window for each second launch"; cat "$home/err"; exit 1; }

# A launch on this copy's configuration folder from another session (a runtime folder of its
# own) is handed over to it all the same: one copy per configuration folder.
mkdir -m 700 "$home/run-other"
runtime="$home/run-other" launch >"$home/out4" 2>"$home/err4" &
ended $!
[ "$status" = 0 ] || { echo "a launch from another session: $status"; cat "$home/err4"; exit 1; }
grep -q "Ombrel is already running" "$home/err4" || { echo "the launch from another session said nothing"; cat "$home/err4"; exit 1; }
if grep -q '^UI: ' "$home/out4"; then echo "an address of a launch handed over"; cat "$home/out4"; exit 1; fi
for _ in $(seq 100); do
  [ "$(grep -c 'second launch: showing the window' "$home/err")" -ge 3 ] && break
  sleep 0.1
done
[ "$(grep -c 'second launch: showing the window' "$home/err")" -eq 3 ] ||
  { echo "the running copy did not show its window for the other session's launch"; cat "$home/err"; exit 1; }

# A copy that does not share the lock (an older version's, stood in for by a program of this
# name started from another folder, running threads as a copy does) on a configuration folder:
# a launch there gives way: it says why, prints no address and ends with an error.
mkdir -p "$home/old"
cp "$(readlink -f /usr/bin/python3)" "$home/old/ombrel"
(exec env HOME="$home" XDG_CONFIG_HOME="$home/config-old" XDG_RUNTIME_DIR="$home/run" "$home/old/ombrel" -c \
  'import threading, time; threading.Thread(target=time.sleep, args=(60,), daemon=True).start(); time.sleep(60)') &
old=$!
for _ in $(seq 100); do
  [ "$(readlink "/proc/$old/exe" 2>/dev/null)" = "$home/old/ombrel" ] && grep -q -a XDG_CONFIG_HOME "/proc/$old/environ" &&
    grep -q '^Threads:[[:space:]]*[2-9]' "/proc/$old/status" && break
  sleep 0.05
done
config="$home/config-old" launch >"$home/out6" 2>"$home/err6" &
ended $!
kill "$old" 2>/dev/null || true
wait "$old" 2>/dev/null || true
[ "$status" != 0 ] && [ "$status" != running ] || { echo "a launch beside an older copy: $status"; cat "$home/err6"; exit 1; }
grep -q "another copy of Ombrel is running" "$home/err6" || { echo "no word of the other copy"; cat "$home/err6"; exit 1; }
if grep -q '^UI: ' "$home/out6"; then echo "an address of a launch that ended"; cat "$home/out6"; exit 1; fi

# The lock held by a copy that does not answer: the error is told and the exit status says so.
mkdir -m 700 -p "$home/config-stuck/ombrel"
# The holder is the one process with the lock open, so that ending it lets go of the lock and
# of this script's output.
(exec 9>>"$home/config-stuck/ombrel/com.ombrel.app.lock" && flock 9 && exec sleep 30) >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do
  flock -n "$home/config-stuck/ombrel/com.ombrel.app.lock" true || break
  sleep 0.1
done
config="$home/config-stuck" launch >"$home/out5" 2>"$home/err5" &
ended $!
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
[ "$status" = 1 ] || { echo "a failed hand-over: $status"; cat "$home/err5"; exit 1; }
grep -q "^Error: single-instance lock: " "$home/err5" || { echo "no error told"; cat "$home/err5"; exit 1; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 1 ] || { echo "exit status $status after SIGTERM"; cat "$home/err"; exit 1; }
grep -q "Received signal terminated" "$home/err" || { echo "no signal line"; cat "$home/err"; exit 1; }

# No home at all: the voice engine's models have nowhere to live.
(cd "$home" && exec env HOME= XDG_CONFIG_HOME= XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
  DISPLAY= WAYLAND_DISPLAY= "$ombrel" --headless >"$home/out3" 2>"$home/err3") &
pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^UI: //p' "$home/out3" | head -1)
  grep -q "startup stopped" "$home/err3" && [ -n "$url" ] && break
  sleep 0.1
done
origin=${url%%/#*}
token=${url##*#token=}
grep -q "startup stopped: initialize native voice services: create model manager: " "$home/err3" ||
  { echo "no start-up stop"; cat "$home/err3"; exit 1; }
[ "$(call App GetAppVersion '[]')" = "\"$version\"" ] || { echo "version while stopped: $(call App GetAppVersion '[]')"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
pid=""
if grep -q "startup ready" "$home/err3"; then echo "start-up went on"; cat "$home/err3"; exit 1; fi
echo "headless application answered the bridge and ended on SIGTERM"
