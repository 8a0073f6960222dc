"""Every store the window writes, grown through the bridge to its read limit and one past.

`ombrel --headless` starts in a private home. Each store is grown by the calls the window makes,
each as large as a call may be, until a call is refused: the refusal is a clear error naming the
limit, the file never grows past the size its reader accepts, and the refused call leaves the
file as it was. The application is then ended as the user ends it and started again over the
same home: every store loads whole (no store refused at start, each holds what was saved).

The profile store reads up to 256 MiB: growing it from empty with calls of 1 MiB would rewrite
the whole file some 250 times, so the test first writes it to a few MiB under its limit in the
store's own layout (one small save through the bridge checks that the application took it) and
grows the rest through the bridge.

The session feedback state holds one answer whose text is bounded far under the file's limit:
the test checks that the bridge refuses a longer text.

Custom personalities are kept only for a signed-in account: the test runs the loopback product API
of tools/analytics-restarts and signs up and in by its e-mail code first. A game definition is
replaced whole by each save, and a call carries at most 1 MiB: the largest a call makes is saved,
and must load whole.

  ombrel_store_limits_test.py OMBREL
"""

import glob
import importlib.util
import json
import os
import socket
import subprocess
import sys
import time

_spec = importlib.util.spec_from_file_location(
    "bridge_sweep", os.path.join(os.path.dirname(os.path.abspath(__file__)), "ombrel_bridge_sweep_test.py"))
sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sweep)

MiB = 1 << 20
CALL_ROOM = 1_000_000  # a call's bytes of content, under the bridge's 1 MiB body limit


def config_file(app, name):
    found = glob.glob(f"{app.home}/config/*/{name}")
    return found[0] if found else ""


def size_of(app, name):
    path = config_file(app, name)
    return os.path.getsize(path) if path else 0


def ok(app, obj, method, args, timeout=120):
    status, body = app.call(obj, method, args, timeout)
    if status != 200:
        app.fail(f"{obj}.{method}: {status} {body}")
    return body


class Associations:
    file, limit = "game-associations.json", 16 * MiB
    most = 2000
    call = "GameAssociationService.SaveAssociations"

    def grow(self, app, k):
        # Paths to their bound (32767 bytes), as many as one call holds.
        per = 32000
        exes = [{"id": f"e{k}-{i}", "name": f"game{k}-{i}.exe", "path": f"/games/{k}/{i}/" + "p" * per,
                 "matchType": "file_path", "source": "configured", "enabled": True} for i in range(CALL_ROOM // (per + 200))]
        key = f"custom:g{k}"
        revision = ok(app, "GameAssociationService", "GetAssociations", [key])["revision"]
        status, body = app.call("GameAssociationService", "SaveAssociations",
                                [{"gameKey": key, "revision": revision, "executables": exes}], 120)
        return status, body

    def loaded(self, app):
        games = ok(app, "GameAssociationService", "ListAssociations", [])
        return sum(1 for g in games if g["gameKey"].startswith("custom:g") and g["executables"])


class Settings:
    file, limit = "settings.json", 16 * MiB
    most = 2000
    call = "SettingsService.AddGameScanRoot"

    def grow(self, app, k):
        status, body = app.call("SettingsService", "AddGameScanRoot", [f"/mnt/{k:05d}/" + "r" * 32000], 120)
        return status, body

    def loaded(self, app):
        s = ok(app, "SettingsService", "GetSettings", [])
        return sum(1 for r in json.dumps(s).split('"/mnt/')[1:])


class ActionLog:
    file, limit = "action_log.json", 64 * MiB
    call = "ActionLogService.Append"
    most = 120  # it keeps its newest 100 entries of at most 256 KiB each: never near its limit

    def grow(self, app, k):
        entry = {"id": f"a{k}", "timestamp": "2026-01-01T00:00:00Z", "phrase": "p" * 4096,
                 "resolvedAction": "x", "source": "manual", "success": True, "latencyMs": 1,
                 "responseText": "t" * (250 * 1024)}
        status, body = app.call("ActionLogService", "Append", [entry], 120)
        return status, body

    def loaded(self, app):
        return len(ok(app, "ActionLogService", "GetActionLog", []))


class Profiles:
    file, limit = "profiles.json", 256 * MiB
    call = "App.UpdateProfile"
    most = 200
    seed_room = 6 * MiB  # what the bridge grows after the seed

    seeded = 0

    @staticmethod
    def commands(tag, total):
        per = 60_000
        return [{"id": f"{tag}-{i}", "phrase": f"command {tag} {i}", "action": "g", "actionType": "keyboard",
                 "inputKind": "literal", "ttsResponse": "r" * per, "enabled": True}
                for i in range(max(1, total // (per + 200)))]

    def seed(self, app):
        """Writes the store to seed_room under its limit, in the layout the application writes."""
        template = ok(app, "ProfileService", "CreateProfile", ["Seed", "custom", ""])
        path = config_file(app, self.file)
        with open(path) as f:
            stored = json.load(f)
        record = next(p for p in stored["profiles"] if p["id"] == template["id"])
        profiles, size, n = [], len(json.dumps(stored, indent=2)), 0
        while size < self.limit - self.seed_room:
            p = dict(record, id=f"seed-{n:04d}", gameAssociationId=f"custom:seed-{n:04d}", name=f"Seed {n}",
                     manualCommands=self.commands(f"s{n}", 4 * MiB))
            size += len(json.dumps(p, indent=2)) + 8
            profiles.append(p)
            n += 1
        stored["profiles"] += profiles
        app.stop()
        with open(path, "w") as f:
            json.dump(stored, f, indent=2)
        self.seeded = n
        return os.path.getsize(path)

    def prepare(self, app, k):
        self.record = ok(app, "ProfileService", "CreateProfile", [f"Grown {k}", "custom", ""], 300)

    def grow(self, app, k):
        rec = self.record
        rec["manualCommands"] = self.commands(f"g{k}", CALL_ROOM - 20_000)
        status, body = app.call("App", "UpdateProfile", [rec, ["manualCommands"]], 300)
        return status, body

    def loaded(self, app):
        # A profile created for a call that was then refused stays, empty: not counted.
        ps = ok(app, "ProfileService", "GetProfiles", [], 300)
        return sum(1 for p in ps if p["name"].startswith(("Seed ", "Grown ")) and p.get("manualCommands"))


class Personalities:
    file, limit = "personalities.json", 16 * MiB
    call = "PersonalityService.CreatePersonality"
    most = 40

    def grow(self, app, k):
        return app.call("PersonalityService", "CreatePersonality", [f"Grown {k}", "p" * CALL_ROOM, "calm"], 120)

    def loaded(self, app):
        got = 0
        for _ in range(100):  # the account's session is checked again at start
            ps = ok(app, "PersonalityService", "GetPersonalities", [])
            got = sum(1 for p in ps if p["name"].startswith("Grown ") and len(p["prompt"]) == CALL_ROOM)
            if got == self.saved:
                break
            time.sleep(0.1)
        return got


class GameDefinitions:
    file, limit = "game-definitions/(not yet made).json", 16 * MiB
    call = "GameDefinitionService.SaveDefinitions"
    most = 3  # each save replaces the stack: the file never grows past one call

    def prepare(self, app, k):
        if not hasattr(self, "game"):
            self.game = ok(app, "GameDefinitionService", "CreateGame", ["Grown Definitions"])["gameId"]
            self.file = f"game-definitions/{self.game}.json"

    def grow(self, app, k):
        stack = ok(app, "GameDefinitionService", "GetDefinitions", [self.game])
        layer = stack["layers"][0]
        self.content = layer["content"].split("#")[0] + f"# {k} " + "c" * (CALL_ROOM - 4096) + "\n"
        return app.call("GameDefinitionService", "SaveDefinitions",
                        [{"gameId": self.game, "revision": stack["revision"], "layers": [dict(layer, content=self.content)]}],
                        120)

    def loaded(self, app):
        stack = ok(app, "GameDefinitionService", "GetDefinitions", [self.game])
        return self.most if [l["content"] for l in stack["layers"]] == [self.content] else 0


class ProductAPI:
    """The loopback product API of the restart soak, for an account to sign in to."""

    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "analytics-restarts",
                          "fake_api.py")

    def __init__(self, state_dir):
        os.makedirs(state_dir, exist_ok=True)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.proc = subprocess.Popen([sys.executable, self.script, str(port), state_dir], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the loopback product API did not start")
        self.url = f"http://127.0.0.1:{port}"

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def sign_in(app):
    email = "stores@example.com"
    reply = ok(app, "AuthService", "Register", [email, "correct horse battery"])
    if not reply.get("requiresVerification"):
        app.fail(f"sign-up: {reply}")
    if not ok(app, "AuthService", "VerifyEmailCode", [email, "123456"]).get("success"):
        app.fail("sign-in by the e-mail code failed")


def session_feedback_is_bounded(app, rows):
    """The session feedback state holds one answer of at most 2000 characters, far under its
    1 MiB read limit: the bridge refuses a longer text, whether or not the prompt is open."""
    for text in ("x" * 2001, "\u00e9" * 2001):
        status, body = app.call("SessionFeedbackService", "Submit", [5, text])
        if status == 200 or "at most 2000 characters" not in str(body):
            app.fail(f"SessionFeedbackService.Submit of 2001 characters: {status} {body}")
    rows.append(["session_feedback.json", 1 << 20, "SessionFeedbackService.Submit of 2001 characters",
                 "feedback must be at most 2000 characters", size_of(app, "session_feedback.json")])


def grow_to_refusal(app, store, rows, most=2000):
    store.saved = 0
    before = size_of(app, store.file)
    for k in range(most):
        if hasattr(store, "prepare"):
            store.prepare(app, k)
            before = size_of(app, store.file)
        status, body = store.grow(app, k)
        after = size_of(app, store.file)
        if after > store.limit:
            app.fail(f"{store.file} grew to {after} bytes, past its read limit {store.limit}")
        if status != 200:
            error = body.get("error", "") if isinstance(body, dict) else ""
            if "too large" not in error or str(store.limit) not in error:
                app.fail(f"{store.call} at call {k + 1} refused without naming the limit: {status} {body}")
            if after != before:
                app.fail(f"the refused {store.call} changed {store.file}: {before} -> {after} bytes")
            rows.append([store.file, store.limit, f"{store.call} at call {k + 1}", error, before])
            print(f"{store.file}: {before} bytes after {k} calls; call {k + 1} refused: {error}")
            return
        store.saved += 1
        before = after
    rows.append([store.file, store.limit, f"none in {most} calls", "", before])
    print(f"{store.file}: {before} bytes after {most} calls, none refused")


def main():
    ombrel = os.path.realpath(sys.argv[1])
    with sweep.PrivateHome("ombrel-store-limits-") as h:
        api = ProductAPI(os.path.join(h.home, "api"))
        os.environ["API_BASE_URL"] = api.url
        try:
            h.app = sweep.App(ombrel, h.home)
            grow_every_store(h, ombrel)
        finally:
            api.stop()


def grow_every_store(h, ombrel):
    stores = [Associations(), Settings(), ActionLog(), Personalities(), GameDefinitions(), Profiles()]
    profiles = stores[-1]
    sign_in(h.app)
    seeded = profiles.seed(h.app)
    h.app = app = sweep.App(ombrel, h.home)
    if profiles.loaded(app) != profiles.seeded:
        app.fail(f"the seeded profiles store ({seeded} bytes) did not load whole")
    print(f"profiles.json seeded to {seeded} bytes with {profiles.seeded} profiles")
    rows = []
    for store in stores:
        grow_to_refusal(app, store, rows, store.most)
    # The action log keeps its newest entries: what it holds is its bound, not every call.
    want = {s.file: s.saved for s in stores}
    want[stores[4].file] = GameDefinitions.most
    want[ActionLog.file] = min(want[ActionLog.file], 100)
    want[Profiles.file] = profiles.saved + profiles.seeded
    session_feedback_is_bounded(app, rows)
    h.app = app = sweep.restart_loads_every_store(app, ombrel)
    rows[-1].append("loaded (no store refused at start)")
    for store, row in zip(stores, rows):
        got = store.loaded(app)
        row.append(f"{got} of {want[store.file]} loaded")
        if got != want[store.file]:
            app.fail(f"after the restart {store.file} holds {got}, {want[store.file]} were saved")
    print("| Store | Read limit | What refuses above it | Error | Size before | After the restart |")
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")
    print("every store grew to its limit, refused the call past it, and loaded whole after a restart")


if __name__ == "__main__":
    main()
