#!/usr/bin/env python3
"""Restart soak of usage statistics in the real program: `ombrel --headless`, its own account
service and consent gate, restarted ROUNDS times in one home, against the product API and
collector of fake_api.py on loopback, whose process is gone (SIGKILL) at every other start.

Twice: once as a guest who shares (sharing switched on through the bridge at the first start)
and once as a signed-in account that shares (signed up and signed in by the e-mail code through
the bridge, then sharing switched on; every later start restores that session). Each start ends
by the bridge's App.Quit, SIGTERM or SIGKILL, at a random moment: during start-up, or a random
while after the start has settled. One last start with the API up sends what is left.

Checked per home: one installation ID over all starts; every event ever seen queued on disk
(product analytics and anonymous statistics) reached the collector, and no event reached it
twice; anonymous statistics' "app_first_launch" went out once. The bridge's quit and SIGTERM are
orderly ends: a batch on its way lands and the store is written without it, so neither may be
followed by a repeat. A product event the collector took at a start that a SIGKILL ended before
the store on disk was written without it goes again at the next start with the same
"event_id": such repeats are counted and shown apart (with how long before the SIGKILL the
collector took them), and fail nothing; any other repeat fails. Repeats are reported by the end
of the start at which the collector first took them.

Usage: soak.py BUILD_DIR [ROUNDS] [SEED] [OWNERS]   (OWNERS: "guest", "account" or both, the
default, comma-separated; needs the test display and sound server)
"""

import collections
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app-road"))
import app_road  # noqa: E402

SKIP = 77
EMAIL = "soak@example.com"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class FakeAPI:
    """fake_api.py as a child process, taken away and brought back on one port."""

    def __init__(self, state_dir):
        self.state_dir = state_dir
        self.port = free_port()
        self.proc = None
        self.served = False  # once a program has been given the port, it is kept

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def up(self):
        if self.proc and self.proc.poll() is None:
            return
        for attempt in range(50):  # the port of the killed process may linger a moment
            self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_api.py"), str(self.port),
                                          self.state_dir], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         text=True)
            if self.proc.stdout.readline().strip() == "ready":
                self.served = True
                return
            self.proc.wait()
            if not self.served and attempt % 5 == 4:
                # Another process took the free port before the first start: no program knows
                # it yet, so another will do.
                self.port = free_port()
            time.sleep(0.1)
        raise RuntimeError("the fake product API did not start")

    def down(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc = None

    def requests(self):
        out = []
        try:
            with open(os.path.join(self.state_dir, "requests.jsonl")) as f:
                for line in f:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass  # a line the kill cut short
        except OSError:
            pass
        return out


class App:
    """One start of `ombrel --headless` in the soak's home."""

    def __init__(self, build, home, url):
        env = dict(os.environ)
        own_runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        pulse = os.path.join(own_runtime, "pulse", "native")
        if "PULSE_SERVER" not in env and own_runtime and os.path.exists(pulse):
            env["PULSE_SERVER"] = "unix:" + pulse
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime, API_BASE_URL=url)
        env.pop("WAYLAND_DISPLAY", None)
        self.log = open(os.path.join(home, "ombrel.log"), "a")
        self.proc = subprocess.Popen([os.path.join(build, "bin", "ombrel"), "--headless"], env=env,
                                     stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL, text=True)
        self.bridge = None
        self.events = None
        self.out = app_road.Lines(self.proc.stdout)

    def connect(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.out.next(deadline - time.monotonic())
            if line is None:
                return False
            if line.startswith("UI: "):
                self.bridge = app_road.Bridge(line[4:])
                self.events = app_road.Events(self.bridge)
                self.events._send(1, json.dumps({"name": "shell:ui-ready", "payload": None}).encode())
                return True
        return False

    def call(self, obj, method, *args):
        return self.bridge.call(obj, method, *args, timeout=20)

    def state(self):
        return self.call("UsageStatisticsService", "GetState")

    def wait(self, pred, timeout=40):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = pred()
            if last:
                return last
            time.sleep(0.1)
        return None

    def end(self, how):
        if self.events:
            self.events.close()
        if self.proc.poll() is None:
            if how == "quit":
                try:
                    self.call("App", "Quit")
                except (app_road.RoadError, OSError):
                    pass
            elif how == "term":
                self.proc.send_signal(signal.SIGTERM)
            else:
                self.proc.kill()
        try:
            self.proc.wait(30)
            return True
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return False
        finally:
            self.log.close()


def every_other(i):
    return i % 2 == 1


def soak(build, owner_kind, rounds, rng, out, down_at=every_other,
         label="the API's process gone at every other start"):
    """down_at(i): whether the API's process is gone at start i (never at the last)."""
    home = tempfile.mkdtemp(prefix=f"ombrel-restarts-{owner_kind}-")
    config = os.path.join(home, "config", "ombrel")
    os.makedirs(os.path.join(home, "data"))
    os.makedirs(os.path.join(home, "api"))
    api = FakeAPI(os.path.join(home, "api"))
    product_store = os.path.join(config, "analytics", "store.json")
    anonymous_store = os.path.join(config, "anonymous-statistics", "store.json")
    installation = os.path.join(config, "analytics", "installation.json")
    ids, queued, anonymous_queued = [], set(), set()
    ends, moments = collections.Counter(), collections.Counter()
    failures = []
    account = None
    # Each start's standing, moment and end, by time, to set beside the API's request log.
    journal = open(os.path.join(home, "starts.jsonl"), "a", buffering=1)
    starts = []  # (began, how it ended, when the end began, ended), by time

    def note_disk():
        for path, into in ((product_store, queued), (anonymous_store, anonymous_queued)):
            into.update(e["event_id"] for e in (read_json(path) or {}).get("queue") or [])
        doc = read_json(installation)
        if doc and doc.get("id") and (not ids or ids[-1] != doc["id"]):
            ids.append(doc["id"])

    try:
        for i in range(rounds + 1):
            last = i == rounds
            down = not last and down_at(i)
            api.down() if down else api.up()
            began = time.time()
            app = App(build, home, api.url())
            early = not last and i > 0 and rng.random() < 0.25
            how = "quit" if last else rng.choice(["quit", "term", "kill"])
            if early:
                # An end during start-up: wherever the start has got to.
                time.sleep(rng.uniform(0, 2.5))
                if how == "quit" and not app.connect(timeout=5):
                    how = "term"
                moments["start-up"] += 1
            else:
                if not app.connect():
                    failures.append(f"start {i}: no UI line")
                    app.end("kill")
                    continue
                if i == 0:
                    account = first_start(app, owner_kind, failures)
                settled = app.wait(lambda: settle(app, down, account, product_store, anonymous_store),
                                   timeout=60 if last else 40)
                if not settled:
                    failures.append(f"start {i} ({'down' if down else 'up'}) did not settle: {app.state()}")
                note_disk()
                time.sleep(rng.uniform(0, 1.5))
                moments["settled"] += 1
            note_disk()
            ends[how] += 1
            at = time.time()
            journal.write(json.dumps({"start": i, "api": "down" if down else "up", "early": early, "end": how,
                                      "at": at}) + "\n")
            if not app.end(how):
                failures.append(f"start {i}: did not end by {how}")
            ended = time.time()
            left = {e["event_id"] for e in (read_json(product_store) or {}).get("queue") or []}
            starts.append((began, how, at, ended, left))
            journal.write(json.dumps({"start": i, "ended": ended}) + "\n")
            note_disk()
    finally:
        api.down()
        journal.close()
    requests = api.requests()
    product, anonymous = [], []
    first_accepted = {}  # event ID: when the collector first took it
    for r in requests:
        if r["path"] != "/v1/analytics/events" or r["status"] != 202 or not isinstance(r["body"], dict):
            continue
        for e in r["body"].get("events", []):
            if r["body"].get("purpose") == "statistical":
                anonymous.append(e)
            else:
                product.append((r["body"].get("anonymous_id"), e))
                first_accepted.setdefault(e["event_id"], r["at"])
    sent = collections.Counter(e["event_id"] for _, e in product)
    anonymous_sent = collections.Counter(e["event_id"] for e in anonymous)
    distinct = sorted(set(ids))
    missing = [e for e in queued if sent[e] == 0]
    twice = [e for e, n in sent.items() if n > 1]
    # A start ended by SIGKILL runs nothing more: a batch the collector took in its last moment,
    # before the store was written again, goes again at the next start. The collector is not
    # known to drop a repeated event ID, so these count as sent twice; they are told apart from
    # the rest, which have no such excuse.
    repeat_after = collections.Counter(end_of_start(first_accepted[e], starts) for e in twice)
    windows = {e: kill_window(e, first_accepted[e], starts) for e in twice}
    in_kill_window = [e for e, w in windows.items() if w is not None]
    unexplained = [e for e in twice if e not in in_kill_window]
    longest = max((windows[e] for e in in_kill_window), default=0.0)
    anonymous_missing = [e for e in anonymous_queued if anonymous_sent[e] == 0]
    anonymous_twice = [e for e, n in anonymous_sent.items() if n > 1]
    launches = sum(1 for e in anonymous if e["name"] == "app_first_launch")
    checks = collections.Counter(r["status"] for r in requests if r["path"] == "/v1/usage-statistics/preference")
    out(f"{owner_kind}: {rounds} restarts + 1 ({dict(ends)}; ended {dict(moments)}), {label}")
    out(f"  installation IDs seen: {len(distinct)} {distinct[:3]}; hashed IDs in product batches: "
        f"{len({h for h, _ in product})}; preference answers by status: {dict(checks)}")
    out(f"  product events: {len(queued)} seen queued on disk, {len(sent)} distinct sent, {sum(sent.values())} "
        f"sends, {len(missing)} queued and never sent, {len(twice)} sent twice or more")
    out(f"  repeats by the end of the start that first sent them: "
        f"{ {k: repeat_after.get(k, 0) for k in ('quit', 'term', 'kill', 'none')} }; {len(in_kill_window)} "
        f"taken at most {longest:.3f} s before a SIGKILL that came before the store was written, "
        f"{len(unexplained)} otherwise")
    out(f"  anonymous events: {len(anonymous_queued)} seen queued on disk, {len(anonymous_sent)} distinct sent, "
        f"{sum(anonymous_sent.values())} sends, {len(anonymous_missing)} never sent, {len(anonymous_twice)} twice; "
        f"app_first_launch sent {launches} time(s)")
    if len(distinct) != 1:
        failures.append(f"{owner_kind}: {len(distinct)} installation IDs")
    if missing or unexplained or anonymous_missing or anonymous_twice:
        failures.append(f"{owner_kind}: events lost or repeated")
    if launches != 1:
        failures.append(f"{owner_kind}: app_first_launch sent {launches} times")
    if failures:
        out(f"  the home is kept for a look: {home}")
    else:
        shutil.rmtree(home, ignore_errors=True)
    return failures


def end_of_start(accepted_at, starts):
    """How the start ended at which the collector took the event ("none": outside every start)."""
    for began, how, at, ended, left in starts:
        if began <= accepted_at <= ended:
            return how
    return "none"


def kill_window(event_id, accepted_at, starts):
    """How long before a SIGKILL the collector took the event, when the SIGKILL came before the
    store on disk was written without it; else None."""
    for began, how, at, ended, left in starts:
        if began <= accepted_at <= ended:
            return at - accepted_at if how == "kill" and event_id in left else None
    return None


def first_start(app, owner_kind, failures, share=True):
    """The user's own steps at the first start (sharing switched on, or off); the owner's ID."""
    owner = "guest"
    if owner_kind == "account":
        # Signed up, then signed in by the code the e-mail brings.
        reply = app.call("AuthService", "Register", EMAIL, "correct horse battery")
        if not (reply or {}).get("requiresVerification"):
            failures.append(f"sign-up: {reply}")
        reply = app.call("AuthService", "VerifyEmailCode", EMAIL, "123456")
        if not (reply or {}).get("success"):
            failures.append(f"sign-in by the e-mail code: {reply}")
        auth = app.call("AuthService", "GetAuthState") or {}
        if auth.get("status") != "authenticated":
            failures.append(f"not signed in: {auth}")
        owner = None
    state = app.wait(lambda: (lambda s: s if s.get("ready") and s["owner"] != "pending" and
                              (owner is None or s["owner"] == owner) else None)(app.state()))
    if not state:
        failures.append(f"the first start's choice never loaded: {app.state()}")
        return owner
    state = app.call("UsageStatisticsService", "SetEnabled", state["owner"], state["epoch"], share)
    if state.get("enabled") != share or state.get("decision") != ("accepted" if share else "declined"):
        failures.append(f"sharing not {'on' if share else 'off'}: {state}")
    return state["owner"]


def settle(app, down, owner, product_store, anonymous_store):
    """What a start comes to, by the API's standing."""
    s = app.state()
    if down and owner != "guest":
        # The stored session cannot be checked: nobody's choice is known, sharing is off and
        # the stores wait on disk.
        return s["owner"] == "pending" and not s["enabled"]
    if not (s["owner"] == owner and s["enabled"]):
        return False
    if down:
        return True  # a guest shares; what it records waits for the collector
    return not (read_json(product_store) or {}).get("queue") and not (read_json(anonymous_store) or {}).get("queue")


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 143
    rng = random.Random(seed)
    failures = []
    owners = sys.argv[4].split(",") if len(sys.argv) > 4 else ["guest", "account"]
    for owner_kind in owners:
        failures += soak(build, owner_kind, rounds, rng, print)
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else "FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
