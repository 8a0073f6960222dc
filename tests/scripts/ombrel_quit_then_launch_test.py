#!/usr/bin/env python3
"""A copy of the application is told to quit (the bridge's `App.Quit`, as the window and the
tray's menu do, or SIGTERM) and the user launches it again a moment later, at delays from 0 to
300 ms after the copy took the quit: every round ends with exactly one copy running, the new launch (it has
passed its check for other copies and serves its bridge), and the quitting copy gone. A launch
handed to the copy that is quitting is lost with it: then no copy runs.

On an idle machine a copy ends within a few milliseconds of its quit, so in half of the rounds
the quitting copy is slow to end, as on a loaded machine: it is stopped (SIGSTOP) until a second
after the new launch, then goes on. It is stopped once `App.Quit` has answered (its quit has
begun), or as soon as its lock on the configuration folder is free (a probe takes and drops it):
a copy that lets the lock go before its process has ended leaves a new launch to take what is
left of it for another copy, and to yield to it.

Each round's new copy is the next round's quitting one, all on one configuration folder.

Usage: ombrel_quit_then_launch_test.py OMBREL [PASSES]
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

DELAYS_MS = [0, 10, 25, 50, 75, 100, 125, 150, 200, 300]
QUITS = ["App.Quit", "App.Quit, slow to end", "App.Quit, slow once its lock is free", "SIGTERM"]
START_WAIT = 60  # seconds for a copy to come up
SETTLE_WAIT = 60  # seconds for the quitting copy to end and the new one to come up
HELD = 1.0  # seconds a copy slow to end stays stopped after the new launch
# Past the moment a new launch's check for other copies gives one started a moment before it.
HELD_PAST_CHECK = 3.0


class Copy:
    def __init__(self, ombrel, home, n):
        self.log = f"{home}/launch{n}"
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "OMBREL_"))}
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_RUNTIME_DIR=home + "/run", DISPLAY="", WAYLAND_DISPLAY="")
        with open(self.log + ".out", "w") as out, open(self.log + ".err", "w") as err:
            self.proc = subprocess.Popen([ombrel, "--headless"], env=env, stdout=out, stderr=err)

    def read(self, what):
        try:
            with open(f"{self.log}.{what}", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def url(self):
        return next((l[4:].strip() for l in self.read("out").splitlines() if l.startswith("UI: ")), "")

    def alive(self):
        return self.proc.poll() is None

    def end(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()


def wait_up(copy, wait):
    """True once the copy announced its address (past its check for other copies)."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        if copy.url():
            return True
        if not copy.alive():
            return False
        time.sleep(0.02)
    return False


def send_quit(copy, wait_for_answer=False, method="Quit"):
    """Sends App.Quit (or another of App's methods); its answer may not outrun the end, so only
    wait_for_answer waits for it (at most a few seconds)."""
    origin, token = copy.url().split("/#token=")
    req = urllib.request.Request(origin + "/call",
                                 data=json.dumps({"object": "App", "method": method, "args": []}).encode(),
                                 headers={"Origin": origin, "X-Ombrel-Token": token,
                                          "Content-Type": "application/json"})

    def run():
        try:
            urllib.request.urlopen(req, timeout=10).read()
        except Exception:
            pass

    sender = threading.Thread(target=run, daemon=True)
    sender.start()
    if wait_for_answer:
        sender.join(10)


def wait_lock_free(home, copy):
    """Returns as soon as the configuration folder's lock is free (or the copy has ended)."""
    fd = os.open(home + "/config/ombrel/com.ombrel.app.lock", os.O_RDONLY)
    try:
        deadline = time.monotonic() + 10
        while copy.alive() and time.monotonic() < deadline:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue  # no sleep: the rest of an ending takes a few milliseconds
            fcntl.flock(fd, fcntl.LOCK_UN)
            return
    finally:
        os.close(fd)


def wait_quit_taken(home, copy):
    """Returns once the copy has taken its quit (its lock file no longer names its socket but
    says it is ending) or has ended: a launch from then on comes after the quit, as the user's
    does. A launch racing the quit's own request may be handed over before the quit arrives."""
    path = home + "/config/ombrel/com.ombrel.app.lock"
    deadline = time.monotonic() + 10
    while copy.alive() and time.monotonic() < deadline:
        with open(path, "rb") as f:
            if f.read() == b"ending":
                return
        time.sleep(0.001)


def wait_ready(copy, wait):
    """True once the copy's start-up has ended: a quit from then on is the user's."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline and copy.alive():
        if "startup ready" in copy.read("err"):
            return True
        time.sleep(0.02)
    return False


def run_round(ombrel, home, n, old, how, delay_ms):
    """Quits old, launches anew delay_ms later; returns the new copy and a problem or None."""
    if not wait_ready(old, START_WAIT):
        return old, f"round {n}: the copy to quit never got ready:\n{old.read('err')[-2000:]}"
    held = how.startswith("App.Quit, slow")
    if how == "SIGTERM":
        old.proc.send_signal(signal.SIGTERM)
    else:
        send_quit(old, wait_for_answer=how == "App.Quit, slow to end")
    if not held:
        wait_quit_taken(home, old)
    if how == "App.Quit, slow once its lock is free":
        wait_lock_free(home, old)
    if held:
        old.proc.send_signal(signal.SIGSTOP)
    time.sleep(delay_ms / 1000)
    new = Copy(ombrel, home, n)
    if held:
        time.sleep(HELD_PAST_CHECK if how == "App.Quit, slow once its lock is free" else HELD)
        old.proc.send_signal(signal.SIGCONT)
    problem = settle(old, new, SETTLE_WAIT)
    if problem:
        problem = f"round {n} ({how}, launched {delay_ms} ms after): {problem}"
    return new, problem


def settle(old, new, wait):
    """Waits for the quitting copy to end and the new launch to come up; what went wrong, with
    both copies' last words, or None."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline and (old.alive() or (new.alive() and not new.url())):
        time.sleep(0.02)
    if new.alive() and new.url():
        time.sleep(0.5)  # still running a moment later: nothing it found ends it
    if old.alive():
        problem = "the quitting copy still runs"
    elif not new.alive():
        problem = f"no copy runs: the new launch ended with {new.proc.returncode}"
    elif not new.url():
        problem = "the new launch never came up"
    else:
        return None
    return (f"{problem}\n--- quitting copy's stderr:\n{old.read('err')[-2000:]}\n"
            f"--- new launch's stderr:\n{new.read('err')[-2000:]}")


def main():
    ombrel = os.path.realpath(sys.argv[1])
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    home = tempfile.mkdtemp(prefix="ombrel-quit-launch-")
    os.makedirs(home + "/run", mode=0o700)
    failures = []
    rounds = 0
    current = Copy(ombrel, home, 0)
    try:
        if not wait_up(current, START_WAIT):
            print("the first copy did not come up:\n" + current.read("err")[-3000:])
            return 1
        n = 0
        for _ in range(passes):
            for how in QUITS:
                for delay in DELAYS_MS:
                    n += 1
                    rounds += 1
                    new, problem = run_round(ombrel, home, n, current, how, delay)
                    current.end()
                    current = new
                    if problem:
                        failures.append(problem)
                        current.end()
                        current = Copy(ombrel, home, f"{n}-again")
                        if not wait_up(current, START_WAIT):
                            print("\n".join(failures))
                            print("a copy did not come up after a failed round")
                            return 1
    finally:
        current.end()
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print(f)
    print(f"{rounds - len(failures)} of {rounds} rounds left exactly one copy running")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
