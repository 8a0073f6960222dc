#!/usr/bin/env python3
"""How long a signed-in account that shares waits for its next check after a start with the product
API down: the API comes back 2 s after the start, and the time until analytics is on again is
printed (the gate's own loop alone makes the checks; a check falls due 30 s after the failed one).

Usage: recheck.py BUILD_DIR
"""
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "scripts"))
import analytics_restarts as ar  # noqa: E402

api = ar.FakeAPI()
threading.Thread(target=api.serve_forever, daemon=True).start()
home = tempfile.mkdtemp(prefix="ombrel-recheck-")
program = os.path.join(os.path.abspath(sys.argv[1]), "bin", "analytics-restarts-run")
run = ar.Start(program, home, api.url(), "user-1", 0)
assert run.wait(lambda s: s.get("analytics") and s.get("queue") == 0), run.now()
run.end("quit")
api.down = True
os.environ["ANALYTICS_RESTARTS_QUIET"] = "1"
started = time.monotonic()
run = ar.Start(program, home, api.url(), "user-1", 20)
time.sleep(2)
api.down = False
on = run.wait(lambda s: s.get("analytics"), timeout=75)
print(f"API down at the start, up 2 s later; analytics on again: {on}, "
      f"{time.monotonic() - started:.1f} s after the start, installation ID {run.now().get('id')}")
run.end("quit")
