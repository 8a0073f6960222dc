"""No call of the UI, however wrong its arguments, ends the application.

`ombrel --headless` starts in a private home (in a network of its own where it can have one, so
that nothing a method starts reaches further than loopback). Every bound method of its table, as
`GET /objects` lists it, is called with arguments of the wrong kinds: none, nulls, texts where
numbers go, numbers where texts go, objects where lists go, lists where objects go, objects whose
fields are of the wrong kinds, and more arguments than any method takes; then with a text that
fills the call to the body limit and a list nested to the deepest level a call may hold. Every
call is answered, and the application still answers `App.GetAppVersion` afterwards. Only
`App.Quit` is left out: it ends the application by design, whatever its arguments. It then ends
the application with it and starts it again over the same home: every store the sweep wrote
must load (no store refused at start, and the bridge answers).

The same run checks the bridge against a local flood: the soft limit on descriptors was raised
to the hard one at start, a call is answered while 1,100 idle connections are held open, and
20,000 events on one socket write a few log lines, not one per dropped event.

  ombrel_bridge_sweep_test.py OMBREL
"""

import base64
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

# Ends the application by design, whatever its arguments.
ENDS_THE_APPLICATION = {("App", "Quit")}
# Wait for the user by design (a key press), whatever their arguments: each is answered once the
# method given here cancels it.
WAITS_FOR_THE_USER = {
    ("InputCaptureService", "CaptureNextKey"): ("InputCaptureService", "CancelCapture"),
    ("InputCaptureService", "CaptureNextBinding"): ("InputCaptureService", "CancelCapture"),
}

FIELDS_OF_THE_WRONG_KIND = {
    "id": 7, "name": 7, "profileId": [], "gameId": {}, "enabled": "yes", "lengthScale": "1.0",
    "noiseScale": "0.5", "priority": "high", "categories": "all", "bindingFiles": {},
    "vjoyMappings": {}, "maxPixelCount": "many", "captureBounds": "full", "x": "1", "width": [],
    "version": 3, "defer": "yes", "rating": "5", "extra": {"nested": [None]},
}

WRONG_ARGUMENTS = [
    [],
    [None],
    [None] * 10,
    ["1.0"] * 10,             # texts where numbers go
    [1] * 10,                 # numbers where texts go
    [-1.5] * 10,
    [18446744073709551615] * 10,
    [{}] * 10,                # objects where lists go
    [[]] * 10,                # lists where objects go
    [True] * 10,
    [FIELDS_OF_THE_WRONG_KIND] * 10,
    ["x", FIELDS_OF_THE_WRONG_KIND, 1, None, [], {}, True, "y", 2, "z", 3, 4],  # too many
]

# The body limit of a call, and the deepest nesting a call's JSON may hold (the call's object
# and its argument list are two of those levels).
CALL_BODY_LIMIT = 1 << 20
CALL_DEPTH_LIMIT = 512
# What a start logs when a store it loads is refused.
STORE_REFUSED = ("Failed to load", "failed to load", "set aside", "damaged", "unreadable")

# The report of the fault: a form field sent as text.
REPRODUCTIONS = [
    ("VoiceEngineService", "PreviewVoiceWithPiperOverrides", ["piper-amy-medium", {"lengthScale": "1.0"}]),
    ("VoiceEngineService", "PreviewVoiceWithPiperOverrides", ["piper-amy-medium", {"enabled": "yes"}]),
    ("VoiceEngineService", "PreviewVoiceWithPiperOverridesSession",
     [1, "piper-amy-medium", {"noiseW": "0.8"}, "hello"]),
]


def in_own_network():
    """Re-runs this script in a network namespace of its own, when one can be had."""
    if os.environ.get("OMBREL_SWEEP_NETWORK") or not shutil.which("unshare") or not shutil.which("ip"):
        return
    for flags in (["--net"], ["--user", "--map-root-user", "--net"]):
        if subprocess.run(["unshare", *flags, "true"], capture_output=True).returncode == 0:
            os.environ["OMBREL_SWEEP_NETWORK"] = "1"
            os.execvp("unshare", ["unshare", *flags, "sh", "-c",
                                  'ip link set lo up && exec "$0" "$@"', sys.executable, *sys.argv])


class App:
    def __init__(self, ombrel, home):
        self.home = home
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
                   XDG_RUNTIME_DIR=f"{home}/run", DISPLAY="", WAYLAND_DISPLAY="")
        os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
        self.err = open(f"{home}/err", "w+")
        self.out = open(f"{home}/out", "w+")
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        self.hard = hard

        def low_soft_limit():  # what many sessions start a program with
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(256, hard), hard))

        self.proc = subprocess.Popen([ombrel, "--headless"], env=env, stdout=self.out, stderr=self.err,
                                     preexec_fn=low_soft_limit)
        url = ""
        for _ in range(200):
            url = next((l[4:].strip() for l in open(f"{home}/out") if l.startswith("UI: ")), "")
            if url and "startup ready" in self.log():
                break
            time.sleep(0.1)
        if not url:
            self.fail("no UI line")
        self.origin, self.token = url.split("/#token=")

    def log(self):
        with open(f"{self.home}/err", errors="replace") as f:
            return f.read()

    def fail(self, why):
        print(why, file=sys.stderr)
        print(self.log()[-6000:], file=sys.stderr)
        sys.exit(1)

    def request(self, path, body=None, timeout=30):
        req = urllib.request.Request(self.origin + path, data=body,
                                     headers={"Origin": self.origin, "X-Ombrel-Token": self.token,
                                              "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return res.status, json.loads(res.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def call(self, obj, method, args, timeout=30):
        body = json.dumps({"object": obj, "method": method, "args": args}).encode()
        return self.request("/call", body, timeout)

    def call_raw(self, body, timeout=60):
        return self.request("/call", body, timeout)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()


class PrivateHome:
    """A fresh home for the application: on leaving, the copy last started in it (app) is killed
    and the home removed."""

    def __init__(self, prefix):
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.app = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.app:
            self.app.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def sweep(app):
    objects = app.request("/objects")[1]
    methods = [(o["name"], m) for o in objects for m in o["methods"]]
    if len(objects) < 28 or len(methods) < 300:
        app.fail(f"only {len(objects)} objects and {len(methods)} methods bound")
    calls = [(o, m, args) for o, m in methods if (o, m) not in ENDS_THE_APPLICATION
             for args in WRONG_ARGUMENTS] + REPRODUCTIONS
    for obj, method, args in calls:
        try:
            if (obj, method) in WAITS_FOR_THE_USER:
                status, body = call_and_cancel(app, obj, method, args, WAITS_FOR_THE_USER[(obj, method)])
            else:
                status, body = app.call(obj, method, args)
        except Exception as e:  # no answer: the connection closed or timed out
            app.fail(f"{obj}.{method}({json.dumps(args)[:120]}) was not answered: {e!r}")
        if status != 200 and "error" not in body:
            app.fail(f"{obj}.{method}: status {status} without an error: {body}")
        if not app.alive():
            app.fail(f"{obj}.{method}({json.dumps(args)[:120]}) ended the application")
    for obj, method, args in REPRODUCTIONS:
        status, body = app.call(obj, method, args)
        if status != 500 or "expected a number" not in body["error"] and "expected a boolean" not in body["error"]:
            app.fail(f"{obj}.{method}({args}): {status} {body}")
    print(f"swept {len(methods)} methods of {len(objects)} objects with {len(calls)} calls")
    sweep_limits(app, methods)


def limit_bodies(obj, method):
    """The two calls at the limits: one text argument that brings the body to exactly the body
    limit, and one list argument nested to the deepest level a call may hold."""
    head = json.dumps({"object": obj, "method": method, "args": []})[:-len("[]}")]
    fill = CALL_BODY_LIMIT - len(head.encode()) - len('[""]}')
    text = (head + '["' + "x" * fill + '"]}').encode()
    levels = CALL_DEPTH_LIMIT - 2
    deep = (head + "[" + "[" * levels + "]" * levels + "]}").encode()
    return [("a text to the body limit", text), (f"a list {levels} levels deep", deep)]


def sweep_limits(app, methods):
    calls = 0
    for obj, method in methods:
        if (obj, method) in ENDS_THE_APPLICATION or (obj, method) in WAITS_FOR_THE_USER:
            continue
        for what, body in limit_bodies(obj, method):
            if what.startswith("a text") and len(body) != CALL_BODY_LIMIT:
                app.fail(f"{obj}.{method}: the text call is {len(body)} bytes")
            try:
                status, answer = app.call_raw(body)
            except Exception as e:
                app.fail(f"{obj}.{method} with {what} was not answered: {e!r}")
            error = answer.get("error", "") if isinstance(answer, dict) else ""
            if status == 413 or error.startswith(("the request is too large", "invalid JSON")):
                app.fail(f"{obj}.{method} with {what} was refused at the bridge: {status} {answer}")
            if status != 200 and "error" not in answer:
                app.fail(f"{obj}.{method} with {what}: status {status} without an error")
            if not app.alive():
                app.fail(f"{obj}.{method} with {what} ended the application")
            calls += 1
    print(f"{calls} calls at the body and nesting limits answered")


def hold_a_key_capture(app):
    """Leaves a key capture waiting for its press, as the window's dialog does when the user quits."""
    def wait_for_a_press():
        try:
            app.call("InputCaptureService", "CaptureNextKey", [], timeout=120)
        except Exception:
            pass  # the end of the application ends the call too
    threading.Thread(target=wait_for_a_press, daemon=True).start()
    # Either this call finds the first capture running, or it is the capture that waits.
    try:
        status, answer = app.call("InputCaptureService", "CaptureNextBinding", [], timeout=3)
    except Exception:
        return
    if answer != {"error": "already capturing"}:
        app.fail(f"a second capture beside the first: {status} {answer}")


def restart_loads_every_store(app, ombrel):
    """Ends the application as the user does, with a key capture waiting, and starts it over
    the same home."""
    hold_a_key_capture(app)
    try:
        app.call("App", "Quit", [], timeout=10)
    except Exception:
        pass  # the answer may not outrun the end
    try:
        app.proc.wait(60)
    except subprocess.TimeoutExpired:
        app.fail("App.Quit did not end the application")
    again = App(ombrel, app.home)
    version(again)
    refused = [l for l in again.log().splitlines() if any(s in l for s in STORE_REFUSED)]
    if refused:
        again.fail("after the sweep a store does not load:\n" + "\n".join(refused[:20]))
    print("after a restart every store loads")
    return again


def call_and_cancel(app, obj, method, args, cancel):
    answer = {}

    def run():
        try:
            answer["reply"] = app.call(obj, method, args)
        except Exception as e:
            answer["error"] = e

    t = threading.Thread(target=run)
    t.start()
    for _ in range(100):
        t.join(0.1)
        if not t.is_alive():
            break
        app.call(*cancel, [])
    t.join(10)
    if "reply" not in answer:
        raise answer.get("error") or TimeoutError(f"not answered after {cancel[0]}.{cancel[1]}")
    return answer["reply"]


def version(app, timeout=30):
    status, body = app.call("App", "GetAppVersion", [], timeout)
    if status != 200 or not isinstance(body, str) or not body:
        app.fail(f"GetAppVersion: {status} {body}")
    return body


def descriptors(app):
    limits = open(f"/proc/{app.proc.pid}/limits").read()
    line = next(l for l in limits.splitlines() if l.startswith("Max open files"))
    soft, hard = line.split()[3:5]
    if soft != hard:
        app.fail(f"the soft descriptor limit was not raised: {line}")
    # Idle connections, as any local user can open, held while the UI calls.
    host, port = app.origin[len("http://"):].split(":")
    held = []
    for _ in range(1100):
        try:
            held.append(socket.create_connection((host, int(port)), timeout=5))
        except OSError:
            break
    try:
        if len(held) < 1000:
            app.fail(f"only {len(held)} idle connections could be opened")
        version(app, timeout=10)
    finally:
        for s in held:
            s.close()
    print(f"answered beside {len(held)} idle connections; descriptor limit {soft}")


def ws_frame(text):
    data = text.encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(data) < 126:
        head += bytes([0x80 | len(data)])
    else:
        head += bytes([0x80 | 126]) + len(data).to_bytes(2, "big")
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


def event_flood(app):
    host, port = app.origin[len("http://"):].split(":")
    s = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /events?token={app.token} HTTP/1.1\r\nHost: {host}:{port}\r\nOrigin: {app.origin}\r\n"
               f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        reply += s.recv(4096)
    if not reply.startswith(b"HTTP/1.1 101"):
        app.fail(f"event socket refused: {reply[:80]!r}")
    frame = ws_frame(json.dumps({"name": "ombrel:window-focus", "payload": {"x": "y" * 200}}))
    s.sendall(frame * 20000)
    time.sleep(3)
    s.close()
    version(app)
    lines = [l for l in app.log().splitlines() if "UI event" in l]
    if len(lines) > 4:
        app.fail(f"{len(lines)} log lines for dropped UI events")
    print(f"20,000 events on one socket: {len(lines)} log lines: {lines}")


def main():
    in_own_network()
    ombrel = os.path.realpath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="ombrel-sweep-")
    app = None
    try:
        app = App(ombrel, home)
        want = version(app)
        descriptors(app)
        event_flood(app)
        sweep(app)
        if version(app) != want or not app.alive():
            app.fail("no version after the sweep")
        if "terminate called" in app.log():
            app.fail("an exception reached std::terminate")
        print("every call was answered and the application lives on")
        app = restart_loads_every_store(app, ombrel)
    finally:
        if app:
            app.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
