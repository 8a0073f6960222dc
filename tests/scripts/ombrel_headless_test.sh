#!/usr/bin/env bash
# The application as a process: started headless with a private home, its bridge answers the
# UI's calls with the per-launch token (the version, the settings service saving a change into
# the configuration folder, the personalities, a service not in this build), and SIGTERM ends
# it with exit status 1 after "Received signal terminated".
set -euo pipefail
ombrel=$1
home=$(mktemp -d /tmp/ombrel-headless-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"

HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
  DISPLAY= WAYLAND_DISPLAY= "$ombrel" --headless >"$home/out" 2>"$home/err" &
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

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 1 ] || { echo "exit status $status after SIGTERM"; cat "$home/err"; exit 1; }
grep -q "Received signal terminated" "$home/err" || { echo "no signal line"; cat "$home/err"; exit 1; }
echo "headless application answered the bridge and ended on SIGTERM"
