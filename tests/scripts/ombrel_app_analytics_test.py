#!/usr/bin/env python3
"""Usage statistics in the running application: `ombrel --headless` against a fake product API
on loopback; sharing switched on through the bridge as the settings page does; two commands
spoken by espeak-ng; then what reached the fake's "/v1/analytics/events": the pseudonymous
batches (client token, no account token) with the command's events and the activation
milestones, and the statistical batches (no token at all) with the funnel's milestones.

Usage: ombrel_app_analytics_test.py BUILD_DIR   (under scripts/with-test-devices; skipped without)
"""

import json
import os
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "app-road"))
import app_road  # noqa: E402
import loopback_api  # noqa: E402

SKIP = 77
POLICY = {"mode": "uk_statistical", "statistical_analytics_available": True,
          "statistical_analytics_default_enabled": True}


class FakeAPI(loopback_api.LoopbackServer):
    """The analytics routes of the product API; every other path answers 404."""

    def __init__(self):
        super().__init__(Handler)
        self.lock = threading.Lock()
        self.batches = []  # (authorization header, body)
        self.tokens = 0


class Handler(loopback_api.JSONHandler):
    def do_GET(self):
        if self.path.split("?")[0] == "/v1/analytics/policy":
            return self.answer(200, POLICY)
        self.answer(404, {"error": "not_found"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = self.path.split("?")[0]
        if path == "/v1/analytics/client-token":
            with self.server.lock:
                self.server.tokens += 1
            expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
            return self.answer(201, {"token": "fake-analytics-token", "expires_at": expires})
        if path == "/v1/analytics/events":
            with self.server.lock:
                self.server.batches.append((self.headers.get("Authorization") or "", json.loads(body)))
            return self.answer(202, {"accepted": True})
        self.answer(404, {"error": "not_found"})

    do_PUT = do_POST


def events_of(api, purpose):
    with api.lock:
        return [(auth, e) for auth, b in api.batches if (b.get("purpose") == "statistical") == (purpose == "statistical")
                for e in b.get("events", [])]


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    api = FakeAPI()
    threading.Thread(target=api.serve_forever, daemon=True).start()
    road = app_road.Road(os.path.abspath(sys.argv[1]), env={"API_BASE_URL": api.url()})
    output = ""
    try:
        road.start()
        road.configure()
        call = road.bridge.call
        state = call("UsageStatisticsService", "GetState")
        for _ in range(50):
            if state.get("ready"):
                break
            time.sleep(0.1)
            state = call("UsageStatisticsService", "GetState")
        state = call("UsageStatisticsService", "SetEnabled", state["owner"], state["epoch"], True)
        print("SetEnabled:", json.dumps(state))
        check(state.get("enabled"), f"sharing not on: {state}")
        # A profile of the user's own game: a product event and a funnel milestone.
        call("ProfileService", "CreateProfile", "Hangar", "Hangar", "my-hangar-sim")
        result = road.say(["lower the landing gear", "deploy the cargo scoop"])
        print("logged:", [f"{e.get('phrase')} -> {e.get('resolvedAction')}" for e in result["logged"]])

        want = {"command_resolution_completed", "first_action_executed", "custom_profile_created"}
        product = []
        for _ in range(100):  # the transport sends when woken, within seconds
            product = events_of(api, "product")
            if want <= {e["name"] for _, e in product} and events_of(api, "statistical"):
                break
            time.sleep(0.2)
        time.sleep(1)
        product = events_of(api, "product")
        statistical = events_of(api, "statistical")
        for auth, e in product:
            print("product:", e["name"], json.dumps(e.get("properties", {}), sort_keys=True),
                  "bearer" if auth else "no token")
        for auth, e in statistical:
            print("statistical:", e["name"], json.dumps(e.get("properties", {}), sort_keys=True),
                  "bearer" if auth else "no token")
        names = [e["name"] for _, e in product]
        check(want <= set(names), f"product events {names}")
        completed = [e for _, e in product if e["name"] == "command_resolution_completed"]
        check(len(completed) >= 2 and all(e["properties"].get("resolution_source") == "manual" and
                                          e["properties"].get("result") == "success" for e in completed),
              f"command events {completed}")
        check(names.count("first_action_executed") == 1, f"first action milestones in {names}")
        check(all(auth == "Bearer fake-analytics-token" for auth, _ in product), "a product batch without the client token")
        check(all(not auth for auth, _ in statistical), "a statistical batch with a token")
        check("profile_created" in {e["name"] for _, e in statistical}, "no statistical milestones")
        check(all(e["properties"].get("platform") == "windows" for _, e in statistical), "statistical properties")
        text = json.dumps([e for _, e in product + statistical])
        check("landing gear" not in text and "cargo" not in text, "spoken text reached the events")
    except app_road.RoadError as e:
        failures.append(str(e))
    finally:
        output = road.app_output() if road.app else ""
        road.stop()
        api.shutdown()
    return app_road.verdict(failures, output, "spoken commands reached usage statistics as content-free events")


if __name__ == "__main__":
    sys.exit(main())
