#!/usr/bin/env python3
"""Automatic profile switching in the running application: `ombrel` as a process with a private
home, two profiles linked through the bridge to two games' executables (one a Wine ".exe"
name, one a native program), and test windows on the test display whose processes stand for
the games. Raising a game's window switches to its profile on the next poll and the engine then
acts on a spoken command of that profile; a window of no known game leaves the profile alone;
the game's process ending switches the profile off; a profile chosen by hand in another window
holds when the game is raised again; a profile switched off by hand stays off while its game
stays in front. A game the user imported, started without a profile, is
announced to the UI; the profile made for it comes on when the game starts again.

Usage: ombrel_auto_switch_test.py BUILD_DIR   (under scripts/with-test-devices; skipped without)
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "app-road"))
import app_road  # noqa: E402

SKIP = 77
SWITCH = "ombrel:profile-auto-switch"
WINE_NAME = "C:\\Games\\Star Trader\\StarTrader.exe"
# A phrase the test recogniser knows, bound differently in the second profile.
# A game the user imported as a pack, known on this machine by its executable only.
HAULER_PACK = {"schemaVersion": 1, "name": "Cargo Hauler", "targetGame": "", "gameVersion": "",
               "description": "Haul cargo", "playerActivity": "", "terminology": [],
               "suggestedWakeWord": "", "defaultConfirmActions": [],
               "definition": {"schema_version": 1, "game": "cargo-hauler", "actions": [
                   {"id": "dock", "description": "Dock", "category": "Flight",
                    "default_key": {"key": "D"}}]}}
VOID_MAP = {"id": "void-map", "phrase": "open the map", "action": "n", "actionType": "keyboard",
            "inputKind": "literal", "ttsResponse": "Void map open", "enabled": True}


class GameWindow:
    """A test window whose process is named like a game's executable, started in the
    application's session (its environment), where the application looks for games."""

    def __init__(self, program, argv0, title, env):
        self.proc = subprocess.Popen([argv0, "--title", title], executable=program, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise app_road.RoadError(f"the test window {title!r} did not open")

    def raise_(self):
        self.proc.stdin.write("raise\n")
        self.proc.stdin.flush()
        self.proc.stdout.readline()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(5)


def link_key(call, key, executable):
    state = call("GameAssociationService", "GetAssociations", key)
    state["executables"] = [{"id": "road-" + executable, "name": executable, "path": "",
                             "matchType": "process_name", "source": "configured", "enabled": True}]
    call("GameAssociationService", "SaveAssociations", state)


def link(call, profile, executable):
    link_key(call, profile.get("gameAssociationId") or "custom:" + profile["id"], executable)


def main():
    if not os.environ.get("OMBREL_TEST_X11") or not os.environ.get("OMBREL_TEST_PULSE"):
        print("needs the test display and sound server (scripts/with-test-devices)")
        return SKIP
    build = os.path.abspath(sys.argv[1])
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    road = app_road.Road(build)
    windows = []
    try:
        road.start()
        road.configure()
        call = road.bridge.call
        trader = road.profile
        # The second game: its own profile with the same push-to-talk key and one command.
        void = call("ProfileService", "CreateProfile", "Void Runner", "Void Runner", "custom")
        void["manualCommands"] = [VOID_MAP]
        void["wakeWord"] = ""
        void["pttEnabled"] = True
        void["pttBinding"] = trader["pttBinding"]
        call("App", "UpdateProfile", void, ["manualCommands", "wakeWord", "pttEnabled", "pttBinding"])
        for p in (trader, void):
            call("ProfileService", "SetAutoSwitchMode", p["id"], "window_focus")
        link(call, trader, "StarTrader.exe")
        link(call, void, "voidrunner")
        call("App", "DeactivateProfile")

        program = os.path.join(build, "bin", "x-test-window")
        native = os.path.join(road.work, "voidrunner")
        shutil.copy(program, native)

        def active():
            return (call("VoiceEngineService", "GetState") or {}).get("activeProfileId", "")

        def switched(pid, trigger, at, timeout=10):
            return road.events.wait(SWITCH, lambda p: (p or {}).get("profileId") == pid and
                                    p.get("trigger") == trigger, timeout=timeout, start=at)

        # The native game comes to the front: its profile runs and hears its own command.
        at = road.events.count()
        windows.append(GameWindow(native, native, "Void Runner", road.env))
        switched(void["id"], "window_focus", at)
        check(active() == void["id"], f"engine runs {active()!r}, not the native game's profile")
        spoken = road.say(["open the map"])
        logged = [e for e in spoken["logged"] if isinstance(e, dict)]
        check(logged and logged[0].get("profileId") == void["id"] and
              logged[0].get("responseText") == "Void map open",
              f"the native game's command: {logged}")

        # The Wine game comes to the front.
        at = road.events.count()
        # As Wine runs a game: its loader, named by the Windows executable.
        loader = os.path.join(road.work, "wine64-preloader")
        shutil.copy(program, loader)
        trader_window = GameWindow(loader, WINE_NAME, "Star Trader", road.env)
        windows.append(trader_window)
        switched(trader["id"], "window_focus", at)
        check(active() == trader["id"], f"engine runs {active()!r}, not the Wine game's profile")

        # A window of no known game keeps the profile (the default is to keep the current one).
        windows.append(GameWindow(program, "x-test-window", "Text editor", road.env))
        time.sleep(5)
        check(active() == trader["id"], "a window of no known game changed the profile")

        # In that other window (as in the program's own) the player chooses the native game's
        # profile, then raises the Wine game again: the choice holds while the Wine game is
        # played.
        call("App", "ActivateProfile", void["id"])
        at = road.events.count()
        trader_window.raise_()
        time.sleep(5)
        check(active() == void["id"],
              f"engine runs {active()!r}: the profile chosen by hand was switched back")
        check(not road.events.named(SWITCH, at), "a switch after the choice by hand")
        # Chosen again: the Wine game's own profile, its game seen running before it ends.
        call("App", "ActivateProfile", trader["id"])
        time.sleep(2.5)

        # The Wine game ends: its profile goes off.
        at = road.events.count()
        trader_window.close()
        switched("", "process_exit", at)
        check(active() == "", f"engine still runs {active()!r} after the game ended")

        # Back to the native game, then switched off by hand while it stays in front.
        at = road.events.count()
        windows[0].raise_()
        switched(void["id"], "window_focus", at)
        call("App", "DeactivateProfile")
        at = road.events.count()
        time.sleep(5)
        check(not road.events.named(SWITCH, at), "the hand-deactivated profile was switched back on")
        stored = [p for p in call("ProfileService", "GetProfiles") if p.get("active")]
        check(not stored, f"active after deactivation by hand: {[p['id'] for p in stored]}")

        # A known game without a profile starts: the UI is told, a profile made for it comes on
        # when the game starts again.
        hauler = call("GameDefinitionService", "ImportPack", json.dumps(HAULER_PACK))["gameId"]
        link_key(call, hauler, "cargohauler")
        exe = os.path.join(road.work, "cargohauler")
        shutil.copy(program, exe)
        at = road.events.count()
        game = GameWindow(exe, exe, "Cargo Hauler", road.env)
        windows.append(game)
        told = road.events.wait("ombrel:game-detected-no-profile",
                                lambda p: (p or {}).get("gameId") == hauler, timeout=10, start=at)
        check(told.get("gameName") == "Cargo Hauler" and told.get("appName") == "cargohauler",
              f"game without a profile: {told}")
        made = call("App", "CreateProfileForGame", hauler)
        check(made.get("gameId") == hauler and made.get("autoSwitchMode") == "process_start" and
              [l.get("name") for l in made.get("linkedExecutables") or []] == ["cargohauler"],
              f"profile for the detected game: {made}")
        check(call("App", "CreateProfileForGame", hauler)["id"] == made["id"], "a second profile was made")
        game.close()
        time.sleep(2.5)  # a poll without the game
        at = road.events.count()
        windows.append(GameWindow(exe, exe, "Cargo Hauler", road.env))
        road.events.wait(SWITCH, lambda p: (p or {}).get("profileId") == made["id"], timeout=10, start=at)
        check(active() == made["id"], f"engine runs {active()!r}, not the new game profile")
    except app_road.RoadError as e:
        failures.append(str(e))
    finally:
        for w in windows:
            w.close()
        output = road.app_output() if road.app else ""
        road.stop()
    return app_road.verdict(failures, output, "profiles followed the games in front")


if __name__ == "__main__":
    sys.exit(main())
