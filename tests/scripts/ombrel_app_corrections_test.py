#!/usr/bin/env python3
"""Corrections in the running application, as the window makes them: `ombrel --headless` signed in
against a loopback product API whose gateway answers a resolve-language policy; a profile
activated through the App, which starts the voice engine on the test models. A spoken command is
logged with the input policy it ran under, and a correction submitted under that policy through
the bridge must be kept (the store is the engine start's).

The corrections of the profile are then grown through the bridge, each call as large as a call
may be, until a call is refused: the refusal names the limit, the file never grows past the size
its reader accepts, and after the application is quit and started again every correction saved
loads.

Usage: ombrel_app_corrections_test.py BUILD_DIR
(under scripts/with-test-devices; skipped without)
"""

import json
import os
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "app-road"))
import app_road  # noqa: E402
import loopback_api  # noqa: E402

SKIP = 77
USER = loopback_api.USER
POLICY = "lp1_" + "a" * 64
READ_LIMIT = 16 << 20  # what the next start reads of a corrections file
CALL_ROOM = 1_000_000  # a call's bytes of content, under the bridge's 1 MiB body limit


def policy(q):
    """A resolve-language policy for what the request names, valid for an hour."""
    return {"version": 1, "game_id": q.get("game_id", ""), "speech_locale": q.get("speech_locale", ""),
            "response_locale": q.get("response_locale", ""), "input_context_id": q.get("input_context_id", ""),
            "input_policy_id": POLICY, "output_policy_id": POLICY, "producer_policy_ids": [POLICY],
            "output_producer_policy_ids": [POLICY], "refresh_after_ms": 3600000,
            "lookup_capability": {"version": 1, "revision": "lookup-v1", "enabled": True}}


class Handler(loopback_api.SignInHandler):
    """Sign-in, the resolve-language policy and the corrections' upload; every other path 404."""

    def get(self, path, query):
        if path != "/v1/game-defs/resolve-policy":
            return False
        self.answer(200, policy({k: v[0] for k, v in urllib.parse.parse_qs(query).items()}))
        return True

    def post(self, path, body):
        if path == "/v1/game-defs/resolve-policy":
            self.answer(200, policy(json.loads(body or b"{}")))
        elif path == "/v1/correct":
            self.answer(200, {})
        else:
            return False
        return True


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    build = os.path.abspath(sys.argv[1])
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    api = loopback_api.LoopbackServer(Handler)
    threading.Thread(target=api.serve_forever, daemon=True).start()
    road = app_road.Road(build, env={"API_BASE_URL": api.url(), "OMBREL_GATEWAY_URL": api.url() + "/v1"})
    output = ""
    try:
        road.start()
        call = road.bridge.call
        check(call("AuthService", "Login", USER["email"], "correct horse").get("success"), "sign-in failed")
        road.configure()
        pid, game = road.profile["id"], road.profile["gameId"]
        path = os.path.join(road.config, f"corrections_{pid}.json")

        def submit(phrase, under):
            return call("CorrectionService", "SubmitCorrection", pid, phrase, "g", "h", "keyboard", game, under)

        # The window offers a correction of a logged command, under the policy it ran with.
        said = road.say(["lower the landing gear"])
        policies = {e.get("inputPolicyId") for e in said["logged"]}
        check(policies == {POLICY}, f"the spoken command was logged under {policies}")
        submit("lower the landing gear", POLICY)
        kept = [c["phrase"] for c in call("CorrectionService", "GetCorrections", pid)]
        check(kept == ["lower the landing gear"], f"after the first correction: {kept}")

        # Grown to the limit and one past, each call as large as a call may be.
        refusal, saved = "", len(kept)
        def stored():
            with open(path) as f:
                return [c["phrase"][:3] for c in json.load(f)["items"]]

        for k in range(2 * READ_LIMIT // CALL_ROOM):
            try:
                submit(f"{k:03d} " + "x" * (CALL_ROOM - 4), POLICY)
                saved += 1
            except app_road.RoadError as e:
                refusal = str(e)
                # The sync may mark entries as uploaded meanwhile; the refused one is not there.
                check(f"{k:03d}" not in stored() and len(stored()) == saved, "the refused call changed the file")
                break
        size = os.path.getsize(path)
        print(f"call {saved + 1}: {refusal!r}; the file holds {size} bytes, {saved} corrections")
        check("file too large" in refusal and str(READ_LIMIT) in refusal, f"no refusal naming the limit: {refusal!r}")
        check(size <= READ_LIMIT, f"the file grew to {size} bytes")

        road.restart()
        call = road.bridge.call
        call("App", "ActivateProfile", pid)
        road.events.wait("ombrel:engine-state", lambda p: (p or {}).get("state") == "listening", timeout=60)
        loaded = call("CorrectionService", "GetCorrections", pid)
        print(f"after the restart: {len(loaded)} of {saved} corrections loaded")
        check(len(loaded) == saved, f"after the restart {len(loaded)} of {saved} corrections loaded")
        check(not [f for f in os.listdir(road.config) if "corrections" in f and "damaged" in f],
              "the corrections file was set aside")
    except app_road.RoadError as e:
        failures.append(str(e))
    finally:
        output = road.app_output() if road.app else ""
        road.stop()
        api.shutdown()
    return app_road.verdict(failures, output, "a correction of a spoken command is kept, and the corrections "
                                              "grown to their limit load after a restart")


if __name__ == "__main__":
    sys.exit(main())
