#!/usr/bin/env python3
"""The user quits a copy of the application while its start-up still runs (the bridge's
`App.Quit`, and with a display the window's own close button, `App.CloseWindow`; the call waits
for the start-up) and launches it again at once: the new launch runs in its place, never handed
to the copy that is quitting and lost with it.

The start-up is kept long by a product API that takes connections and never answers, as a slow
network does: the copy announces its address, then waits for its catalogue.

Usage: ombrel_quit_during_startup_test.py OMBREL [ROUNDS]
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ombrel_quit_then_launch_test import Copy, send_quit, settle, wait_up  # noqa: E402

SETTLE_WAIT = 60  # seconds for the quitting copy to end and the new one to come up


def silent_api():
    """An address that takes connections and never answers; the connections stay open."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    held = []

    def accept():
        while True:
            held.append(srv.accept())

    threading.Thread(target=accept, daemon=True).start()
    return f"http://127.0.0.1:{srv.getsockname()[1]}"


class WindowedCopy(Copy):
    """A copy with its window on the test display."""

    def __init__(self, ombrel, home, n):
        self.log = f"{home}/launch{n}"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "OMBREL_"))}
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_RUNTIME_DIR=home + "/run", WAYLAND_DISPLAY="")
        with open(self.log + ".out", "w") as out, open(self.log + ".err", "w") as err:
            self.proc = subprocess.Popen([ombrel], env=env, stdout=out, stderr=err)


def run_round(ombrel, n, method):
    home = tempfile.mkdtemp(prefix="ombrel-quit-startup-")
    os.makedirs(home + "/run", mode=0o700)
    kind = WindowedCopy if method == "CloseWindow" else Copy
    old = new = None
    try:
        old = kind(ombrel, home, 0)
        if not wait_up(old, SETTLE_WAIT):
            return f"round {n}: the first copy did not come up:\n{old.read('err')[-2000:]}"
        if "startup ready" in old.read("err"):
            return f"round {n}: the start-up ended before the quit; nothing was tried"
        send_quit(old, method=method)
        time.sleep(0.2)  # the quit has reached the copy, which holds it until its start-up ends
        new = kind(ombrel, home, 1)
        problem = settle(old, new, SETTLE_WAIT)
        if problem:
            return f"round {n} (App.{method}): {problem}"
        return None
    finally:
        for c in (old, new):
            if c:
                c.end()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ombrel = os.path.realpath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    os.environ["API_BASE_URL"] = silent_api()
    methods = ["Quit"] + (["CloseWindow"] if os.environ.get("DISPLAY") else [])
    failures = [p for p in (run_round(ombrel, n, m) for m in methods for n in range(1, rounds + 1)) if p]
    for f in failures:
        print(f)
    total = rounds * len(methods)
    print(f"{total - len(failures)} of {total} rounds left the new launch running ({', '.join(methods)})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
