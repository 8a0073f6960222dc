"""The file dialogs of the windowed program, driven as a player drives them.

`ombrel` (not headless) runs on the test display with a private home. Through its bridge the
test asks for what the Models and Games pages ask for: importing a Piper voice (two open
dialogs: the voice, then its settings file), exporting a game pack (the save dialog) and
importing it back (the open dialog). Each dialog is the window shell's GTK file chooser; the
test waits for it by its title and answers it with XTest keys (xdotool): Ctrl+L, the path,
Enter. Then the imported voice is listed as the player's own and removed again, the pack file
holds the game, and importing it makes a local game of it.

  ombrel_window_file_dialogs_test.py BUILD_DIR   (under scripts/with-test-devices)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Writes a model with Piper's inputs and output (the system Python has the onnx package).
PIPER_MODEL = """
import sys
from onnx import TensorProto, helper, save
out = helper.make_tensor("w", TensorProto.FLOAT, [1, 1, 1], [0.0])
graph = helper.make_graph(
    [helper.make_node("Constant", [], ["output"], value=out)], "piper-interface",
    [helper.make_tensor_value_info("input", TensorProto.INT64, [1, "T"]),
     helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
     helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])],
    [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "S"])])
save(helper.make_model(graph), sys.argv[1])
"""


sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "app-road"))
import app_road  # noqa: E402


class Bridge(app_road.Bridge):
    """The UI's calls, a failure given back as its text: (value, None) or (None, error)."""

    def call(self, obj, method, *args, timeout=60):
        try:
            return super().call(obj, method, *args, timeout=timeout), None
        except app_road.RoadError as e:
            return None, str(e)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def answer_dialog(title, path, save=False):
    """Waits for the file chooser titled title and gives it path, as typed by a player."""
    deadline = time.monotonic() + 30
    window = ""
    while not window and time.monotonic() < deadline:
        try:
            window = xdotool("search", "--onlyvisible", "--name", "^" + title + "$").split()[0]
        except (subprocess.CalledProcessError, IndexError):
            time.sleep(0.2)
    if not window:
        raise AssertionError("no file dialog titled %r appeared" % title)
    time.sleep(0.5)  # the chooser maps its entry after the window
    xdotool("windowfocus", "--sync", window)
    if save:
        # The name field has the focus and holds the suggested name: a full path replaces it.
        xdotool("key", "--window", window, "ctrl+a")
    else:
        xdotool("key", "--window", window, "ctrl+l")
    time.sleep(0.3)
    xdotool("type", "--delay", "20", path)
    time.sleep(0.3)
    xdotool("key", "Return")


def call_answering(bridge, obj, method, dialogs, *args):
    """Makes a bridge call that opens dialogs, answering each in turn; gives (result, error)."""
    out = {}

    def run():
        out["value"] = bridge.call(obj, method, *args, timeout=120)

    t = threading.Thread(target=run)
    t.start()
    for title, path, save in dialogs:
        answer_dialog(title, path, save)
    t.join(120)
    if t.is_alive():
        raise AssertionError("%s.%s did not return after its dialogs" % (obj, method))
    return out["value"]


def main():
    build = sys.argv[1]
    if not os.environ.get("OMBREL_TEST_X11") or not shutil.which("xdotool"):
        print("skipped: needs the test display (scripts/with-test-devices) and xdotool")
        return 77
    failures = []

    def check(cond, text):
        print(("ok: " if cond else "FAILED: ") + text)
        if not cond:
            failures.append(text)

    with tempfile.TemporaryDirectory() as home:
        for d in ("config", "data", "run", "files"):
            os.makedirs(os.path.join(home, d), mode=0o700)
        files = os.path.join(home, "files")
        # A Piper voice as a player downloads one: a model with Piper's interface and its
        # settings file (the import checks the interface; nothing here synthesises speech).
        model = os.path.join(files, "en_GB-test-low.onnx")
        config = model + ".json"
        subprocess.run(["/usr/bin/python3", "-c", PIPER_MODEL, model], check=True, capture_output=True)
        with open(config, "w") as f:
            json.dump({"audio": {"sample_rate": 22050}, "language": {"code": "en_GB"}, "dataset": "test"}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
                   GTK_A11Y="none", NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        env.pop("WAYLAND_DISPLAY", None)
        log_path = os.path.join(home, "ombrel.log")
        log = open(log_path, "w")
        app = subprocess.Popen([os.path.join(build, "bin", "ombrel")], env=env, stdout=subprocess.PIPE,
                               stderr=log, stdin=subprocess.DEVNULL, text=True)
        try:
            url = ""
            for line in app.stdout:
                if line.startswith("UI: "):
                    url = line[4:].strip()
                    break
            if not url:
                raise AssertionError("the application printed no UI line")
            threading.Thread(target=app.stdout.read, daemon=True).start()  # keeps the pipe from filling
            bridge = Bridge(url)
            windowed, err = bridge.call("GameDefinitionService", "PackFileDialogs")
            check(windowed is True, "the windowed program has the shell's file dialogs (%r %r)" % (windowed, err))

            voices, err = call_answering(bridge, "VoiceEngineService", "ImportPiperVoice",
                                         [("Choose Voice File", model, False),
                                          ("Choose Matching Settings File", config, False)])
            print("imported:", json.dumps(voices)[:400], err)
            check(err is None and voices, "the voice chosen in the two dialogs is imported")
            listed, _ = bridge.call("VoiceEngineService", "GetVoices")
            mine = [v for v in listed or [] if v.get("userImported")]
            check(len(mine) == 1, "the voices list the imported voice as the player's own")
            if mine:
                _, err = bridge.call("VoiceEngineService", "RemoveImportedPiperVoice", mine[0]["id"])
                check(err is None, "the imported voice is removed (%s)" % err)
                listed, _ = bridge.call("VoiceEngineService", "GetVoices")
                check(not [v for v in listed or [] if v.get("userImported")], "and is listed no more")

            made, err = bridge.call("GameDefinitionService", "CreateGame", "Canal Boats")
            check(err is None, "a local game to export (%s)" % err)
            game = (made or {}).get("gameId", "")
            pack_path = os.path.join(files, "canal.json")
            written, err = call_answering(bridge, "GameDefinitionService", "ExportPackToFile",
                                          [("Export Game Pack", pack_path, True)], game)
            print("exported:", written, err)
            check(err is None and os.path.isfile(pack_path), "the save dialog's file holds the pack")
            if os.path.isfile(pack_path):
                with open(pack_path) as f:
                    check("Canal Boats" in f.read(), "the pack names the game")
            imported, err = call_answering(bridge, "GameDefinitionService", "ImportPackFromFile",
                                           [("Import Game Pack", pack_path, False)])
            print("imported pack:", json.dumps(imported)[:300], err)
            check(err is None and imported and imported.get("gameId", "").startswith("local-") and
                  imported.get("gameId") != game, "the chosen pack file is imported as another local game")
        except Exception as e:  # noqa: BLE001 - reported as the test's failure
            failures.append(str(e))
            print("FAILED:", e)
        finally:
            app.terminate()
            try:
                app.wait(15)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
            if failures or os.environ.get("SHOW_LOG"):
                with open(log_path) as f:
                    print(f.read()[-6000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
