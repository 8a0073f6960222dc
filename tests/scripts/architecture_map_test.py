#!/usr/bin/env python3
"""The map in docs/ARCHITECTURE.md names every folder with code, and only folders that exist.

A folder counts when it holds source files directly: every such folder under src/, each folder
of tools/ and bench/, and each top-level folder of tests/ that does not mirror a package of src/.
A map row names its folders in backticks in its first column ("`src/engine/vad/`"). Every path
from the source root named anywhere in backticks ("`tools/x-key/main.cpp`", or a word of a
command such as "`python3 tools/app-road/run.py`") must exist too; build outputs ("build/...")
and patterns ("fuzz/<name>.cpp") are left out.
Usage: architecture_map_test.py SOURCE-ROOT
"""
import pathlib
import re
import sys

CODE = {".h", ".hpp", ".c", ".cpp", ".py", ".mjs", ".ts", ".tsx", ".sh", ".cmake"}
ROW = re.compile(r"^\|\s*(.+?)\s*\|", re.M)
NAME = re.compile(r"`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)*/)`")
QUOTED = re.compile(r"`([^`\n]+)`")


def has_code(folder: pathlib.Path) -> bool:
    return any(p.is_file() and p.suffix in CODE for p in folder.iterdir())


def folders_with_code(root: pathlib.Path) -> set:
    found = set()
    for d in [root / "src", *(root / "src").rglob("*")]:
        if d.is_dir() and has_code(d):
            found.add(d.relative_to(root).as_posix() + "/")
    for top in ("tools", "bench"):
        for d in (root / top).iterdir():
            if d.is_dir() and any(p.is_file() for p in d.rglob("*")):
                found.add(d.relative_to(root).as_posix() + "/")
    for d in (root / "tests").iterdir():
        if d.is_dir() and not (root / "src" / d.name).is_dir():
            found.add(d.relative_to(root).as_posix() + "/")
    return found


def named_in_map(text: str) -> set:
    names = set()
    for first_cell in ROW.findall(text):
        names.update(NAME.findall(first_cell))
    return names


def named_paths(text: str, root: pathlib.Path) -> set:
    tops = {d.name for d in root.iterdir() if d.is_dir() and d.name != "build" and not d.name.startswith(".")}
    paths = set()
    for quoted in QUOTED.findall(text):
        for word in quoted.split():
            word = word.rstrip("),;:")
            if "/" in word and word.split("/", 1)[0] in tops and not re.search(r"[<>*{}]", word):
                paths.add(word)
    return paths


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    doc = root / "docs" / "ARCHITECTURE.md"
    if not doc.is_file() or not (root / "src" / "base").is_dir():
        print(f"FAIL: no map or no sources under {root}", file=sys.stderr)
        return 1
    text = doc.read_text(encoding="utf-8")
    named = named_in_map(text)
    missing = sorted(folders_with_code(root) - named)
    stale = sorted(n for n in named if not (root / n).is_dir())
    paths = named_paths(text, root)
    gone = sorted(p for p in paths if not (root / p).exists())
    for n in missing:
        print(f"FAIL: {n} holds code but the map does not name it")
    for n in stale:
        print(f"FAIL: the map names {n}, which does not exist")
    for p in gone:
        print(f"FAIL: the map names the path {p}, which does not exist")
    if missing or stale or gone:
        return 1
    print(f"map names all {len(named)} folders; the {len(paths)} paths it names exist")
    return 0


if __name__ == "__main__":
    sys.exit(main())
