#!/usr/bin/env python3
"""A spoken command recognised by a recogniser the application downloaded itself.

`ombrel` starts with the shipped models only (Silero and the keyword model; they are not
downloadable assets) and no recogniser: the readiness checks say so and the engine cannot
start. Signed in against a loopback fake of the product API, whose gateway's asset manifest
lists the test recogniser as the English offline recogniser (packed as tar.bz2), the application
downloads, verifies and installs it through the bridge; then the profile is activated, the
engine starts listening with the downloaded recogniser, and a command spoken by espeak-ng
presses its key at the X display.

Usage: ombrel_app_downloaded_recogniser_test.py BUILD_DIR   (under scripts/with-test-devices)
"""

import hashlib
import io
import os
import sys
import tarfile
import threading

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "app-road"))
sys.path.insert(0, HERE)
import app_road  # noqa: E402
from ombrel_model_assets_test import FakeAPI, USER, wait_for  # noqa: E402

SKIP = 77
PROCESSOR_DIR = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8"  # where processor-c is looked for
RECOGNISER = os.path.join(app_road.RECOGNISER, PROCESSOR_DIR)


def recogniser_archive():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:bz2", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(os.listdir(RECOGNISER)):
            tar.add(os.path.join(RECOGNISER, name), arcname="processor-c/" + name)
    return buf.getvalue()


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    archive = recogniser_archive()
    manifest = {"manifestVersion": 1, "generatedAt": "2026-12-28T00:00:00Z", "urlExpiresInSeconds": 3600,
                "assets": []}
    api = FakeAPI({"/files/processor-c.tar.bz2": archive}, manifest)
    manifest["assets"].append({
        "id": "stt:processor-c", "kind": "stt-processor", "label": "English offline recogniser",
        "revision": 1,
        "files": [{"key": "model", "url": api.url + "/files/processor-c.tar.bz2",
                   "sha256": hashlib.sha256(archive).hexdigest(), "size": len(archive),
                   "targetPath": "processor-c.tar.bz2"}],
        "recipe": {"type": "archive", "archiveRoot": "processor-c", "installDir": "stt/" + PROCESSOR_DIR}})
    threading.Thread(target=api.serve_forever, daemon=True).start()

    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    road = app_road.Road(os.path.abspath(sys.argv[1]), recogniser=False, env={"API_BASE_URL": api.url, "OMBREL_GATEWAY_URL": api.url + "/v1"})
    output = ""
    try:
        road.start()
        call = road.bridge.call
        readiness = call("VoiceEngineService", "GetSetupReadiness")
        missing = [c["name"] for c in readiness.get("checks", []) if not c.get("passed")]
        check("Speech Recognition" in missing and "Voice Detection" not in missing,
              f"only the recogniser is missing at first: {readiness}")

        result = call("AuthService", "Login", USER["email"], "correct horse")
        check(result and result.get("success"), f"sign-in: {result}")
        wait_for("the sign-in", lambda: call("AuthService", "GetAuthState").get("status") == "authenticated")
        call("ModelAssetService", "InstallAsset", "stt:processor-c")
        state = lambda: call("ModelAssetService", "GetAssetDownloadState")["state"]["assets"].get(
            "stt:processor-c", {})
        done = wait_for("the recogniser's install", lambda: state().get("status") == "downloaded" and state())
        check(len(done.get("sha256", "")) == 64, f"the download is verified and recorded: {done}")
        installed = os.path.join(road.config, "models", "stt", PROCESSOR_DIR)
        check(os.path.isdir(installed) and not os.path.islink(installed) and
              sorted(os.listdir(installed)) == sorted(os.listdir(RECOGNISER)),
              "the recogniser's files are the application's own copy")

        road.configure()
        passed = {c["name"]: c.get("passed") for c in road.readiness.get("checks", [])}
        check(road.readiness.get("listenerReady") and passed.get("Speech Recognition"),
              f"readiness after the download: {road.readiness}")
        phrases = ["lower the landing gear"]
        heard = road.say(phrases)
        check(heard["heard"] == phrases, f"heard {heard['heard']}")
        check(keys_in_order(["+g", "-g"], heard["keys"]), f"keys {heard['keys']}")
    except (app_road.RoadError, AssertionError) as e:
        failures.append(str(e))
    finally:
        if road.app:
            output = road.app_output()
        road.stop()
        api.shutdown()
    return app_road.verdict(failures, output, "a command recognised by the downloaded recogniser")


def keys_in_order(want, got):
    # Other clients may type on the display too: the command's keys must be there in order.
    it = iter(got)
    return all(any(g == w for g in it) for w in want)


if __name__ == "__main__":
    sys.exit(main())
