#!/usr/bin/env python3
"""The product API and its collector on loopback, as a process of its own, so that the soak can
take it away (SIGKILL: its port refuses connections) and bring it back on the same port.

What it serves: the e-mail sign-up and its code ("123456"), the session check, the account's
usage-statistics preference, the statistical policy, the analytics client token, the collector
("/v1/analytics/events") and attribution claims. Unknown sessions are refused (401), as the API
refuses them. Accounts, sessions and preferences are kept in STATE_DIR/state.json across its
restarts; every request is appended to STATE_DIR/requests.jsonl as it is answered. While the
file STATE_DIR/refuse-events exists the collector answers 503; while STATE_DIR/hold-events exists
it takes a product batch (logs it as taken) and holds its answer for HOLD seconds, as a slow
network would; STATE_DIR/hold-statistical does the same for anonymous statistics' batches.
While STATE_DIR/garbage exists every request gets a 200 with an HTML page for its body.

Usage: fake_api.py PORT STATE_DIR    (prints "ready" once it listens)
"""

import hashlib
import http.server
import json
import os
import sys
import threading
import time

CODE = "123456"
HOLD = 0.8
POLICY = {"mode": "consent_required", "statistical_analytics_available": True,
          "statistical_analytics_default_enabled": False}
SETUP = {"enabled": False, "epoch": 0, "disclosure_version": 1, "state": "off"}


class API(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, state_dir):
        super().__init__(("127.0.0.1", port), Handler)
        self.lock = threading.Lock()
        self.state_path = os.path.join(state_dir, "state.json")
        self.log = open(os.path.join(state_dir, "requests.jsonl"), "a", buffering=1)
        try:
            with open(self.state_path) as f:
                self.state = json.load(f)
        except (OSError, ValueError):
            self.state = {"accounts": {}, "sessions": {}, "preferences": {}}

    def save(self):
        tmp = self.state_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.state, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, self.state_path)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body go out in two writes; with Nagle's algorithm the body waits for the
    # program's delayed acknowledgement (some 40 ms), and a batch taken would reach the program
    # that much later than the log says.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # The reply is sent once the request is logged: whatever the program saw taken is in the log.
    def answer(self, status, doc=None, headers=()):
        self.reply = (status, doc, headers)

    def send(self, status, doc, headers):
        body = b"" if doc is None else json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def garbage(self, path, body):
        """A 200 whose body is not what was asked for, as a captive portal answers."""
        with self.server.lock:
            self.server.log.write(json.dumps({"at": time.time(), "method": self.command, "path": path,
                                              "bearer": bool(self.headers.get("Authorization")),
                                              "status": 200, "garbage": True, "body": body}) + "\n")
        raw = b"<html><body>Sign in to the network</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def account(self):
        auth = self.headers.get("Authorization") or ""
        token = auth[7:] if auth.startswith("Bearer ") else ""
        email = self.server.state["sessions"].get(token)
        return (token, self.server.state["accounts"][email]) if email else (token, None)

    def handle_any(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            body = json.loads(raw) if raw else {}
        except ValueError:
            body = None
        path = self.path.split("?")[0]
        api = self.server
        if os.path.exists(os.path.join(os.path.dirname(api.state_path), "garbage")):
            self.garbage(path, body)
            return
        with api.lock:
            status = self.route(path, body if isinstance(body, dict) else {})
            api.log.write(json.dumps({"at": time.time(), "method": self.command, "path": path,
                                      "bearer": bool(self.headers.get("Authorization")),
                                      "status": status, "body": body}) + "\n")
        if path == "/v1/analytics/events" and isinstance(body, dict) and os.path.exists(os.path.join(
                os.path.dirname(api.state_path),
                "hold-statistical" if body.get("purpose") == "statistical" else "hold-events")):
            time.sleep(HOLD)
        self.send(*self.reply)

    def route(self, path, body):
        api = self.server
        state = api.state
        if path == "/v1/auth/signup" and self.command == "POST":
            email = body.get("email", "")
            user = {"id": "user-" + hashlib.sha256(email.encode()).hexdigest()[:12], "email": email,
                    "name": body.get("name", ""), "verified": False}
            state["accounts"][email] = user
            api.save()
            self.answer(200, {"token": None, "user": public(user)})
            return 200
        if path == "/v1/auth/email-otp/verify-email" and self.command == "POST":
            user = state["accounts"].get(body.get("email", ""))
            if not user or body.get("otp") != CODE:
                self.answer(400, {"error": "invalid_otp", "message": "Invalid code"})
                return 400
            user["verified"] = True
            token = "tok-" + os.urandom(12).hex()
            state["sessions"][token] = user["email"]
            api.save()
            self.answer(200, {"token": token, "user": public(user)})
            return 200
        if path == "/v1/auth/email-otp/send-verification-otp":
            self.answer(200, {})
            return 200
        if path == "/v1/auth/session" and self.command == "GET":
            token, user = self.account()
            if not user:
                self.answer(401, {"error": "invalid_session", "message": "Session not found"})
                return 401
            self.answer(200, {"session": {"token": token, "expiresAt": "2099-01-01T00:00:00.000Z",
                                          "userId": user["id"], "id": "s"}, "user": public(user)},
                        headers=[("Set-Auth-Jwt", "jwt-for-" + token)])
            return 200
        if path == "/v1/auth/sign-out":
            token, _ = self.account()
            state["sessions"].pop(token, None)
            api.save()
            self.answer(200, {})
            return 200
        if path == "/v1/usage-statistics/preference":
            _, user = self.account()
            if not user:
                self.answer(401, {"error": "unauthorized"})
                return 401
            pref = state["preferences"].setdefault(user["id"], {"decision": "unset", "epoch": 0})
            if self.command == "PUT":
                if body.get("expected_epoch") != pref["epoch"] or body.get("disclosure_version") != 1:
                    self.answer(409, {"error": "epoch_mismatch"})
                    return 409
                pref["decision"] = "accepted" if body.get("enabled") else "declined"
                pref["epoch"] += 1
                api.save()
            self.answer(200, {"decision": pref["decision"], "enabled": pref["decision"] == "accepted",
                              "epoch": pref["epoch"], "disclosure_version": 1, "can_import_guest": False,
                              "setup": SETUP})
            return 200
        if path == "/v1/analytics/policy":
            self.answer(200, POLICY)
            return 200
        if path == "/v1/analytics/client-token" and self.command == "POST":
            expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 86400))
            self.answer(201, {"token": "analytics-token", "expires_at": expires})
            return 201
        if path == "/v1/analytics/events" and self.command == "POST":
            if os.path.exists(os.path.join(os.path.dirname(api.state_path), "refuse-events")):
                self.answer(503, {"error": "unavailable"})
                return 503
            self.answer(202, {"accepted": True})
            return 202
        if path == "/v1/acquisition/claim" and self.command == "POST":
            self.answer(202, {"accepted": True})
            return 202
        self.answer(404, {"error": "not_found"})
        return 404

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def public(user):
    return {"id": user["id"], "email": user["email"], "name": user["name"]}


def main():
    port, state_dir = int(sys.argv[1]), sys.argv[2]
    api = API(port, state_dir)
    print("ready", flush=True)
    api.serve_forever()


if __name__ == "__main__":
    main()
