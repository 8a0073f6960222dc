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
