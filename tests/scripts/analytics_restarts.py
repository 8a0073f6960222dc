#!/usr/bin/env python3
"""Restart soak of usage statistics: in one home each, a guest who shares and a signed-in account
that shares are started ROUNDS times (analytics-restarts-run: product analytics, anonymous
statistics and the consent gate as the application wires them) against a product API and collector
on loopback that is down (503 to everything) at every other start. Each start ends with a clean
quit (SIGTERM) or a SIGKILL, chosen at random, once what the run holds is on disk. Then one last
start with the API up sends what is left. At every fourth start the API answers but the
collector is down, so that what is queued then waits through the next start, with the API down.

Checked per home: one installation ID over all starts; every event that was ever queued on disk
(product and anonymous) reached the collector exactly once; "app_first_launch" of anonymous
statistics went out once.

Usage: analytics_restarts.py BUILD_DIR [ROUNDS] [SEED]
"""

import collections
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
import loopback_api  # noqa: E402

PREFERENCE = {"decision": "accepted", "enabled": True, "epoch": 7, "disclosure_version": 1, "can_import_guest": False,
              "setup": {"enabled": False, "epoch": 0, "disclosure_version": 1, "state": "off"}}
POLICY = {"mode": "consent_required", "statistical_analytics_available": True,
          "statistical_analytics_default_enabled": False}


class FakeAPI(loopback_api.LoopbackServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(Handler)
        self.lock = threading.Lock()
        self.down = False
        self.collector_down = False
        self.product = []    # (anonymous_id, event) of every accepted batch
        self.anonymous = []  # event of every accepted statistical batch
        self.epoch = PREFERENCE["epoch"]


class Handler(loopback_api.JSONHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = self.path.split("?")[0]
        api = self.server
        with api.lock:
            if api.down:
                return self.answer(503, {"error": "unavailable"})
            if path == "/v1/usage-statistics/preference":
                if self.command == "PUT":
                    api.epoch += 1
                return self.answer(200, dict(PREFERENCE, epoch=api.epoch))
            if path == "/v1/analytics/policy":
                return self.answer(200, POLICY)
            if path == "/v1/analytics/client-token":
                expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 86400))
                return self.answer(201, {"token": "analytics-token", "expires_at": expires})
            if path == "/v1/analytics/events":
                if api.collector_down:
                    return self.answer(503, {"error": "unavailable"})
                batch = json.loads(body)
                for e in batch.get("events", []):
                    if batch.get("purpose") == "statistical":
                        api.anonymous.append(e)
                    else:
                        api.product.append((batch.get("anonymous_id"), e))
                return self.answer(202, {"accepted": True})
        self.answer(404, {"error": "not_found"})

    do_GET = do_POST = do_PUT = handle_any


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def disk_queue(path):
    doc = read_json(path)
    return [e["event_id"] for e in (doc or {}).get("queue") or []]


class Start:
    """One start, its state lines read as they come."""

    def __init__(self, program, home, url, owner, ahead):
        self.proc = subprocess.Popen([program, home, url, owner, str(ahead)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.state = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                doc = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.state = doc

    def now(self):
        with self.lock:
            return dict(self.state)

    def wait(self, pred, timeout=40):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.now()
            if s and pred(s):
                return True
            time.sleep(0.05)
        return False

    def end(self, how):
        if how == "kill":
            self.proc.kill()
        else:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(20)


def soak(program, owner, rounds, rng, out):
    api = FakeAPI()
    threading.Thread(target=api.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix=f"ombrel-restarts-{owner}-")
    product_store = os.path.join(home, "analytics", "store.json")
    anonymous_store = os.path.join(home, "anonymous-statistics", "store.json")
    ids, queued, anonymous_queued = [], set(), set()
    ends = collections.Counter()
    last_end = ""
    failures = []
    for i in range(rounds + 1):
        last = i == rounds
        down = not last and i % 2 == 1
        collector_down = not last and i % 4 == 2
        with api.lock:
            api.down = down
            api.collector_down = collector_down
        before = sorted(os.listdir(os.path.join(home, "analytics"))) if os.path.isdir(os.path.join(home, "analytics")) else []
        run = Start(program, home, api.url(), owner, 20 * i)
        if down and owner != "guest":
            # The account's check fails: sharing stays off and the store waits on disk.
            ok = run.wait(lambda s: "could not be checked" in s.get("warning", ""))
        elif down or collector_down:
            ok = run.wait(lambda s: s.get("analytics") and s.get("queue", 0) > 0 and
                          len(disk_queue(product_store)) == s["queue"])
        else:
            ok = run.wait(lambda s: s.get("analytics") and s.get("queue") == 0 and s.get("anonymous_queue") == 0 and
                          s.get("anonymous_milestones", 0) > 0 and not disk_queue(product_store) and
                          not disk_queue(anonymous_store))
        if not ok:
            failures.append(f"start {i} ({'down' if down else 'up'}) did not settle: {run.now()}")
        time.sleep(0.1)
        queued.update(disk_queue(product_store))
        anonymous_queued.update(disk_queue(anonymous_store))
        install = read_json(os.path.join(home, "analytics", "installation.json"))
        if install and install.get("id"):
            if ids and install["id"] != ids[-1]:
                out(f"  the installation ID changed at start {i} ({'down' if down else 'up'}, "
                    f"the start before ended by {last_end}); the folder before it: {before}")
            ids.append(install["id"])
        how = "quit" if last else rng.choice(["quit", "kill"])
        last_end = how
        ends[how] += 1
        run.end(how)
    api.shutdown()
    with api.lock:
        product = list(api.product)
        anonymous = list(api.anonymous)
    sent = collections.Counter(e["event_id"] for _, e in product)
    anonymous_sent = collections.Counter(e["event_id"] for e in anonymous)
    distinct = sorted(set(ids))
    missing = [e for e in queued if sent[e] == 0]
    twice = [e for e, n in sent.items() if n > 1]
    anonymous_missing = [e for e in anonymous_queued if anonymous_sent[e] == 0]
    anonymous_twice = [e for e, n in anonymous_sent.items() if n > 1]
    launches = sum(1 for e in anonymous if e["name"] == "app_first_launch")
    hashes = {h for h, _ in product}
    out(f"{owner}: {rounds} restarts + 1 ({dict(ends)}), API down at every other start, collector alone "
        f"down at every fourth")
    out(f"  installation IDs seen: {len(distinct)} {distinct[:3]}; anonymous IDs in product batches: {len(hashes)}")
    out(f"  product events: {len(queued)} queued on disk, {len(sent)} distinct sent, {sum(sent.values())} sends, "
        f"{len(missing)} never sent, {len(twice)} sent twice or more")
    out(f"  anonymous events: {len(anonymous_queued)} queued on disk, {len(anonymous_sent)} distinct sent, "
        f"{sum(anonymous_sent.values())} sends, {len(anonymous_missing)} never sent, {len(anonymous_twice)} twice; "
        f"app_first_launch sent {launches} time(s)")
    if len(distinct) != 1:
        failures.append(f"{owner}: {len(distinct)} installation IDs")
    if missing or twice or anonymous_missing or anonymous_twice:
        failures.append(f"{owner}: events lost or repeated")
    if launches != 1:
        failures.append(f"{owner}: app_first_launch sent {launches} times")
    return failures


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 131
    program = os.path.join(build, "bin", "analytics-restarts-run")
    rng = random.Random(seed)
    failures = []
    for owner in ("guest", "user-1"):
        failures += soak(program, owner, rounds, rng, print)
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else "FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
