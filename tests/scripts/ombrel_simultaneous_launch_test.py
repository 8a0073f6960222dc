#!/usr/bin/env python3
"""Two launches of the application on one configuration folder in the same instant, round after
round: each round leaves exactly one copy running (it has passed its check for other copies and
serves its bridge) and the other launch ends, handed over to it. Every fifth round starts on a
fresh configuration folder, the others on the one the rounds before used. Every fourth round the
launch started first is held at the start of the program for a few seconds (traced, stopped
where the program has just been loaded), as a launch slow to load is, while the other goes on.

Usage: ombrel_simultaneous_launch_test.py OMBREL [ROUNDS]
"""

import ctypes
import os
import shutil
import signal
import sys
import tempfile
import time

ROUND_WAIT = 60  # seconds for a round to settle
HELD = 5  # seconds the held launch waits: past any moment the running copy gives a launch
PTRACE_TRACEME, PTRACE_DETACH = 0, 17
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def launch_pair(ombrel, env, logs, hold_first=False):
    """Forks two children that wait on one pipe and exec the application when it closes. With
    hold_first, the first is forked a few ticks of the clock before the second (it started
    first) and stops as its exec ends, traced; returns the pids and whether it is held."""
    r, w = os.pipe()
    pids = []
    held = False
    for log in logs:
        hold = hold_first and not pids
        if pids and hold_first:
            time.sleep(0.03)
        told_r, told_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(w)
                os.close(told_r)
                traced = hold and libc.ptrace(PTRACE_TRACEME, 0, None, None) == 0
                os.write(told_w, b"y" if traced else b"n")
                os.read(r, 1)  # returns when the parent closes its end: both go at once
                out = os.open(log + ".out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                err = os.open(log + ".err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
                os.dup2(out, 1)
                os.dup2(err, 2)
                os.execve(ombrel, [ombrel, "--headless"], env)
            finally:
                os._exit(127)
        os.close(told_w)
        traced = os.read(told_r, 1) == b"y"
        held = held or traced
        os.close(told_r)
        pids.append(pid)
    os.close(r)
    os.close(w)
    return pids, held


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def run_round(ombrel, home, n):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "OMBREL_"))}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_RUNTIME_DIR=home + "/run", DISPLAY="", WAYLAND_DISPLAY="")
    os.makedirs(home + "/run", mode=0o700, exist_ok=True)
    logs = [f"{home}/round{n}-{side}" for side in ("a", "b")]
    pids, held = launch_pair(ombrel, env, logs, hold_first=n % 4 == 0)
    release = time.monotonic() + HELD if held else None
    status = {}
    deadline = time.monotonic() + ROUND_WAIT
    try:
        while time.monotonic() < deadline:
            if release is not None and time.monotonic() >= release:
                libc.ptrace(PTRACE_DETACH, pids[0], None, None)
                release = None
            for pid in pids:
                if pid in status:
                    continue
                got, st = os.waitpid(pid, os.WNOHANG)
                if got == pid and os.WIFSTOPPED(st):
                    continue  # the held launch, stopped as its exec ended
                if got == pid:
                    status[pid] = st
            running = [i for i, p in enumerate(pids) if p not in status]
            if not running:
                break
            # The copy announces its address only once its check for other copies let it go on.
            if len(running) == 1 and "UI: " in read(logs[running[0]] + ".out"):
                break
            time.sleep(0.05)
        running = [i for i, p in enumerate(pids) if p not in status]
        if len(running) == 1:
            # Still running a moment later: nothing it found ends it after its address.
            time.sleep(0.5)
            got, st = os.waitpid(pids[running[0]], os.WNOHANG)
            if got:
                status[pids[running[0]]] = st
                running = []
        problem = None
        if len(running) != 1:
            problem = f"{len(running)} copies running"
        else:
            loser = 1 - running[0]
            st = status[pids[loser]]
            if not (os.WIFEXITED(st) and os.WEXITSTATUS(st) == 0 and "handed over" in read(logs[loser] + ".err")):
                problem = f"the other launch ended with status {st}"
        if problem:
            details = "".join(f"--- {side} stderr:\n{read(log + '.err')[-3000:]}\n"
                              for side, log in zip("ab", logs))
            return f"round {n}: {problem}\n{details}"
        return None
    finally:
        if release is not None:
            libc.ptrace(PTRACE_DETACH, pids[0], None, None)
        for pid in pids:
            if pid in status:
                continue
            os.kill(pid, signal.SIGTERM)
            for _ in range(200):
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    break
                time.sleep(0.05)
            else:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)


def main():
    ombrel = os.path.realpath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    work = tempfile.mkdtemp(prefix="ombrel-simultaneous-")
    failures = []
    try:
        home = None
        for n in range(1, rounds + 1):
            if n % 5 == 1:
                home = os.path.join(work, f"home{n}")
            problem = run_round(ombrel, home, n)
            if problem:
                failures.append(problem)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print(f"{rounds - len(failures)} of {rounds} rounds left exactly one copy running")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
