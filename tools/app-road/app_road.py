#!/usr/bin/env python3
"""The application's end-to-end road: `ombrel` itself, driven through its bridge as the UI is.

A private configuration home is prepared through the application's own services (settings, a
profile with manual commands, a game binding file imported through the binding service, the
profile activated through the App, which starts the voice engine); the test recogniser lies
where the model locator looks for the English offline recogniser. Phrases spoken by espeak-ng
then stream into the engine as virtual audio, and the road reports what the engine heard (its
"ombrel:transcription" events), which keys reached the X display (an XInput 2 listener,
x-input-recorder), the reply and the action-log entries (read back after "ombrel:action-log-updated").

Expects $DISPLAY to name an X display and a sound server to be reachable (scripts/run starts
private ones where there are none). Python's standard library only.

A recorded human voice can be spoken instead: --say-recording FILE plays any WAV (the asterisk
prompts of third_party/speech-samples are 8 kHz; sox brings each to the engine's 16 kHz with
1 s of silence on either side), and the profile also has a command (HUMAN_COMMAND) whose
phrase is the text of a held-out prompt (HUMAN_RECORDING): the test recogniser was trained on
neither its recording nor, in any voice, its text.

  app_road.py --build BUILD_DIR [--say PHRASE | --say-recording FILE]... [--stay] [--window]
              [--json]
"""

import argparse
import base64
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
RECOGNISER = os.path.join(FIXTURES, "test-recogniser", "stt")
SILERO = os.path.join(ROOT, "third_party", "silero-vad", "silero_vad_v5.onnx")
PROFILE_FIXTURE = os.path.join(FIXTURES, "e2e", "profile.json")
BINDINGS_FIXTURE = os.path.join(FIXTURES, "e2e", "bindings.ini")

# A command whose key comes from the imported binding file rather than from the command.
BINDING_COMMAND = {"id": "scoop", "phrase": "deploy the cargo scoop", "action": "cargo_scoop",
                   "actionType": "keyboard", "ttsResponse": "Cargo scoop deployed", "enabled": True}
DEFAULT_PHRASES = ["lower the landing gear", "deploy the cargo scoop"]
# A command spoken by the recorded human voice: a held-out prompt of the asterisk sound set.
HUMAN_PROMPT = "confbridge-conf-begin"  # its name in tools/test-recogniser/asterisk-held-out.txt
HUMAN_COMMAND = {"id": "human", "phrase": "the conference will now begin", "action": "r",
                 "actionType": "keyboard", "inputKind": "literal",
                 "ttsResponse": "Conference beginning", "enabled": True}
SPEECH_SAMPLES = os.path.join(ROOT, "third_party", "speech-samples")
HUMAN_RECORDING = os.path.join(SPEECH_SAMPLES, "asterisk-core-sounds-en-wav", "usr", "share",
                               "asterisk", "sounds", "en_US_f_Allison", HUMAN_PROMPT + ".wav")
# What a phrase that no manual command matches ends with, signed out.
UNMATCHED = "ombrel:natural-command-sign-in-required"


class RoadError(Exception):
    pass


class Bridge:
    """The UI's calls: POST /call with the per-launch token."""

    def __init__(self, url):
        self.origin = url.split("/#", 1)[0]
        self.token = url.rsplit("#token=", 1)[1]

    def call(self, obj, method, *args, timeout=60):
        body = json.dumps({"object": obj, "method": method, "args": list(args)}).encode()
        req = urllib.request.Request(self.origin + "/call", data=body, method="POST", headers={
            "Origin": self.origin, "X-Ombrel-Token": self.token,
            "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            try:
                text = json.loads(text).get("error", text)
            except ValueError:
                pass
            raise RoadError(f"{obj}.{method}: {text}") from None


class Events:
    """The UI's event socket (GET /events?token=…): {"name", "payload"} text messages, kept in
    arrival order. A minimal client: it sends nothing but pongs and the closing frame."""

    def __init__(self, bridge):
        host_port = bridge.origin.split("://", 1)[1]
        host, port = host_port.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            f"GET /events?token={bridge.token} HTTP/1.1\r\nHost: {host_port}\r\n"
            f"Origin: {bridge.origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RoadError("event socket closed during the handshake")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RoadError("event socket refused: " + head.split(b"\r\n", 1)[0].decode())
        self.sock.settimeout(None)
        self.seen = []
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _take(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send(self, opcode, payload=b""):
        mask = os.urandom(4)
        frame = bytes([0x80 | opcode, 0x80 | len(payload)]) + mask
        self.sock.sendall(frame + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _read(self):
        message = b""
        try:
            while True:
                b0, b1 = self._take(2)
                n = b1 & 0x7F
                if n == 126:
                    n = int.from_bytes(self._take(2), "big")
                elif n == 127:
                    n = int.from_bytes(self._take(8), "big")
                mask = self._take(4) if b1 & 0x80 else None
                data = self._take(n)
                if mask:
                    data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
                opcode = b0 & 0x0F
                if opcode == 8:
                    return
                if opcode == 9:
                    self._send(10, data)
                    continue
                if opcode in (0, 1, 2):
                    message += data
                    if b0 & 0x80:
                        event = json.loads(message)
                        message = b""
                        with self.lock:
                            self.seen.append(event)
                            self.lock.notify_all()
        except (EOFError, OSError, ValueError):
            return

    def wait(self, name, pred=lambda p: True, timeout=30, start=0):
        """The first event of the name (or of one of the names given as a tuple), from index
        start on, whose payload pred accepts."""
        names = name if isinstance(name, tuple) else (name,)
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for e in self.seen[start:]:
                    if e.get("name") in names and pred(e.get("payload")):
                        return e["payload"]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RoadError(f"no {name} event within {timeout} s")
                self.lock.wait(left)

    def count(self):
        with self.lock:
            return len(self.seen)

    def named(self, name, start=0):
        with self.lock:
            return [e["payload"] for e in self.seen[start:] if e.get("name") == name]

    def close(self):
        try:
            self._send(8)
            self.sock.close()
        except OSError:
            pass


class Lines:
    """A child's output lines, read as they come."""

    def __init__(self, stream):
        self.q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))
        self.q.put(None)

    def next(self, timeout):
        try:
            return self.q.get(timeout=timeout)
        except queue.Empty:
            return None

    def drain(self, quiet=0.5):
        out = []
        while True:
            line = self.next(quiet)
            if line is None:
                return out
            out.append(line)


def prepare_models(config_dir, work, recogniser=True):
    """The user model root below the configuration folder: Silero, the test recogniser as the
    English offline recogniser (unless the road downloads it), and a small synthetic keyword
    model (the engine starts only with one, though wake words stay off)."""
    models = os.path.join(config_dir, "models")
    os.makedirs(os.path.join(models, "vad"), exist_ok=True)
    os.makedirs(os.path.join(models, "kws"), exist_ok=True)
    # Copies, not links: the program writes into its model folder, and a link would carry that
    # into the checkout. The keyword model below is made in the work folder, so it may be linked.
    shutil.copyfile(SILERO, os.path.join(models, "vad", "silero_vad.onnx"))
    if recogniser:
        shutil.copytree(RECOGNISER, os.path.join(models, "stt"), symlinks=False)
    synthetic = os.path.join(work, "synthetic-models")
    subprocess.run(["bash", os.path.join(ROOT, "tools", "testmodels", "make_models.sh"),
                    "--silero", SILERO, synthetic], check=True, stdout=subprocess.DEVNULL)
    os.symlink(os.path.join(synthetic, "kws", "tone-alphabet-kws"),
               os.path.join(models, "kws", "tone-alphabet-kws"))
    # Marks the folder as a test model root, without which OMBREL_TEST_MODEL_ROOT exempts nothing.
    open(os.path.join(models, ".ombrel-test-model-root"), "w").close()
    return models


PTT_KEY = "F9"


class Recording(str):
    """A WAV file to speak, in place of a phrase for espeak-ng."""


def speak(work, phrases):
    wav = os.path.join(work, "say.wav")
    if len(phrases) == 1 and isinstance(phrases[0], Recording):
        # As make_speech.sh lays out espeak-ng speech: 16 kHz mono 16-bit, a plain header.
        subprocess.run(["sox", "-V1", phrases[0], "-t", "wavpcm", "-r", "16000", "-c", "1",
                        "-b", "16", "-e", "signed-integer", wav, "pad", "1", "1"], check=True)
    else:
        subprocess.run(["bash", os.path.join(FIXTURES, "make_speech.sh"), wav,
                        os.path.join(work, "say.spans"), *phrases], check=True)
    with open(wav, "rb") as f:
        return f.read()


class Road:
    def __init__(self, build_dir, window=False, recogniser=True, env=None):
        self.build_dir = build_dir
        self.window = window
        self.recogniser = recogniser  # False: no recogniser until one is downloaded
        self.extra_env = env or {}
        self.work = tempfile.mkdtemp(prefix="ombrel-road-")
        self.home = os.path.join(self.work, "home")
        self.config = os.path.join(self.home, "config", "ombrel")
        self.app = None
        self.recorder = None
        self.events = None
        self.bridge = None
        self.url = ""
        self.env = None

    # --- Start ---

    def start(self):
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.home, "data"))
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        models = prepare_models(self.config, self.work, self.recogniser)
        env = dict(os.environ)
        # The sound server of this session, reached from the private runtime folder.
        own_runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        pulse = os.path.join(own_runtime, "pulse", "native")
        if "PULSE_SERVER" not in env and own_runtime and os.path.exists(pulse):
            env["PULSE_SERVER"] = "unix:" + pulse
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=runtime,
                   # The test recogniser is far below the size minimums of the model checks;
                   # this test-only variable exempts the models below it (and nothing else).
                   OMBREL_TEST_MODEL_ROOT=models)
        env.pop("WAYLAND_DISPLAY", None)  # input goes to the X display
        env.update(self.extra_env)
        self.env = env  # for programs started in the application's session (a game)
        self.app_log = open(os.path.join(self.work, "ombrel.log"), "w")
        self._launch()

    def restart(self):
        """Ends the application as the user does (its bridge's quit) and starts it again over the
        same home."""
        if self.events:
            self.events.close()
        try:
            self.bridge.call("App", "Quit", timeout=10)
        except (RoadError, OSError):
            pass
        try:
            self.app.wait(30)
        except subprocess.TimeoutExpired:
            raise RoadError("App.Quit did not end the application") from None
        self._launch()

    def _launch(self):
        env = self.env
        self.url = ""
        args = [os.path.join(self.build_dir, "bin", "ombrel")]
        if not self.window:
            args.append("--headless")
        self.app = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=self.app_log,
                                    stdin=subprocess.DEVNULL, text=True)
        out = Lines(self.app.stdout)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = out.next(deadline - time.monotonic())
            if line is None:
                break
            if line.startswith("UI: "):
                self.url = line[4:]
                break
        if not self.url:
            raise RoadError("the application printed no UI line\n" + self.app_output())
        self.bridge = Bridge(self.url)
        self.events = Events(self.bridge)
        # The UI tells the shell when its page is ready; the road stands in for it.
        self.events._send(1, json.dumps({"name": "shell:ui-ready", "payload": None}).encode())

    def app_output(self):
        self.app_log.flush()
        with open(self.app_log.name) as f:
            return f.read()

    # --- Set-up through the services ---

    def configure(self):
        call = self.bridge.call
        settings = call("SettingsService", "GetSettings")
        settings["engine"]["language"] = "en"
        settings["engine"]["sttModel"] = "processor-c"  # the English offline recogniser
        settings["engine"]["performanceMode"] = False
        settings["voice"]["voiceId"] = "sapi-default"  # the system voice: espeak-ng here
        call("SettingsService", "UpdateSettings", settings)

        fixture = json.load(open(PROFILE_FIXTURE))
        profile = call("ProfileService", "CreateProfile", fixture["name"], fixture["name"],
                       fixture["gameId"])
        profile["manualCommands"] = fixture["manualCommands"] + [BINDING_COMMAND, HUMAN_COMMAND]
        # The engine listens only through a wake word or a held push-to-talk key; the keyword
        # model here is a synthetic one, so the road holds the profile's key while it speaks.
        profile["wakeWord"] = ""
        profile["pttEnabled"] = True
        profile["pttBinding"] = PTT_KEY
        call("App", "UpdateProfile", profile, ["manualCommands", "wakeWord", "pttEnabled", "pttBinding"])

        parsed = call("BindingDesktopService", "ParseFile", BINDINGS_FIXTURE, "ini", profile["gameId"])
        if parsed.get("error"):
            raise RoadError("binding file: " + parsed["error"])
        profile = call("ProfileService", "GetProfile", profile["id"])
        profile["bindingFiles"] = [{"id": "road-bindings", "fileName": "bindings.ini",
                                    "filePath": BINDINGS_FIXTURE, "format": "ini",
                                    "parserType": "built-in", "inputType": "keyboard",
                                    "order": 0, "enabled": True}]
        call("App", "UpdateProfile", profile, ["bindingFiles"])
        call("BindingDesktopService", "RecordBindingImportCompleted", profile["gameId"])
        self.profile = profile
        self.bound_actions = [a.get("actionId") or a.get("id") for a in
                              call("BindingDesktopService", "GetScopedEffectiveActions", profile["id"])]

        # Activating a profile while the engine is idle starts it with that profile.
        call("App", "ActivateProfile", profile["id"])
        self.events.wait("ombrel:engine-state",
                         lambda p: (p or {}).get("state") == "listening" and
                         p.get("activeProfileId") == profile["id"], timeout=30)
        self.readiness = call("VoiceEngineService", "GetSetupReadiness")

    # --- A spoken command ---

    def say(self, phrases, timeout=60):
        rec = subprocess.Popen([os.path.join(self.build_dir, "bin", "x-input-recorder"),
                                "--seconds", str(timeout + 10)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.recorder = rec
        keys = Lines(rec.stdout)
        if keys.next(10) != "ready":
            raise RoadError("the XInput 2 listener did not start: " + rec.stderr.read())
        mark = self.events.count()
        call = self.bridge.call
        # The action log tells of a change by an event; its entries are read from the log.
        known = {e.get("id") for e in (call("ActionLogService", "GetActionLogSnapshot") or {}).get("entries") or []}
        deadline = time.monotonic() + timeout
        for i, phrase in enumerate(phrases):
            # One phrase a file, each once the engine listens again: speech that arrives while
            # the reply plays is not taken for a command.
            wav = speak(self.work, [phrase])
            at = self.events.count()
            path = call("VoiceEngineService", "UploadVirtualAudio", base64.b64encode(wav).decode(),
                        f"spoken-command-{i + 1}.wav")
            key = subprocess.Popen([os.path.join(self.build_dir, "bin", "x-key"), "hold", PTT_KEY],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                if key.stdout.readline().strip() != "down":
                    raise RoadError("the push-to-talk key could not be pressed")
                time.sleep(0.2)  # the engine's key poll sees it before the speech starts
                call("VoiceEngineService", "StartVirtualAudio", path)
                # 16 kHz mono 16-bit after a 44-byte header; let go a little after the end.
                time.sleep((len(wav) - 44) / 32000 + 0.3)
            finally:
                key.stdin.close()
                key.wait(5)
            try:
                self.events.wait(("ombrel:action-log-updated", UNMATCHED),
                                 timeout=max(1, deadline - time.monotonic()), start=at)
            except RoadError:
                break
            while time.monotonic() < deadline and \
                    (call("VoiceEngineService", "GetState") or {}).get("state") != "listening":
                time.sleep(0.1)
        entries = (call("ActionLogService", "GetActionLogSnapshot") or {}).get("entries") or []
        logged = [e for e in reversed(entries) if e.get("id") not in known]
        time.sleep(1.0)  # the reply and the last key releases
        rec.send_signal(signal.SIGTERM)
        # The push-to-talk key the road held is not the command's input, nor is the bare
        # shift tap XTest makes around it on this keymap.
        pressed = []
        for k in keys.drain(1.0):
            if k in ("+" + PTT_KEY, "-" + PTT_KEY):
                continue
            if k == "-Shift_L" and pressed and pressed[-1] == "+Shift_L":
                pressed.pop()
                continue
            pressed.append(k)
        rec.wait(5)
        heard = [p.get("final") for p in self.events.named("ombrel:transcription", mark)
                 if isinstance(p, dict) and p.get("final")]
        return {"heard": heard, "keys": pressed, "logged": logged,
                "unmatched": len(self.events.named(UNMATCHED, mark)),
                "states": [p.get("state") for p in self.events.named("ombrel:engine-state", mark)
                           if isinstance(p, dict)]}

    # --- End ---

    def stop(self):
        if self.events:
            self.events.close()
        if self.app and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(15)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        if self.recorder and self.recorder.poll() is None:
            self.recorder.kill()
            self.recorder.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def verdict(failures, output, success):
    """A test's exit status: each failure and the application's last output, or success."""
    if failures:
        for f in failures:
            print("FAIL:", f)
        print(output[-6000:])
        return 1
    print(success)
    return 0


def report(result, road, out=print):
    for text in result["heard"]:
        out(f"heard:    \"{text}\"")
    out("input:    " + (" ".join(result["keys"]) or "(none)") + "   (seen at the X display)")
    for e in result["logged"]:
        state = "done" if e.get("success") else "failed"
        out(f"reply:    \"{e.get('responseText', '')}\"")
        out(f"logged:   {e.get('phrase', '')} -> {e.get('actionName') or e.get('resolvedAction')}"
            f" [{e.get('inputSummary', '')}] ({state}, {e.get('latencyMs', 0)} ms)")
    for _ in range(result["unmatched"]):
        out("no match: no manual command matched (signed out, only manual commands count)")
    out(f"UI:       {road.url}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--say", action="append", help="a phrase to speak (repeatable)")
    ap.add_argument("--say-recording", action="append", type=Recording,
                    help="a WAV of speech to play (repeatable), e.g. " + HUMAN_RECORDING)
    ap.add_argument("--stay", action="store_true", help="keep the application running")
    ap.add_argument("--window", action="store_true", help="open the window (a real display)")
    ap.add_argument("--json", action="store_true", help="print the result as JSON")
    a = ap.parse_args()
    road = Road(os.path.abspath(a.build), window=a.window)
    try:
        road.start()
        road.configure()
        print(f"Profile:  \"{road.profile['name']}\" active, the engine listening, with "
              f"{len(road.profile['manualCommands'])} manual commands and the binding actions "
              f"{', '.join(x for x in road.bound_actions if x)} from {os.path.basename(BINDINGS_FIXTURE)}")
        print("Checks:   " + ", ".join(
            f"{c['name']} ok" if c["passed"] else f"{c['name']} failed ({c.get('detail', '')})"
            for c in road.readiness.get("checks", [])))
        print("Voice:    replies speak with the system voice (espeak-ng): the default Piper voice "
              "is not installed here")
        phrases = (a.say or []) + (a.say_recording or []) or DEFAULT_PHRASES
        print("Speaking: " + ", ".join(
            f"the recording {os.path.basename(p)}" if isinstance(p, Recording) else f"\"{p}\""
            for p in phrases) + " (as virtual audio)")
        result = road.say(phrases)
        if a.json:
            print(json.dumps(result))
        else:
            report(result, road)
        if a.stay:
            print("The application keeps running; open the UI address above in a browser. "
                  "Ctrl-C ends it.")
            try:
                road.app.wait()
            except KeyboardInterrupt:
                pass
        ok = result["logged"] and all(e.get("success") for e in result["logged"]) and result["keys"]
        return 0 if ok else 1
    except (RoadError, subprocess.CalledProcessError) as e:
        print(f"error: {e}", file=sys.stderr)
        if road.app:
            print(road.app_output()[-4000:], file=sys.stderr)
        return 1
    finally:
        road.stop()


if __name__ == "__main__":
    sys.exit(main())
