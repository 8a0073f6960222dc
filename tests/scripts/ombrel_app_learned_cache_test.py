#!/usr/bin/env python3
"""The learned-phrase cache in the running application, as its UI page sees it: `ombrel --headless`
signed in against a fake product API on loopback; a sealed cache of the account and a profile
written into the configuration folder beside it (seal_learned_cache, as the store writes it;
a few megabytes, which the engine's start reads while its models load); the profile activated
from a stopped engine through the bridge. The cache service must then count and list the
file's entries, and a deletion through it must reach the file on disk (read back by
`ombrel-dev learned list`, outside the program).

Usage: ombrel_app_learned_cache_test.py BUILD_DIR SEAL_LEARNED_CACHE
(under scripts/with-test-devices; skipped without)
"""

import json
import os
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "app-road"))
import app_road  # noqa: E402
import loopback_api  # noqa: E402

SKIP = 77
ACCOUNT, USER = loopback_api.ACCOUNT, loopback_api.USER
PHRASES = ["open the cargo bay", "raise the shields", "drop the anchor"]
GENERATED = 5000  # entries before the phrases: a file of about 2.5 MB


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    build, seal = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    api = loopback_api.LoopbackServer(loopback_api.SignInHandler)  # sign-in only; the rest 404
    threading.Thread(target=api.serve_forever, daemon=True).start()
    road = app_road.Road(build, env={"API_BASE_URL": api.url(), "OMBREL_GATEWAY_URL": api.url() + "/v1"})
    output = ""
    try:
        road.start()
        call = road.bridge.call
        login = call("AuthService", "Login", USER["email"], "correct horse")
        check(login.get("success"), f"sign-in: {login}")
        pid = call("ProfileService", "CreateProfile", "Learned", "Learned", "custom")["id"]
        subprocess.run([seal, road.config, ACCOUNT, pid, "--generated", str(GENERATED)] + PHRASES,
                       env=road.env, check=True)

        def mine(phrases):
            return sorted(p for p in phrases if not p.startswith("generated phrase "))

        def on_disk():
            listed = subprocess.run([os.path.join(build, "bin", "ombrel-dev"), "learned", "list",
                                     "--config", road.config, "--account", ACCOUNT, "--profile-id", pid],
                                    env=road.env, capture_output=True, text=True, check=True)
            return mine(json.loads(line)["phrase"] for line in listed.stdout.splitlines())

        check(on_disk() == sorted(PHRASES), "the sealed file does not hold the phrases written")

        call("App", "ActivateProfile", pid)
        road.events.wait("ombrel:engine-state", lambda p: (p or {}).get("state") == "listening" and
                         p.get("activeProfileId") == pid, timeout=60)
        stats = call("CacheService", "GetCacheStats", pid)
        print("GetCacheStats:", json.dumps(stats))
        check(stats.get("entryCount") == GENERATED + len(PHRASES), f"stats after activation: {stats}")
        entries = call("CacheService", "GetCacheEntries", pid)
        check(len(entries) == GENERATED + len(PHRASES) and mine(e["phrase"] for e in entries) == sorted(PHRASES),
              f"{len(entries)} entries after activation")

        call("CacheService", "DeleteCacheEntry", pid, PHRASES[1])
        kept = sorted(p for p in PHRASES if p != PHRASES[1])
        deadline = time.monotonic() + 15
        while on_disk() != kept and time.monotonic() < deadline:
            time.sleep(0.2)
        print("on disk after the deletion:", on_disk())
        check(on_disk() == kept, f"the deletion did not reach the file: {on_disk()}")
        stats = call("CacheService", "GetCacheStats", pid)
        check(stats.get("entryCount") == GENERATED + len(kept), f"stats after the deletion: {stats}")
    except (app_road.RoadError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        output = road.app_output() if road.app else ""
        road.stop()
        api.shutdown()
    return app_road.verdict(failures, output, "the activated profile's learned cache is counted, listed and changed")


if __name__ == "__main__":
    sys.exit(main())
