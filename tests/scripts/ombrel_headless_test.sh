#!/usr/bin/env bash
# The application as a process: started headless with a private home, its bridge answers the
# UI's calls with the per-launch token (the version, the settings service saving a change into
# the configuration folder, the personalities, a service not in this build), and SIGTERM ends
# it with exit status 1 after "Received signal terminated".
set -euo pipefail
ombrel=$(realpath "$1")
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
  exec env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    PATH="$home/bin:$PATH" DISPLAY= WAYLAND_DISPLAY= "$ombrel" --headless "$@"
}

launch >"$home/out" 2>"$home/err" &
pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's/^UI: //p' "$home/out" | head -1)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "no UI line"; cat "$home/err"; exit 1; }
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

expect "version" "$(call App GetAppVersion '[]')" '"'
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
expect "not built" "$(call UpdateService CheckForUpdates '[]')" 'not available in this build'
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

# A second launch hands its sign-in link to this copy and ends; this copy starts the hand-off.
launch 'ombrel://auth/handoff?source=copy' >"$home/out2" 2>"$home/err2" &
second=$!
for _ in $(seq 200); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then
  kill -KILL "$second"; echo "the second launch did not end"; exit 1
fi
wait "$second" || { echo "the second launch failed"; cat "$home/err2"; exit 1; }
for _ in $(seq 100); do [ -s "$home/opened" ] && break; sleep 0.1; done
grep -q '^http' "$home/opened" 2>/dev/null ||
  { echo "the first copy opened no browser for the hand-off"; cat "$home/err"; exit 1; }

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
expect "version while stopped" "$(call App GetAppVersion '[]')" '"'
kill -TERM "$pid"
wait "$pid" || true
pid=""
if grep -q "startup ready" "$home/err3"; then echo "start-up went on"; cat "$home/err3"; exit 1; fi
echo "headless application answered the bridge and ended on SIGTERM"
