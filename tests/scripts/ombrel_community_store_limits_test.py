"""The community stores, grown through the bridge to their limits and one past.

`ombrel --headless` starts in a private home, signed in to a loopback product API that serves a
community registry (community_registry_api.py). Download completions are refused by the registry,
so each install leaves its completion queued in "download-outbox.json": installs of small packs
fill the outbox to its 64 completions and one more, which is not queued (a metric; the install is
still done). Packs whose releases carry 200 KB of notes then grow "subscriptions.json" until an
install is refused: the refusal names the limit, the file never passes what its reader accepts,
and the refused install leaves the file and the game folder as they were. The application is then
ended as the user ends it and started again: every subscription loads, none unavailable, and the
outbox holds its 64 completions.

  ombrel_community_store_limits_test.py OMBREL
"""

import importlib.util
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


sweep = load("bridge_sweep", "ombrel_bridge_sweep_test.py")
limits = load("store_limits", "ombrel_store_limits_test.py")

STATE_LIMIT = 2097152
OUTBOX_LIMIT, OUTBOX_ENTRIES = 65536, 64


class RegistryAPI(limits.ProductAPI):
    script = os.path.join(HERE, "community_registry_api.py")


SUBSCRIPTIONS = "community-game-packs/*/subscriptions.json"
OUTBOX = "community-game-packs/*/download-outbox.json"


def size_of(app, name):
    return limits.size_of(app, name)


def outbox(app):
    path = limits.config_file(app, OUTBOX)
    if not path:
        return {}
    with open(path) as f:
        return json.load(f)


def installed(app):
    return limits.ok(app, "CommunityGameService", "GetInstallations", [])


def fill_outbox(app):
    for k in range(OUTBOX_ENTRIES + 1):
        limits.ok(app, "CommunityGameService", "Install", [f"small-{k}"])
        if size_of(app, OUTBOX) > OUTBOX_LIMIT:
            app.fail(f"download-outbox.json passed its read limit at install {k + 1}")
    queued = outbox(app)
    if len(queued) != OUTBOX_ENTRIES:
        app.fail(f"the outbox holds {len(queued)} completions after {OUTBOX_ENTRIES + 1} installs, "
                 f"want {OUTBOX_ENTRIES}")
    print(f"download-outbox.json: {size_of(app, OUTBOX)} bytes, {len(queued)} completions "
          f"after {OUTBOX_ENTRIES + 1} installs; the last one's completion was not queued")


def grow_subscriptions(app):
    before = size_of(app, SUBSCRIPTIONS)
    for k in range(40):
        package = f"notes200000-{k}"
        status, body = app.call("CommunityGameService", "Install", [package], 120)
        after = size_of(app, SUBSCRIPTIONS)
        if after > STATE_LIMIT:
            app.fail(f"subscriptions.json grew to {after} bytes, past its read limit {STATE_LIMIT}")
        if status != 200:
            error = body.get("error", "") if isinstance(body, dict) else ""
            if "too large" not in error or str(STATE_LIMIT) not in error:
                app.fail(f"CommunityGameService.Install at call {k + 1} refused without naming the limit: "
                         f"{status} {body}")
            if after != before:
                app.fail(f"the refused install changed subscriptions.json: {before} -> {after} bytes")
            game_files = [g for g in installed(app) if g["packageId"] == package]
            if game_files:
                app.fail(f"the refused install is listed: {game_files[0]}")
            print(f"subscriptions.json: {before} bytes after {k} large installs; install {k + 1} refused: {error}")
            return k
        before = after
    app.fail("40 installs with 200 KB of release notes were all saved")


def main():
    ombrel = os.path.realpath(sys.argv[1])
    with sweep.PrivateHome("ombrel-community-limits-") as h:
        api = RegistryAPI(os.path.join(h.home, "api"))
        open(os.path.join(h.home, "api", "refuse-completions"), "w").close()
        os.environ["API_BASE_URL"] = api.url
        try:
            h.app = app = sweep.App(ombrel, h.home)
            limits.sign_in(app)
            fill_outbox(app)
            large = grow_subscriptions(app)
            want = OUTBOX_ENTRIES + 1 + large
            queued = outbox(app)
            h.app = app = sweep.restart_loads_every_store(app, ombrel)
            listed = installed(app)
            unusable = [i["packageId"] for i in listed if i.get("status") == "unavailable"]
            if len(listed) != want or unusable:
                app.fail(f"after the restart {len(listed)} subscriptions load ({len(unusable)} unavailable), "
                         f"{want} were saved")
            if outbox(app) != queued:
                app.fail("after the restart the outbox does not hold the completions queued")
            print(f"after the restart {len(listed)} of {want} subscriptions load, none unavailable; "
                  f"the outbox holds its {len(queued)} completions")
        finally:
            api.stop()


if __name__ == "__main__":
    main()
