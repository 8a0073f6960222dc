"""The application's model downloads, driven through its bridge as the UI is.

`ombrel --headless` starts with a fresh configuration and no models, and its readiness checks
name what is missing. A loopback fake of the
product API signs the player in and, as its AI gateway, serves an asset manifest whose recogniser is the test
recogniser packed as tar.bz2, sent slowly so that a download can be caught midway. Through the
bridge the test installs it, pauses and resumes it, sees the "ombrel:asset-downloads" states
and the files land in "<config>/ombrel/models", refuses to remove it while settings select it
(or with a hostile ID), and a sign-in is required to start.

  ombrel_model_assets_test.py BUILD_DIR
"""

import hashlib
import http.server
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECOGNISER = os.path.join(ROOT, "tests", "fixtures", "test-recogniser", "stt",
                          "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8")
TOKEN = "fake-session-token"
USER = {"id": "user-1", "email": "ada@example.com", "name": "Ada"}


def recogniser_archive():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:bz2", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(os.listdir(RECOGNISER)):
            tar.add(os.path.join(RECOGNISER, name), arcname="processor-a/" + name)
    return buf.getvalue()


class FakeAPI(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, files, manifest):
        super().__init__(("127.0.0.1", 0), Handler)
        self.files, self.manifest = files, manifest
        self.seen = []
        self.slow = threading.Event()  # set: file bodies trickle

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.server.seen.append(("POST", self.path, self.headers.get("Authorization", "")))
        if self.path == "/v1/auth/login":
            return self.send_json(200, {"token": TOKEN, "user": USER})
        if self.path == "/v1/auth/sign-out":
            return self.send_json(200, {})
        return self.send_json(404, {"message": "no Route matched with those values"})

    def do_GET(self):
        path = self.path.split("?")[0]
        auth = self.headers.get("Authorization", "")
        self.server.seen.append(("GET", path, auth, self.headers.get("Range", "")))
        if path == "/v1/auth/session":
            if auth != "Bearer " + TOKEN:
                return self.send_json(401, {"error": "unauthorized"})
            return self.send_json(200, {"session": {"token": TOKEN, "expiresAt": "2099-01-01T00:00:00Z",
                                                    "userId": USER["id"]}, "user": USER})
        if path == "/v1/assets/manifest":  # below the gateway address, not the API's own
            if auth != "Bearer " + TOKEN:
                return self.send_json(401, {"error": "unauthorized"})
            return self.send_json(200, self.server.manifest)
        if path in self.server.files:
            data = self.server.files[path]
            start = 0
            rng = self.headers.get("Range", "")
            if rng.startswith("bytes=") and rng.endswith("-"):
                start = int(rng[6:-1])
            self.send_response(206 if start else 200)
            self.send_header("Content-Length", str(len(data) - start))
            if start:
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
            self.end_headers()
            try:
                for at in range(start, len(data), 16 * 1024):
                    self.wfile.write(data[at:at + 16 * 1024])
                    if self.server.slow.is_set():
                        time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        return self.send_json(404, {"message": "no Route matched with those values"})


class Bridge:
    def __init__(self, url):
        self.origin = url.split("/#", 1)[0]
        self.token = url.rsplit("#token=", 1)[1]

    def call(self, obj, method, *args):
        body = json.dumps({"object": obj, "method": method, "args": list(args)}).encode()
        req = urllib.request.Request(self.origin + "/call", data=body, method="POST", headers={
            "Origin": self.origin, "X-Ombrel-Token": self.token, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"null"), None
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            try:
                text = json.loads(text).get("error", text)
            except ValueError:
                pass
            return None, text


def wait_for(what, fn, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = fn()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def main():
    build = sys.argv[1]
    archive = recogniser_archive()
    manifest = {"manifestVersion": 1, "generatedAt": "2026-12-28T00:00:00Z", "urlExpiresInSeconds": 3600,
                "assets": []}
    api = FakeAPI({"/files/processor-a.tar.bz2": archive}, manifest)
    manifest["assets"].append({
        "id": "stt:processor-a", "kind": "stt-processor", "label": "Test recogniser", "revision": 1,
        "files": [{"key": "model", "url": api.url + "/files/processor-a.tar.bz2",
                   "sha256": hashlib.sha256(archive).hexdigest(), "size": len(archive),
                   "targetPath": "processor-a.tar.bz2"}],
        "recipe": {"type": "archive", "archiveRoot": "processor-a", "installDir": "stt/processor-a"}})
    threading.Thread(target=api.serve_forever, daemon=True).start()

    failures = []

    def check(cond, text):
        if not cond:
            failures.append(text)
            print("FAILED:", text)

    with tempfile.TemporaryDirectory() as home:
        for d in ("config", "data", "run"):
            os.makedirs(os.path.join(home, d), mode=0o700)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
                   API_BASE_URL=api.url, OMBREL_GATEWAY_URL=api.url + "/v1")
        env.pop("OMBREL_TEST_MODEL_ROOT", None)
        log = open(os.path.join(home, "ombrel.log"), "w")
        app = subprocess.Popen([os.path.join(build, "bin", "ombrel"), "--headless"], env=env,
                               stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL, text=True)
        try:
            url = ""
            for line in app.stdout:
                if line.startswith("UI: "):
                    url = line[4:].strip()
                    break
            if not url:
                raise AssertionError("the application printed no UI line")
            threading.Thread(target=lambda: [None for _ in app.stdout], daemon=True).start()
            bridge = Bridge(url)
            models = os.path.join(home, "config", "ombrel", "models")

            snap, err = bridge.call("ModelAssetService", "GetAssetDownloadState")
            check(err is None and snap["inventory"]["installed"] == {} and snap["state"]["assets"] == {},
                  f"a fresh configuration has no models: {snap} {err}")
            readiness, err = bridge.call("VoiceEngineService", "GetSetupReadiness")
            missing = [c["name"] for c in (readiness or {}).get("checks", []) if not c.get("passed")]
            # The recogniser is missing; the voice-activity model ships beside the program.
            check("Speech Recognition" in missing and "Voice Detection" not in missing,
                  f"the readiness checks name the missing models: {readiness} {err}")
            _, err = bridge.call("ModelAssetService", "InstallAsset", "stt:processor-a")
            check(err == "sign in to download assets", f"signed out install: {err}")

            result, err = bridge.call("AuthService", "Login", USER["email"], "correct horse")
            check(err is None and result and result.get("success"), f"sign-in: {result} {err}")
            wait_for("the sign-in", lambda: (bridge.call("AuthService", "GetAuthState")[0] or {}).get("status")
                     == "authenticated")

            api.slow.set()
            _, err = bridge.call("ModelAssetService", "InstallAsset", "stt:processor-a")
            check(err is None, f"install: {err}")
            state = lambda: bridge.call("ModelAssetService", "GetAssetDownloadState")[0]["state"]["assets"].get(
                "stt:processor-a", {})
            wait_for("bytes to arrive", lambda: state().get("status") == "downloading"
                     and state().get("bytesComplete", 0) > 0)
            _, err = bridge.call("ModelAssetService", "PauseAssetDownloads")
            check(err is None, f"pause: {err}")
            wait_for("the pause", lambda: state().get("status") == "paused")
            check(not os.path.exists(os.path.join(models, "stt", "processor-a")), "nothing installed while paused")

            api.slow.clear()
            _, err = bridge.call("ModelAssetService", "ResumeAssetDownloads")
            check(err is None, f"resume: {err}")
            done = wait_for("the install", lambda: state().get("status") == "downloaded" and state())
            check(len(done.get("sha256", "")) == 64, f"the fingerprint is recorded: {done}")
            installed = os.path.join(models, "stt", "processor-a")
            check(sorted(os.listdir(installed)) == sorted(os.listdir(RECOGNISER)), "the recogniser's files")
            ranges = [s[3] for s in api.seen if s[0] == "GET" and s[1].startswith("/files/")]
            check(len(ranges) >= 2 and ranges[-1].startswith("bytes="), f"the resumed request asks a range: {ranges}")
            with open(os.path.join(home, "config", "ombrel", "assets", "state.json")) as f:
                stored = json.load(f)
            check(stored["assets"]["stt:processor-a"]["sha256"] == done["sha256"], "state.json holds the fingerprint")

            for hostile in ("stt:", "stt:../stt", "voice:", "voice:piper-amy-medium/."):
                _, err = bridge.call("ModelAssetService", "UninstallAsset", hostile)
                check(err, f"{hostile} is refused")
            # An unset recogniser setting selects processor-c; processor-a is free to go.
            _, err = bridge.call("ModelAssetService", "UninstallAsset", "stt:processor-a")
            check(err is None, f"uninstall: {err}")
            check(not os.path.exists(installed), "the recogniser's folder is gone")
            check(os.path.isdir(os.path.join(models, "stt")), "the other recognisers' folder stays")
            _, err = bridge.call("ModelAssetService", "UninstallAsset", "stt:processor-c")
            check(err == "asset stt:processor-c is currently in use", f"in use: {err}")
        finally:
            app.terminate()
            try:
                app.wait(timeout=20)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
            log.close()
            if failures:
                with open(os.path.join(home, "ombrel.log")) as f:
                    sys.stderr.write(f.read()[-3000:])
    api.shutdown()
    if failures:
        sys.exit(1)
    print("model assets: fresh, signed-out refusal, install, pause, resume, verify, refusals, uninstall: ok")


if __name__ == "__main__":
    main()
