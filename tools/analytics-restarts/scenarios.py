#!/usr/bin/env python3
"""Usage statistics of the real `ombrel --headless` through stretches without the product API,
beside soak.py's alternation:

  down20    the API's process gone at 20 starts in a row, then back: as a sharing guest and as
            a sharing account, the store kept (one installation ID, nothing lost) and every
            queued event sent once when the API returns (soak.py's checks);
  held      the same after a refusing collector left events queued: those stay queued through
            the 20 starts, unless their fifth attempt failed, and go out once at the end;
  signout   a sharing account signs out while the API is gone: nothing it had queued goes out
            under the guest, and the guest, who has not chosen, sends nothing;
  declined  a declining guest and a declining account, restarted with the API gone and then
            back: no analytics request at all and no analytics store on disk;
  inflight  a product batch the collector has taken, its answer still on its way, when the
            program is ended: after the bridge's quit or SIGTERM the answer has landed and the
            store on disk is without the batch, so nothing goes twice; after SIGKILL the batch
            goes again at the next start with the same event IDs, and nothing is lost;
  inflight-statistical  the same for a batch of anonymous statistics, held at the first start;
  garbage   a sharing guest and account with events queued, started four times against an API
            whose every answer is a 200 with an HTML page, then with the API back: the account's
            choice waits, the store is kept (one installation ID) and every event goes once.

Usage: scenarios.py BUILD_DIR [NAME ...] [--seed N]   (needs the test display and sound server)
"""

import collections
import os
import random
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402


class Home:
    """One user's home and its API, started again and again."""

    def __init__(self, build, kind):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix=f"ombrel-scenario-{kind}-")
        for d in ("data", "api"):
            os.makedirs(os.path.join(self.dir, d))
        self.api = soak.FakeAPI(os.path.join(self.dir, "api"))
        self.analytics = os.path.join(self.dir, "config", "ombrel", "analytics")

    def start(self, api_up):
        self.api.up() if api_up else self.api.down()
        app = soak.App(self.build, self.dir, self.api.url())
        if not app.connect():
            app.end("kill")
            raise RuntimeError("no UI line")
        return app

    def store(self):
        return soak.read_json(os.path.join(self.analytics, "store.json"))

    def analytics_requests(self, since=0.0):
        return [r for r in self.api.requests() if r["path"].startswith("/v1/analytics/") and r["at"] >= since
                and r["path"] != "/v1/analytics/policy"]

    def close(self, keep):
        self.api.down()
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)


def down20(build, rng, out):
    failures = []
    for kind in ("guest", "account"):
        failures += soak.soak(build, kind, 21, rng, out, down_at=lambda i: i >= 1,
                              label="the API's process gone at starts 1 to 20, back at the last")
    return failures


def held(build, rng, out):
    """Events left queued by a refusing collector, then 20 starts without the API, then back."""
    failures = []
    for kind in ("guest", "account"):
        mine = []
        home = Home(build, f"held-{kind}")
        installation = os.path.join(home.analytics, "installation.json")
        try:
            owner = left_queued(home, kind, mine)
            attempts = {e["event_id"]: e.get("attempts", 0) for e in (home.store() or {}).get("queue") or []}
            refused = set(attempts)
            first_id = (soak.read_json(installation) or {}).get("id")
            ids = {first_id}
            # An event whose fifth attempt failed (the API gone counts as a failure) leaves the
            # queue unsent by the retry limit; any other that leaves it while the API is gone
            # was lost.
            retry_limit, gone = set(), set()
            for i in range(1, 21):
                app = home.start(False)
                settled(app, lambda s: (s["owner"] == "pending") if kind == "account" else
                        (s["owner"] == "guest" and s["enabled"]), mine, f"start {i} did not settle")
                time.sleep(rng.uniform(0, 1.0))
                app.end(rng.choice(["quit", "term", "kill"]))
                now = {e["event_id"]: e.get("attempts", 0) for e in (home.store() or {}).get("queue") or []}
                for e, n in attempts.items():
                    if e not in now and e not in retry_limit | gone:
                        (retry_limit if n == 4 else gone).add(e)
                attempts.update(now)
                ids.add((soak.read_json(installation) or {}).get("id"))
            app = home.start(True)
            settled(app, lambda s: s["owner"] == owner and s["enabled"] and not (home.store() or {}).get("queue"),
                    mine, "the queue was not sent when the API came back", timeout=60)
            app.end("quit")
            sent = product_sends(home)
            lost = [e for e in attempts if e not in sent and e not in retry_limit]
            twice = [e for e, n in sent.items() if n > 1]
            out(f"held {kind}: {len(refused)} event(s) left queued by the refusing collector, {len(attempts)} queued "
                f"in all; installation IDs {len(ids - {None})}; dropped unsent by the retry limit (fifth failed "
                f"attempt) {len(retry_limit)}, of them {len(retry_limit & refused)} of the refused; left the queue "
                f"otherwise while the API was gone {len(gone)}; sent {len(sent)} distinct, {sum(sent.values())} "
                f"sends; {len(lost)} never sent, {len(twice)} twice")
            if len(ids - {None}) != 1 or gone or lost or twice:
                mine.append("store not kept, events lost or repeated")
        except RuntimeError as e:
            mine.append(str(e))
        failures += closed(home, f"held {kind}", mine, out)
    return failures


def left_queued(home, kind, mine):
    """A first start as a sharing owner whose events a refusing collector leaves queued; the owner."""
    refuse = os.path.join(home.dir, "api", "refuse-events")
    open(refuse, "w").close()
    app = home.start(True)
    owner = soak.first_start(app, kind, mine)
    settled(app, lambda s: s["owner"] == owner and s["enabled"] and any(
        e.get("attempts") for e in (home.store() or {}).get("queue") or []), mine,
        "nothing was left queued by the refusing collector")
    app.end("quit")
    os.remove(refuse)
    return owner


def closed(home, name, mine, out):
    """The scenario's failures, each named; the home is kept for a look when there are any."""
    home.close(bool(mine))
    if mine:
        out(f"  the home is kept for a look: {home.dir}")
    return [f"{name}: {f}" for f in mine]


def settled(app, pred, failures, what, timeout=40):
    state = app.wait(lambda: (lambda s: s if pred(s) else None)(app.state()), timeout=timeout)
    if not state:
        failures.append(f"{what}: {app.state()}")
    return state


def signout(build, rng, out):
    failures = []
    home = Home(build, "signout")
    try:
        app = home.start(True)
        owner = soak.first_start(app, "account", failures)
        settled(app, lambda s: s["owner"] == owner and s["enabled"] and not (home.store() or {}).get("queue"),
                failures, "the account's first start did not settle")
        app.end("quit")

        app = home.start(False)
        settled(app, lambda s: s["owner"] == "pending" and not s["enabled"], failures,
                "the stored session was not held pending with the API gone")
        before = home.store() or {}
        held = [e["event_id"] for e in before.get("queue") or []]
        signed_out_at = time.time()
        app.call("AuthService", "Logout")
        settled(app, lambda s: s["owner"] == "guest" and s["ready"] and not s["enabled"], failures,
                "signed out, the guest is not the owner")
        time.sleep(2)
        after = home.store()
        app.end(rng.choice(["quit", "term", "kill"]))

        app = home.start(True)
        settled(app, lambda s: s["owner"] == "guest" and s["ready"], failures, "the guest's start did not settle")
        time.sleep(3)
        app.end("quit")

        sent_after = home.analytics_requests(signed_out_at)
        out(f"signout: the account's store held {len(held)} queued event(s) when it signed out with the API gone "
            f"(owner {before.get('owner')!r}); afterwards the store is {'gone' if after is None else after}; "
            f"analytics requests after the sign-out: {len(sent_after)}")
        if sent_after:
            failures.append(f"signout: {len(sent_after)} analytics request(s) after the sign-out: "
                            f"{[r['path'] for r in sent_after]}")
    except RuntimeError as e:
        failures.append(f"signout: {e}")
    home.close(bool(failures))
    if failures:
        out(f"  the home is kept for a look: {home.dir}")
    return failures


def declined(build, rng, out):
    failures = []
    for kind in ("guest", "account"):
        home = Home(build, f"declined-{kind}")
        mine = []
        try:
            app = home.start(True)
            owner = soak.first_start(app, kind, mine, share=False)
            app.end("quit")
            for i in range(1, 7):
                up = i == 6
                app = home.start(up)
                settled(app, lambda s: s["ready"] and s["owner"] == owner and s["decision"] == "declined"
                        if (up or kind == "guest") else s["owner"] == "pending", mine, f"start {i} did not settle")
                if any(s is not None for s in [home.store()]):
                    mine.append(f"start {i}: an analytics store on disk: {home.store()}")
                time.sleep(rng.uniform(0, 1.5))
                app.end(rng.choice(["quit", "term", "kill"]) if not up else "quit")
        except RuntimeError as e:
            mine.append(str(e))
        requests = home.analytics_requests()
        left = sorted(os.listdir(home.analytics)) if os.path.isdir(home.analytics) else []
        out(f"declined {kind}: 1 start up, 5 with the API gone, 1 up: {len(requests)} analytics request(s); "
            f"analytics folder holds {left}")
        if requests:
            mine.append(f"{len(requests)} analytics request(s): {[r['path'] for r in requests]}")
        failures += closed(home, f"declined {kind}", mine, out)
    return failures


def product_sends(home, since=0.0, statistical=False):
    """Event ID: how many times the collector took it in a product batch (or a statistical one)."""
    sent = collections.Counter()
    for r in home.analytics_requests(since):
        if r["path"] == "/v1/analytics/events" and r["status"] == 202 and isinstance(r["body"], dict) \
                and (r["body"].get("purpose") == "statistical") == statistical:
            sent.update(e["event_id"] for e in r["body"].get("events", []))
    return sent


def inflight(build, rng, out):
    return held_at_end(build, out, statistical=False)


def inflight_statistical(build, rng, out):
    return held_at_end(build, out, statistical=True)


def held_at_end(build, out, statistical):
    """A batch the collector has taken, its answer still on its way, when the program is ended:
    a product batch at the second start, or a statistical one at the first."""
    name = "inflight statistical" if statistical else "inflight"
    failures = []
    for how in ("quit", "term", "kill"):
        mine = []
        home = Home(build, f"{name.replace(' ', '-')}-{how}")
        hold = os.path.join(home.dir, "api", "hold-statistical" if statistical else "hold-events")
        store = os.path.join(home.dir, "config", "ombrel", "anonymous-statistics", "store.json") if statistical \
            else os.path.join(home.analytics, "store.json")

        def queued():
            return {e["event_id"] for e in (soak.read_json(store) or {}).get("queue") or []}
        try:
            if not statistical:
                app = home.start(True)
                owner = soak.first_start(app, "guest", mine)
                settled(app, lambda s: s["owner"] == owner and s["enabled"] and not queued(), mine,
                        "the first start did not settle")
                app.end("quit")
            open(hold, "w").close()
            began = time.time()
            app = home.start(True)
            if statistical:
                soak.first_start(app, "guest", mine)
            deadline = time.monotonic() + 40
            taken = set()
            while not taken and time.monotonic() < deadline:
                taken = set(product_sends(home, began, statistical))
                time.sleep(0.01)
            # The store's own write of the batch's events may come after the send: the end
            # comes once the store holds them and the collector still holds its answer.
            stored = time.monotonic() + 0.5
            while taken and time.monotonic() < stored and not taken <= queued():
                time.sleep(0.005)
            app.end(how)
            left = queued()
            os.remove(hold)
            if not taken:
                raise RuntimeError("no batch was held")
            app = home.start(True)
            settled(app, lambda s: s["enabled"] and not queued(), mine, "the next start did not send what was left")
            app.end("quit")
            sent = product_sends(home, statistical=statistical)
            twice = {e for e, n in sent.items() if n > 1}
            lost = [e for e in left | taken if not sent[e]]
            out(f"{name} {how}: {len(taken)} event(s) in the held batch, {len(taken & left)} of them still in the "
                f"store after the end; {len(twice)} sent twice, {len(lost)} never sent")
            expected = (taken & left) if how == "kill" else set()
            if twice != expected or lost or (how != "kill" and taken & left):
                mine.append(f"sent twice {sorted(twice)}, expected {sorted(expected)}; still stored "
                            f"{sorted(taken & left)}; lost {lost}")
            if how == "kill" and not taken & left:
                mine.append("the store did not hold the batch when the SIGKILL came: the row shows nothing")
        except RuntimeError as e:
            mine.append(str(e))
        failures += closed(home, f"{name} {how}", mine, out)
    return failures


def garbage(build, rng, out):
    """Events left queued, then starts whose every API answer is an HTML page, then the API back."""
    failures = []
    for kind in ("guest", "account"):
        mine = []
        home = Home(build, f"garbage-{kind}")
        page = os.path.join(home.dir, "api", "garbage")
        installation = os.path.join(home.analytics, "installation.json")
        try:
            owner = left_queued(home, kind, mine)
            queued = {e["event_id"] for e in (home.store() or {}).get("queue") or []}
            ids = {(soak.read_json(installation) or {}).get("id")}
            open(page, "w").close()
            for i in range(4):
                app = home.start(True)
                # The account's session cannot be checked: its choice is not known and the store waits.
                settled(app, lambda s: (s["owner"] == "pending" and not s["enabled"]) if kind == "account" else
                        (s["owner"] == "guest" and s["enabled"]), mine, f"garbage start {i} did not settle")
                time.sleep(rng.uniform(0, 1.0))
                app.end(rng.choice(["quit", "term", "kill"]))
                if not home.store():
                    mine.append(f"garbage start {i}: the store is gone")
                queued |= {e["event_id"] for e in (home.store() or {}).get("queue") or []}
                ids.add((soak.read_json(installation) or {}).get("id"))
            os.remove(page)
            app = home.start(True)
            settled(app, lambda s: s["owner"] == owner and s["enabled"] and not (home.store() or {}).get("queue"),
                    mine, "the queue was not sent when the API came back", timeout=60)
            app.end("quit")
            sent = product_sends(home)
            lost = [e for e in queued if not sent[e]]
            twice = [e for e, n in sent.items() if n > 1]
            out(f"garbage {kind}: 4 starts answered by an HTML page; {len(queued)} event(s) queued; installation IDs "
                f"{len(ids - {None})}; {len(lost)} never sent, {len(twice)} twice")
            if len(ids - {None}) != 1 or lost or twice:
                mine.append("store not kept, events lost or repeated")
        except RuntimeError as e:
            mine.append(str(e))
        failures += closed(home, f"garbage {kind}", mine, out)
    return failures


SCENARIOS = {"down20": down20, "held": held, "signout": signout, "declined": declined, "inflight": inflight,
             "inflight-statistical": inflight_statistical, "garbage": garbage}


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return soak.SKIP
    args = sys.argv[1:]
    seed = 143
    if "--seed" in args:
        k = args.index("--seed")
        seed = int(args[k + 1])
        del args[k:k + 2]
    build = os.path.abspath(args[0])
    names = args[1:] or list(SCENARIOS)
    rng = random.Random(seed)
    failures = []
    for name in names:
        failures += SCENARIOS[name](build, rng, print)
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else "FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
