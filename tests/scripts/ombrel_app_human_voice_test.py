#!/usr/bin/env python3
"""The application end to end with a recorded human voice: `ombrel` as a process, set up through
its bridge as the UI does (tools/app-road), hears a studio prompt of the asterisk sound set
that was held out of the test recogniser's training (app_road.HUMAN_RECORDING) as virtual audio
while the push-to-talk key is held; the prompt's text is a command of the profile, and its key
reaches the X display.

Usage: ombrel_app_human_voice_test.py BUILD_DIR   (under scripts/with-test-devices; skipped
without)
"""

import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "app-road"))
import app_road  # noqa: E402

SKIP = 77
HELD_OUT = os.path.join(HERE, "..", "..", "tools", "test-recogniser", "asterisk-held-out.txt")


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    if not os.path.exists(app_road.HUMAN_RECORDING):
        print(f"FAIL: {app_road.HUMAN_RECORDING} is missing: run scripts/setup")
        return 1
    with open(HELD_OUT, encoding="utf-8") as f:
        held = dict(line.rstrip("\n").split("\t") for line in f if not line.startswith("#"))
    command = app_road.HUMAN_COMMAND
    if held.get(app_road.HUMAN_PROMPT) != command["phrase"]:
        print("FAIL: the prompt spoken here must be one the recogniser was not trained on, "
              "and the command's phrase its text")
        return 1
    key = command["action"]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    road = app_road.Road(os.path.abspath(sys.argv[1]))
    try:
        road.start()
        road.configure()
        result = road.say([app_road.Recording(app_road.HUMAN_RECORDING)])
        check(result["heard"] == [command["phrase"]], f"heard {result['heard']}")
        # Other clients may type on the display too: the command's key must be there, once.
        check([k for k in result["keys"] if k in ("+" + key, "-" + key)] == ["+" + key, "-" + key],
              f"keys {result['keys']}")
        logged = [e for e in result["logged"] if e.get("phrase") == command["phrase"]]
        check(logged and logged[0].get("success") and logged[0].get("source") == "manual",
              f"logged: {result['logged']}")
    except app_road.RoadError as e:
        failures.append(str(e))
    finally:
        output = road.app_output() if road.app else ""
        road.stop()
    return app_road.verdict(failures, output, "a recorded human voice's command acted through the application")


if __name__ == "__main__":
    sys.exit(main())
