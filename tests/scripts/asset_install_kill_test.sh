#!/usr/bin/env bash
# A model install killed (SIGKILL, injected by strace) at each rename it makes, then the
# application started on that configuration folder: the start finds one whole installation of
# the model, the old or the new, and nothing of the swap left beside it. Then the user's own
# folders named like a swap's, placed by hand beside the models, outlast a start and an install.
#   asset_install_kill_test.sh OMBREL OMBREL_DEV
set -euo pipefail
ombrel=$(realpath "$1")
dev=$(realpath "$2")
command -v strace >/dev/null || { echo "strace is missing (scripts/setup installs it)"; exit 1; }
home=$(mktemp -d /tmp/ombrel-asset-kill-XXXXXX)
server=""
app=""
cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/srv"

# Two revisions of one recogniser, as bzip2 tar archives, and their manifests.
python3 - "$home" <<'PY'
import hashlib, io, json, sys, tarfile
home = sys.argv[1]
for rev in (1, 2):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:bz2") as t:
        for i in range(60):
            data = (f"generation {rev}\n" * 50).encode()
            info = tarfile.TarInfo(f"many/f{i:03}.txt")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    blob = buf.getvalue()
    open(f"{home}/srv/many-{rev}.tar.bz2", "wb").write(blob)
    json.dump({"rev": rev, "sha": hashlib.sha256(blob).hexdigest(), "size": len(blob)},
              open(f"{home}/srv/many-{rev}.meta", "w"))
PY
python3 -u -m http.server --bind 127.0.0.1 --directory "$home/srv" 0 >"$home/server.out" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$home/server.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "no file server"; cat "$home/server.out"; exit 1; }
for rev in 1 2; do
  python3 - "$home" "$rev" "$port" <<'PY'
import json, sys
home, rev, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
meta = json.load(open(f"{home}/srv/many-{rev}.meta"))
json.dump({"manifestVersion": 1, "assets": [{
    "id": "stt:many", "kind": "stt-processor", "label": "Many", "revision": rev,
    "files": [{"key": "model", "url": f"http://127.0.0.1:{port}/many-{rev}.tar.bz2", "sha256": meta["sha"],
               "size": meta["size"], "targetPath": "many.tar.bz2"}],
    "recipe": {"type": "archive", "archiveRoot": "many", "installDir": "stt/many"}}]},
    open(f"{home}/manifest-{rev}.json", "w"))
PY
done

install() {  # config-home revision [strace options...]
  local cfg=$1/ombrel rev=$2
  shift 2
  local sanitiser=()
  # LeakSanitizer cannot run under a tracer (it traces the process itself): a traced install
  # leaves it out, the caller's other sanitiser options kept (the last setting wins).
  [ $# -eq 0 ] || sanitiser=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
  "${sanitiser[@]}" "$@" "$dev" assets install stt:many --manifest "$home/manifest-$rev.json" \
    --models "$cfg/models" --config "$cfg" >/dev/null 2>&1
}

# Revision 1 installed; the renames an install of revision 2 makes over it, counted on a copy.
install "$home/base" 1
cp -a "$home/base" "$home/count"
install "$home/count" 2 strace -f -qq -o "$home/renames" -e trace=rename,renameat,renameat2 --
renames=$(grep -c 'rename' "$home/renames")
[ "$renames" -ge 2 ] || { echo "only $renames renames seen"; cat "$home/renames"; exit 1; }
echo "an install of revision 2 makes $renames renames:"
sed "s|$home/count/||g; s/^[0-9]* //" "$home/renames"

start_app() {  # config-home
  exec env HOME="$home" XDG_CONFIG_HOME="$1" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    DISPLAY= WAYLAND_DISPLAY= "$ombrel" --headless
}
# Starts the application, waits for its start-up to end (ready or stopped), then stops it.
run_start() {  # config-home label
  (start_app "$1") >"$1.out" 2>"$1.err" &
  app=$!
  for _ in $(seq 300); do
    grep -q '\[App\] startup \(ready\|stopped\)' "$1.err" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
  grep -q '\[App\] startup \(ready\|stopped\)' "$1.err" || { echo "$2: no start"; cat "$1.err"; exit 1; }
}
mkdir -p "$home/run" && chmod 700 "$home/run"
# Each kill twice: with the recognisers' folder in place, and with it a link to a folder on the
# user's other disk, which install and the start's recovery both follow.
for layout in plain linked; do
for k in $(seq "$renames"); do
  work="$home/kill-$k-$layout"
  cp -a "$home/base" "$work"
  if [ "$layout" = linked ]; then
    mkdir -p "$home/disk-$k"
    mv "$work/ombrel/models/stt" "$home/disk-$k/stt"
    ln -s "$home/disk-$k/stt" "$work/ombrel/models/stt"
  fi
  status=0
  install "$work" 2 strace -f -qq -o /dev/null \
    -e inject=rename,renameat,renameat2:signal=SIGKILL:when="$k" -- || status=$?
  [ "$status" -ne 0 ] || { echo "rename $k: the install was not killed"; exit 1; }

  run_start "$work" "rename $k"

  dir="$work/ombrel/models/stt/"
  left=$(ls -A "$dir" | grep -v '^many$' || true)
  [ -z "$left" ] || { echo "rename $k ($layout): the start left $left beside the model"; exit 1; }
  files=$(ls "$dir/many" 2>/dev/null | wc -l)
  [ "$files" -eq 60 ] || { echo "rename $k ($layout): the start finds $files of 60 files"; exit 1; }
  generations=$(cat "$dir"/many/* | sort -u)
  case "$generations" in
    "generation 1" | "generation 2") echo "rename $k ($layout): the start finds $generations" ;;
    *) echo "rename $k ($layout): files of two generations"; exit 1 ;;
  esac
  if [ "$layout" = linked ]; then
    [ -L "$work/ombrel/models/stt" ] || { echo "rename $k: the link to the other disk is gone"; exit 1; }
    if grep "refusing\|a link on the way" "$work.err"; then echo "rename $k: the start refused the link"; exit 1; fi
  fi
done
done

# The user's own folders: a backup beside an installed model and beside a hand-placed voice, a
# copy named like a half-built install, and lone backups. A start, and the next install of the
# model, leave every one of them as it was.
work="$home/mine"
cp -a "$home/base" "$work"
models="$work/ombrel/models"
for f in stt/many.old stt/my-model.tmp-copy stt/lone.old stt/many.tmp tts/amy tts/amy.old tts/amy.tmp-copy tts/bob.old; do
  mkdir -p "$models/$f"
  echo "mine: $f" >"$models/$f/model.onnx"
done
listing() { (cd "$models" && find . -path ./stt/many -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(listing)
run_start "$work" "hand-placed folders"
[ "$(listing)" = "$before" ] || { echo "the start changed the user's folders:"; diff <(echo "$before") <(listing); exit 1; }
status=0
install "$work" 2 || status=$?
[ "$(listing)" = "$before" ] || { echo "the install changed the user's folders:"; diff <(echo "$before") <(listing); exit 1; }
# The backup stands where the swap would set the old copy aside: the install is refused, the
# installed model kept.
[ "$status" -ne 0 ] || { echo "the install went through the user's many.old"; exit 1; }
[ "$(cat "$models"/stt/many/* | sort -u)" = "generation 1" ] || { echo "the installed model changed"; exit 1; }
rm -rf "$models/stt/many.old"
install "$work" 2 || { echo "the install failed without the backup in the way"; exit 1; }
[ "$(cat "$models"/stt/many/* | sort -u)" = "generation 2" ] || { echo "revision 2 is not installed"; exit 1; }
echo "the user's folders outlast a start and an install"
