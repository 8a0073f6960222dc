"""A damaged store file is set aside, never overwritten, by the real application.

`ombrel --headless` starts in a private home where each store it reads at start holds bytes no
reader accepts. For each store: the damaged bytes are kept whole in a copy beside it, one log line
names the copy, the store starts from its defaults, and the next save through the bridge (or the
start's own write) leaves the copy as it was. Settings keep the name their copies have always had,
"settings.corrupt-<stamp>.json".

  ombrel_damaged_stores_test.py OMBREL
"""

import glob
import importlib.util
import os
import stat
import sys
import time

_spec = importlib.util.spec_from_file_location(
    "bridge_sweep", os.path.join(os.path.dirname(os.path.abspath(__file__)), "ombrel_bridge_sweep_test.py"))
sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sweep)

DAMAGED = b'{"damaged": tr\x00ue, "kept for the user'


def ok(app, obj, method, args):
    status, body = app.call(obj, method, args)
    if status != 200:
        app.fail(f"{obj}.{method}: {status} {body}")
    return body


def save_association(app):
    key = "custom:damaged-test"
    revision = ok(app, "GameAssociationService", "GetAssociations", [key])["revision"]
    ok(app, "GameAssociationService", "SaveAssociations", [{"gameKey": key, "revision": revision, "executables": [
        {"id": "e1", "name": "game.exe", "path": "", "matchType": "process_name", "source": "configured",
         "enabled": True}]}])


def append_action(app):
    ok(app, "ActionLogService", "Append", [{"id": "a1", "timestamp": "2026-01-01T00:00:00Z", "phrase": "fire",
                                            "resolvedAction": "x", "source": "manual", "success": True,
                                            "latencyMs": 1}])


def add_scan_root(app):
    ok(app, "SettingsService", "AddGameScanRoot", ["/mnt/games"])


def builtin_personalities_only(app):
    return all(p.get("builtIn") for p in ok(app, "PersonalityService", "GetPersonalities", []))


NO_WRITE = "no write"  # a store that writes only for a signed-in account: the copy is checked alone
FIFO = "fifo"  # planted as a FIFO, which must neither hang the start nor be read as empty

# file (below the configuration folder), log tag, what the store holds before the save (its
# defaults), the save (none: the start writes the file itself).
STORES = [
    ("settings.json", "[Settings] settings damaged:",
     lambda app: "/mnt/games" not in str(ok(app, "SettingsService", "GetSettings", [])), add_scan_root),
    ("game-associations.json", "[GameAssociations] store damaged:",
     lambda app: [g for g in ok(app, "GameAssociationService", "ListAssociations", []) if g["executables"]] == [],
     save_association),
    ("action_log.json", "[ActionLog] log damaged:",
     lambda app: ok(app, "ActionLogService", "GetActionLog", []) == [], append_action),
    ("session_feedback.json", "[SessionFeedback] state damaged:", None, None),
    ("acquisition/store.json", "[Acquisition] store damaged:", None, None),
    ("personalities.json", "[Personalities] personalities damaged:", builtin_personalities_only, NO_WRITE),
]
PLANTED_AS_FIFO = {"personalities.json"}


def main():
    ombrel = os.path.realpath(sys.argv[1])
    with sweep.PrivateHome("ombrel-damaged-stores-") as h:
        config = f"{h.home}/config/ombrel"
        for name, _, _, _ in STORES:
            os.makedirs(os.path.dirname(f"{config}/{name}"), exist_ok=True)
            if name in PLANTED_AS_FIFO:
                os.mkfifo(f"{config}/{name}", 0o600)
                continue
            with open(f"{config}/{name}", "wb") as f:
                f.write(DAMAGED)
        h.app = app = sweep.App(ombrel, h.home)
        log = app.log()
        for name, tag, empty, save in STORES:
            check(app, config, log, name, tag, empty, save)


def check(app, config, log, name, tag, empty, save):
    path = f"{config}/{name}"
    copies = glob.glob(f"{config}/settings.corrupt-*.json" if name == "settings.json" else path + ".damaged-*")
    if len(copies) != 1:
        app.fail(f"{name}: {len(copies)} copies set aside at start, want 1")
    line = next((l for l in log.splitlines() if tag in l), "")
    if os.path.basename(copies[0]) not in line:
        app.fail(f"{name}: no log line names the copy {copies[0]}: {line!r}")
    if empty and not empty(app):
        app.fail(f"{name}: the store did not start from its defaults")
    if name in PLANTED_AS_FIFO:
        if not stat.S_ISFIFO(os.lstat(copies[0]).st_mode):
            app.fail(f"{name}: the copy set aside is not the FIFO planted")
    if save == NO_WRITE:
        if os.path.lexists(path):
            app.fail(f"{name}: still in place after the start set it aside")
        print(f"{name}: set aside as {os.path.basename(copies[0])}, defaults loaded")
        return
    if save:
        save(app)
    for _ in range(100):  # some stores write off the call's thread
        if os.path.exists(path) and open(path, "rb").read() != DAMAGED:
            break
        time.sleep(0.05)
    else:
        app.fail(f"{name}: the save wrote nothing")
    with open(copies[0], "rb") as f:
        if f.read() != DAMAGED:
            app.fail(f"{name}: the copy set aside was changed")
    print(f"{name}: set aside as {os.path.basename(copies[0])}, defaults loaded, the save kept the copy")


if __name__ == "__main__":
    main()
