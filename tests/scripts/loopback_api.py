"""Fakes of the product API on loopback, for the scripts that drive the application: a server on
a free port of 127.0.0.1 and a request handler that answers JSON and logs nothing."""

import http.server
import json


class LoopbackServer(http.server.ThreadingHTTPServer):
    def __init__(self, handler):
        super().__init__(("127.0.0.1", 0), handler)

    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class JSONHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    # doc None: an empty body.
    def answer(self, status, doc=None):
        body = b"" if doc is None else json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


# The one account the signed-in scripts use, and its token.
ACCOUNT = "user-7"
USER = {"id": ACCOUNT, "email": "ada@example.com", "name": "Ada"}
TOKEN = "tok-1"


class SignInHandler(JSONHandler):
    """The product API's e-mail sign-in and session check, which sign USER in whatever the
    password. A subclass answers its own paths in get(path, query) and post(path, body), each
    returning whether it answered; every other path is 404."""

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/v1/auth/session":
            return self.answer(200, {"session": {"token": TOKEN, "expiresAt": "2099-01-01T00:00:00Z",
                                                 "userId": ACCOUNT, "id": "s"}, "user": USER})
        if not self.get(path, query):
            self.answer(404, {"error": "not_found"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = self.path.split("?")[0]
        if path == "/v1/auth/login":
            return self.answer(200, {"token": TOKEN, "user": USER})
        if not self.post(path, body):
            self.answer(404, {"error": "not_found"})

    def get(self, path, query):
        return False

    def post(self, path, body):
        return False
