#!/usr/bin/env python3
"""The application end to end, as a player meets it: `ombrel` as a process with a private home;
its settings, a profile with manual commands and an imported game binding file set up through
the bridge as the UI does; the profile activated, which starts the voice engine; two commands
spoken by espeak-ng streamed in as virtual audio; the keys checked at the X display (XInput 2);
the action-log events read back from the bridge's event socket. One command's key is its own,
the other's comes from the imported binding file.

Usage: ombrel_app_road_test.py BUILD_DIR   (under scripts/with-test-devices; skipped without)
"""

import array
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "app-road"))
import app_road  # noqa: E402

SKIP = 77


def subsequence(want, got):
    it = iter(got)
    return all(any(g == w for g in it) for w in want)


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    road = app_road.Road(os.path.abspath(sys.argv[1]))
    try:
        road.start()
        # Whatever the program writes into its model folder stays out of the checkout.
        into = [path for top, dirs, files in os.walk(os.path.join(road.config, "models"))
                for path in (os.path.join(top, n) for n in dirs + files)
                if os.path.realpath(path).startswith(app_road.ROOT + os.sep)]
        check(not into, f"model paths that lead into the checkout: {into}")
        road.configure()
        readiness = road.readiness
        check(readiness.get("listenerReady") and readiness.get("bindingsReady") and
              readiness.get("activeProfileId") == road.profile["id"], f"readiness: {readiness}")
        check("cargo_scoop" in road.bound_actions, f"imported actions: {road.bound_actions}")
        check(road.bridge.call("VoiceEngineService", "GetState").get("activeProfileId") ==
              road.profile["id"], "the engine runs another profile")

        phrases = ["lower the landing gear", "deploy the cargo scoop"]
        # The replies play into the test server's null sink: its monitor hears them.
        sink = tempfile.TemporaryFile()
        parec = subprocess.Popen(["parec", "--device=ombrel_test.monitor", "--format=s16le",
                                  "--rate=16000", "--channels=1", "--raw"], stdout=sink)
        try:
            result = road.say(phrases)
        finally:
            parec.terminate()
            parec.wait(5)
        sink.seek(0)
        played = array.array("h", sink.read()[: 2 * (os.fstat(sink.fileno()).st_size // 2)])
        check(played and max(abs(x) for x in played) > 1000,
              f"nothing audible reached the sink ({len(played)} samples)")
        check(result["heard"] == phrases, f"heard {result['heard']}")
        # Other clients may type on the display too: the command's keys must be there in order.
        check(subsequence(["+g", "-g", "+Home", "-Home"], result["keys"]), f"keys {result['keys']}")
        logged = {e.get("phrase"): e for e in result["logged"]}
        gear, scoop = logged.get(phrases[0], {}), logged.get(phrases[1], {})
        check(gear.get("success") and gear.get("source") == "manual", f"gear logged: {gear}")
        check(gear.get("responseText") == "Landing gear down", f"gear reply: {gear}")
        check(scoop.get("success") and scoop.get("resolvedAction") == "cargo_scoop",
              f"scoop logged: {scoop}")
        check(scoop.get("responseText") == "Cargo scoop deployed", f"scoop reply: {scoop}")
        check(gear.get("profileId") == road.profile["id"], f"gear profile: {gear}")
        check("speaking" in result["states"] and result["states"][-1] == "listening",
              f"engine states {result['states']}")
    except app_road.RoadError as e:
        failures.append(str(e))
    finally:
        output = road.app_output() if road.app else ""
        road.stop()
    # With a display the window opens, and the UI's address is still told for a browser.
    windowed = app_road.Road(os.path.abspath(sys.argv[1]), window=True)
    try:
        windowed.start()
        check(windowed.bridge.call("App", "GetAppVersion"), "no version from the windowed copy")
    except app_road.RoadError as e:
        failures.append("windowed: " + str(e))
    finally:
        windowed.stop()
    return app_road.verdict(failures, output, "a spoken command acted through the application")


if __name__ == "__main__":
    sys.exit(main())
