"""A lost X connection ends nothing: the headless program runs on the test display, and the test
breaks every connection it holds to the X server by shutting the socket down from outside (a
copy of each descriptor taken with pidfd_getfd, so the program's own socket is the one shut),
as a server that drops the client does. Xlib's own handling would end the program at the next
request on any of them. The bindings page's key capture then reads the keyboard on one of them:
the program must log the loss, go on answering its bridge and end the capture when it is
cancelled (each back-end opens a new connection for its next request; the back-ends' own test
shows that).

  ombrel_x_connection_test.py BUILD_DIR   (under scripts/with-test-devices)
"""

import ctypes
import os
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "app-road"))
import app_road  # noqa: E402

SYS_PIDFD_GETFD = 438
libc = ctypes.CDLL(None, use_errno=True)


def x_sockets(pid):
    """Copies of the process's descriptors that are connected to an X server's local socket."""
    pidfd = os.pidfd_open(pid)
    out = []
    try:
        for name in os.listdir("/proc/%d/fd" % pid):
            try:
                if not os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                    continue
            except OSError:
                continue
            fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(name), 0)
            if fd < 0:
                raise PermissionError(os.strerror(ctypes.get_errno()))
            s = socket.socket(fileno=fd)
            try:
                peer = s.getpeername() if s.family == socket.AF_UNIX else ""
            except OSError:
                peer = ""
            if isinstance(peer, bytes):
                peer = peer.lstrip(b"\0").decode(errors="replace")
            if peer.startswith("/tmp/.X11-unix/X"):
                out.append(s)
            else:
                s.detach()
                os.close(fd)
    finally:
        os.close(pidfd)
    return out


def main():
    build = sys.argv[1]
    if not os.environ.get("OMBREL_TEST_X11"):
        print("skipped: needs the test display (scripts/with-test-devices)")
        return 77
    failures = []

    def check(cond, text):
        print(("ok: " if cond else "FAILED: ") + text)
        if not cond:
            failures.append(text)

    road = app_road.Road(build, recogniser=False)
    output = ""
    try:
        road.start()
        bridge = road.bridge
        time.sleep(2)  # the engine's start-up opens its connections
        before = bridge.call("VisionDesktopService", "GetVisionState")
        try:
            conns = x_sockets(road.app.pid)
        except PermissionError as e:
            print("skipped: cannot take the program's descriptors (%s)" % e)
            return 77
        print("X connections of the program:", len(conns))
        check(len(conns) >= 2, "the program holds its X connections (%d)" % len(conns))
        for s in conns:
            s.shutdown(socket.SHUT_RDWR)
            s.close()
        # The bindings page's key capture reads the keyboard state on one of the connections.
        captured = {}

        def capture():
            try:
                captured["value"] = bridge.call("InputCaptureService", "CaptureNextKey", timeout=60)
            except app_road.RoadError as e:
                captured["error"] = str(e)
            except OSError as e:
                captured["lost"] = str(e)

        t = threading.Thread(target=capture)
        t.start()
        # Until the program's own requests have met the break, and 3 s more.
        answered, met = 0, None
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and (met is None or time.monotonic() < met + 3):
            if road.app.poll() is not None:
                break
            bridge.call("VisionDesktopService", "GetVisionState")
            bridge.call("SettingsService", "GetSettings")
            answered += 1
            if met is None and "[X11] connection lost" in road.app_output():
                met = time.monotonic()
            time.sleep(0.25)
        check(road.app.poll() is None, "the program still runs after its X connections broke")
        bridge.call("InputCaptureService", "CancelCapture")
        t.join(20)
        print("key capture:", captured)
        check(not t.is_alive() and "lost" not in captured, "the key capture ended when cancelled, with an answer")
        check(answered >= 10, "its bridge answered throughout (%d rounds)" % answered)
        check(bridge.call("VisionDesktopService", "GetVisionState") == before, "the vision state reads as before")
        output = road.app_output()
        lost = output.count("[X11] connection lost")
        print("losses logged:", lost)
        check(lost >= 1, "the losses its requests met are logged, each as one of that connection")
    except Exception as e:  # noqa: BLE001 - reported as the test's failure
        failures.append(str(e))
        print("FAILED:", e)
    finally:
        if road.app:
            output = road.app_output()
            print("exit status:", road.app.poll())
        road.stop()
    if failures or os.environ.get("SHOW_LOG"):
        print(output[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
