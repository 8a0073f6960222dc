#!/usr/bin/env python3
"""The loopback product API of the restart soak, with a community registry beside it, as the
application reaches both through one base URL.

Every package ID is listed, with one published release of one pack. A package whose ID begins
with "notes<N>-" carries N bytes of release notes. The content answer gives a download receipt;
download completions are answered 503 while STATE_DIR/refuse-completions exists, so that they
stay queued in the application's outbox.

Usage: community_registry_api.py PORT STATE_DIR    (prints "ready" once it listens)
"""

import hashlib
import importlib.util
import json
import os
import re
import sys
import uuid

_spec = importlib.util.spec_from_file_location("fake_api", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "analytics-restarts", "fake_api.py"))
fake_api = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fake_api)

PACK = json.dumps({
    "schemaVersion": 1, "name": "Hauler pack", "targetGame": "Hauler", "gameVersion": "1.0",
    "description": "Hauling commands", "playerActivity": "hauling", "terminology": [], "suggestedWakeWord": "",
    "defaultConfirmActions": [],
    "definition": {"schema_version": 1, "actions": [
        {"id": "dock", "description": "Request docking", "category": "Flight", "default_key": {"key": "D"}}]},
}).encode()


def release(package):
    m = re.match(r"notes(\d+)-", package)
    return {"id": "rel-1", "packageId": package, "publisherName": "Crew", "version": "1.0.0",
            "digest": hashlib.sha256(PACK).hexdigest(), "size": len(PACK), "minClientVersion": "0.0.1",
            "status": "published", "releaseNotes": "n" * int(m.group(1)) if m else ""}


class Handler(fake_api.Handler):
    def route(self, path, body):
        m = re.fullmatch(r"/v1/community/game-packs/([^/]+)(/releases/rel-1/content)?", path)
        if m and self.command == "GET":
            if m.group(2):
                self.raw = PACK
                self.answer(200, None, [("X-Community-Download-Receipt", str(uuid.uuid4()))])
                return 200
            r = release(m.group(1))
            self.answer(200, {"id": m.group(1), "name": "Hauler pack", "targetGame": "Hauler",
                              "publisherName": "Crew", "description": "Hauling commands", "downloadCount": 0,
                              "ratingAverage": None, "ratingCount": 0, "latestRelease": r, "releases": [r]})
            return 200
        if path == "/v1/community/game-packs/download-completions" and self.command == "POST":
            if os.path.exists(os.path.join(os.path.dirname(self.server.state_path), "refuse-completions")):
                self.answer(503, {"error": "unavailable"})
                return 503
            self.answer(200, {})
            return 200
        if path == "/v1/community/game-packs/check" and self.command == "POST":
            self.answer(200, {"updates": [{"packageId": i.get("packageId"), "status": "current"}
                                          for i in body.get("installations") or []]})
            return 200
        return super().route(path, body)

    def send(self, status, doc, headers):
        raw = getattr(self, "raw", None)
        self.raw = None
        if raw is None:
            return super().send(status, doc, headers)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(raw)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(raw)


def main():
    port, state_dir = int(sys.argv[1]), sys.argv[2]
    fake_api.Handler = Handler  # the server class builds its handler by this name
    api = fake_api.API(port, state_dir)
    print("ready", flush=True)
    api.serve_forever()


if __name__ == "__main__":
    main()
