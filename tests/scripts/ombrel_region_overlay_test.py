"""The vision page's region choice in the windowed program, with its own window as the overlay.

`ombrel` (not headless) runs on the test display with a private home. Through its bridge the
test makes the vision page's calls: the live region overlay over a 300 x 200 rectangle
(PrepareLiveRegionOverlay, ShowRegionOverlay), where the program's own window must lie exactly
over the rectangle although the window keeps a 900 x 600 minimum size otherwise; then, over the
same rectangle, the page's select-a-region call (SelectDesktopRegion, as the watcher editor
sends it), answered as a player answers it: a press, a drag and a release, then Enter, through
XTest (xdotool). The rectangle comes back relative to the bounds; RestoreRegionOverlay gives the
window back its place, its size and its minimum size. The still overlay's picture of a rectangle
past the screen's edge (PrepareRegionOverlay) is the whole rectangle. What xwininfo saw is printed
at each step.

  ombrel_region_overlay_test.py BUILD_DIR   (under scripts/with-test-devices)
"""

import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "app-road"))
import app_road  # noqa: E402

REGION = {"x": 100, "y": 120, "width": 300, "height": 200}


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, timeout=30).stdout


def find_window(name, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            return run("xdotool", "search", "--onlyvisible", "--name", "^" + name + "$").split()[0]
        except (subprocess.CalledProcessError, IndexError):
            time.sleep(0.2)
    raise AssertionError("no window titled %r appeared" % name)


def look(window):
    """The window as xwininfo sees it: its rectangle, mapping, override-redirect and minimum."""
    info = run("xwininfo", "-id", window) + run("xwininfo", "-id", window, "-size")

    def field(label):
        m = re.search(r"^\s*" + re.escape(label) + r"\s*(.+)$", info, re.M)
        return m.group(1).strip() if m else ""

    minimum = re.search(r"Program supplied minimum size: (\d+) by (\d+)", info)
    return {"x": int(field("Absolute upper-left X:")), "y": int(field("Absolute upper-left Y:")),
            "width": int(field("Width:")), "height": int(field("Height:")),
            "viewable": field("Map State:") == "IsViewable",
            "overrideRedirect": field("Override Redirect State:") == "yes",
            "minimum": [int(minimum.group(1)), int(minimum.group(2))] if minimum else None}


def settled(window, want):
    """The window once it matches want and still does a moment later (the toolkit answers a
    move from outside with its own resize some frames later)."""
    deadline = time.monotonic() + 10
    seen = look(window)
    while any(seen.get(k) != v for k, v in want.items()) and time.monotonic() < deadline:
        time.sleep(0.1)
        seen = look(window)
    time.sleep(0.7)
    return look(window)


def main():
    build = sys.argv[1]
    if not os.environ.get("OMBREL_TEST_X11") or not shutil.which("xdotool") or not shutil.which("xwininfo"):
        print("skipped: needs the test display (scripts/with-test-devices), xdotool and xwininfo")
        return 77
    failures = []

    def check(cond, text):
        print(("ok: " if cond else "FAILED: ") + text)
        if not cond:
            failures.append(text)

    road = app_road.Road(build, window=True, recogniser=False,
                         env={"GTK_A11Y": "none", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
    try:
        road.start()
        bridge = road.bridge
        window = find_window("Ombrel")
        before = settled(window, {"viewable": True, "minimum": [900, 600]})
        print("window before:", before)
        check(before["minimum"] == [900, 600], "the window keeps its 900 x 600 minimum size")

        bridge.call("VisionDesktopService", "PrepareLiveRegionOverlay", "overlay-1", REGION)
        bridge.call("VisionDesktopService", "ShowRegionOverlay", "overlay-1")
        shown = settled(window, dict(REGION, viewable=True))
        print("window as the overlay:", shown)
        check([shown[k] for k in ("x", "y", "width", "height")] == [REGION[k] for k in REGION],
              "the window lies exactly over the 300 x 200 rectangle at (100, 120)")
        check(shown["viewable"] and shown["overrideRedirect"], "shown, out of the window manager's hands")

        # The watcher editor's request over the rectangle.
        answer = {}
        request = {"requestId": " vision-region-1 ", "captureBounds": REGION, "maxPixelCount": 0,
                   "selectionMode": "area", "confirmationMode": "button", "confirmationInstruction": ""}

        def select():
            try:
                answer["value"] = bridge.call("VisionDesktopService", "SelectDesktopRegion", request,
                                              timeout=60)
            except app_road.RoadError as e:
                answer["error"] = str(e)

        t = threading.Thread(target=select)
        t.start()
        selector = find_window("Desktop Region Selector")
        print("selector window:", look(selector))
        check(bridge.call("VisionDesktopService", "SupportsSeparateDesktopRegionOverlay") is True,
              "the separate selector is offered")
        time.sleep(0.3)  # its grabs follow the mapping
        run("xdotool", "mousemove", "140", "140")
        run("xdotool", "mousedown", "1")
        run("xdotool", "mousemove", "190", "170")
        run("xdotool", "mousemove", "240", "210")
        run("xdotool", "mouseup", "1")
        time.sleep(0.2)
        run("xdotool", "key", "Return")
        t.join(30)
        print("selection answered:", answer)
        check(not t.is_alive() and answer.get("value") == {
            "confirmed": True, "rect": {"x": 40, "y": 20, "width": 100, "height": 70}},
            "press (140,140), drag, release (240,210), Enter: (40,20) 100 x 70 within the bounds")

        bridge.call("VisionDesktopService", "RestoreRegionOverlay", "overlay-1")
        back = settled(window, {k: before[k] for k in ("x", "y", "width", "height", "minimum")})
        print("window restored:", back)

        # The still overlay's picture of a rectangle past the screen's top-left edge is the whole
        # rectangle, as the watcher region it shows.
        past = {"x": -200, "y": -100, "width": 600, "height": 400}
        url = bridge.call("VisionDesktopService", "PrepareRegionOverlay", "overlay-2", past)
        png = base64.b64decode(url.split(",", 1)[1]) if url.startswith("data:image/png;base64,") else b""
        size = struct.unpack(">II", png[16:24]) if png[:8] == b"\x89PNG\r\n\x1a\n" else None
        print("picture of the rectangle past the edge:", size)
        check(size == (600, 400), "the picture past the screen edge is the whole 600 x 400 rectangle")
        bridge.call("VisionDesktopService", "RestoreRegionOverlay", "overlay-2")
        back = settled(window, {k: before[k] for k in ("x", "y", "width", "height", "minimum")})
        check([back[k] for k in ("x", "y", "width", "height")] ==
              [before[k] for k in ("x", "y", "width", "height")], "the window is back at its place and size")
        check(back["viewable"] and not back["overrideRedirect"], "mapped again as an ordinary window")
        check(back["minimum"] == [900, 600], "its 900 x 600 minimum size holds again")
        try:
            bridge.call("VisionDesktopService", "ShowRegionOverlay", "overlay-1")
            check(False, "the restored session can no longer be shown")
        except app_road.RoadError as e:
            check("desktop region overlay session is no longer active" in str(e),
                  "the restored session can no longer be shown (%s)" % e)
    except Exception as e:  # noqa: BLE001 - reported as the test's failure
        failures.append(str(e))
        print("FAILED:", e)
    finally:
        output = road.app_output() if road.app else ""
        road.stop()
    if failures or os.environ.get("SHOW_LOG"):
        print(output[-6000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
