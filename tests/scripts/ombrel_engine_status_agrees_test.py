#!/usr/bin/env python3
"""`ombrel-dev engine status` and the running program give the same verdicts on one folder.

`ombrel --headless` runs on a private configuration home; its setup readiness is read through
the bridge, as the set-up page reads it, and `ombrel-dev engine status --config` is run on the
same folder beside it. The folder goes through the states a newcomer's goes through: fresh;
models placed by hand; a microphone of the sound server chosen; a profile that listens for its own wake word with the wake-word model
gone; that profile on push-to-talk; that profile active with a voice not placed (the tool told
which profile is active, which the program keeps in memory only; the program's "Bindings" check
is of its running engine, which a status report does not start). Profiles and settings are changed through the program,
which writes them; the tool reads what it wrote.

Usage: ombrel_engine_status_agrees_test.py BUILD_DIR   (under scripts/with-test-devices)
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "app-road"))
import app_road  # noqa: E402

SKIP = 77
AMY = ("piper-amy-medium", "en_US-amy-medium")


def place_models(config, work):
    """The models a player places by hand: voice activity, the test recogniser, a synthetic
    wake-word model and a synthetic voice in the default voice's place."""
    # The program made the empty folders they go in at its start.
    shutil.rmtree(os.path.join(config, "models", "stt"), ignore_errors=True)
    models = app_road.prepare_models(config, work)
    voice = os.path.join(models, "tts", AMY[0])
    os.makedirs(voice, exist_ok=True)
    subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "testmodels", "make_piper_voice.py"), voice, AMY[1]],
                   check=True, stdout=subprocess.DEVNULL)
    return models


# What only a running engine answers: the tool reports on the folder and starts none.
RUNNING_ENGINE_CHECKS = {"Bindings"}


def verdicts(readiness):
    return [(c["name"], c["passed"], c["detail"], c.get("recoveryTarget", "")) for c in readiness["checks"]
            if c["name"] not in RUNNING_ENGINE_CHECKS]


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="ombrel-status-")
    home = os.path.join(work, "home")
    config = os.path.join(home, "config", "ombrel")
    runtime = os.path.join(home, "run")
    os.makedirs(config)
    os.makedirs(os.path.join(home, "data"))
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    own_runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    pulse = os.path.join(own_runtime, "pulse", "native")
    if "PULSE_SERVER" not in env and own_runtime and os.path.exists(pulse):
        env["PULSE_SERVER"] = "unix:" + pulse
    # The models placed later are small test models; the test root exempts them (and nothing
    # else) from the size minimums, for the program and the tool alike.
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=runtime, OMBREL_TEST_MODEL_ROOT=os.path.join(config, "models"))
    env.pop("WAYLAND_DISPLAY", None)
    failures = []
    log = open(os.path.join(work, "ombrel.log"), "w")
    app = subprocess.Popen([os.path.join(build, "bin", "ombrel"), "--headless"], env=env, stdout=subprocess.PIPE,
                           stderr=log, stdin=subprocess.DEVNULL, text=True)
    try:
        out = app_road.Lines(app.stdout)
        url = ""
        deadline = time.monotonic() + 30
        while not url and time.monotonic() < deadline:
            line = out.next(deadline - time.monotonic())
            if line is None:
                break
            if line.startswith("UI: "):
                url = line[4:]
        if not url:
            raise app_road.RoadError("the program printed no UI line")
        call = app_road.Bridge(url).call

        def compare(state, active=None):
            program = call("VoiceEngineService", "GetSetupReadiness")
            line = [os.path.join(build, "bin", "ombrel-dev"), "engine", "status", "--config", config]
            if active:
                line += ["--profile", active]
            tool = subprocess.run(line, env=env, capture_output=True, text=True, timeout=60)
            if tool.returncode != 0:
                failures.append(f"{state}: engine status failed: {tool.stderr[-2000:]}")
                return program
            report = json.loads(tool.stdout.splitlines()[0])
            status = report["readiness"]
            if (report["activeProfile"] or {}).get("id") != active:
                failures.append(f"{state}: engine status names {json.dumps(report['activeProfile'])} active")
            if verdicts(program) != verdicts(status) or program["ready"] != status["ready"]:
                failures.append(f"{state}: the program says {json.dumps(verdicts(program))}, "
                                f"engine status {json.dumps(verdicts(status))}")
            return program

        def check(name, readiness):
            return next(c for c in readiness["checks"] if c["name"] == name)

        fresh = compare("fresh")
        if fresh["ready"]:
            failures.append("fresh: ready without a model")

        models = place_models(config, work)
        placed = compare("models placed")
        if not placed["ready"]:
            failures.append(f"models placed: not ready: {json.dumps(verdicts(placed))}")

        # A microphone chosen on the Settings page, and there: both see the sound server's devices.
        devices = call("VoiceEngineService", "ListInputDevices") or []
        if not devices:
            failures.append("the program lists no microphone on the test sound server")
        else:
            call("VoiceEngineService", "SetCaptureDevice", devices[0]["id"])
            chosen = compare("microphone chosen")
            if not chosen["ready"]:
                failures.append(f"microphone chosen: not ready: {json.dumps(verdicts(chosen))}")

        # A profile that listens for its own wake word, and no wake-word model.
        profile = call("ProfileService", "CreateProfile", "Mine", "Mine", "custom")
        profile["wakeWord"] = "hey ship"
        profile["pttEnabled"] = False
        call("App", "UpdateProfile", profile, ["wakeWord", "pttEnabled"])
        shutil.rmtree(os.path.join(models, "kws"))
        os.makedirs(os.path.join(models, "kws"))
        needed = compare("wake word missing")
        if check("Wake Word Engine", needed)["passed"]:
            failures.append(f"wake word missing: the check passed: {json.dumps(verdicts(needed))}")

        # The same profile on push-to-talk: the model is not needed.
        profile = call("ProfileService", "GetProfile", profile["id"])
        profile["wakeWord"] = ""
        profile["pttEnabled"] = True
        profile["pttBinding"] = "F9"
        call("App", "UpdateProfile", profile, ["wakeWord", "pttEnabled", "pttBinding"])
        ptt = compare("push-to-talk")
        if not check("Wake Word Engine", ptt)["passed"]:
            failures.append(f"push-to-talk: the wake word is still needed: {json.dumps(verdicts(ptt))}")

        # That profile active, speaking with a voice nobody placed: the program checks its voice.
        profile = call("ProfileService", "GetProfile", profile["id"])
        profile["voiceId"] = "piper-ryan-medium"
        call("App", "UpdateProfile", profile, ["voiceId"])
        call("App", "ActivateProfile", profile["id"])
        voiced = compare("active profile's voice missing", active=profile["id"])
        if check("Voice models", voiced)["passed"]:
            failures.append(f"active profile's voice missing: the check passed: {json.dumps(verdicts(voiced))}")
    except app_road.RoadError as e:
        failures.append(str(e))
    finally:
        if app.poll() is None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(15)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        log.close()
        output = open(log.name).read()
        shutil.rmtree(work, ignore_errors=True)
    return app_road.verdict(failures, output, "engine status and the program agree on every state")


if __name__ == "__main__":
    sys.exit(main())
