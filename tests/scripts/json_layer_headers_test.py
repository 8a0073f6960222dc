#!/usr/bin/env python3
"""nlohmann's full JSON header stays inside the JSON layer, and text from outside is parsed by
its bounded reader.

Every header under src/ outside the JSON layer's folder may name nlohmann's type only through
its forward declaration: neither it nor any header it brings in, directly or through others,
includes <nlohmann/json.hpp>. Each offending header is printed with the chain that reaches it.

No source of src/ or tools/ outside the JSON layer and base/formats/ parses with nlohmann's
lenient parse(text, nullptr, false), the form for text that may not be JSON, that is text from
outside (a file, a reply, a message): that goes through base::ParseJson, ParseOrderedJson or
DecodeJson, which refuse nesting deep enough to run a walk of the tree out of stack. First a
planted tool source that does is shown to fail the check.
Usage: json_layer_headers_test.py SOURCE-ROOT
"""
import pathlib
import re
import sys
import tempfile

JSON_LAYER = "engine/json/"
# Where nlohmann's parser may be called directly: the bounded reader itself and the JSON layer.
PARSER_HOMES = ("src/base/formats/", "src/engine/json/")
# Source: why its lenient parse is bounded another way.
LENIENT_ALLOWED = {
    "src/platform/shell/bridge_policy.cpp": "checks the nesting first, then asks the syntax "
                                            "checker for the reason of a refused message",
}
PARSE_CALL = re.compile(r"\bparse\s*\(")
LENIENT_TAIL = re.compile(r",\s*nullptr\s*,\s*false\s*$")
PLANT = ("tools/plant/plant_command.cpp",
         "auto j = nlohmann::json::parse(*bytes,\n    nullptr, false);\n")


def call_arguments(text, start):
    """The text between the parenthesis at start and the one that closes it."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return text[start + 1:i]
    return text[start + 1:]


def lenient_parses(root):
    """(source:line, call) for each lenient parse in src/ and tools/ outside its homes."""
    found = []
    for top in ("src", "tools"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".inc") or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            if rel.startswith(PARSER_HOMES) or rel in LENIENT_ALLOWED:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in PARSE_CALL.finditer(text):
                args = call_arguments(text, m.end() - 1)
                if LENIENT_TAIL.search(args):
                    line = text.count("\n", 0, m.start()) + 1
                    found.append((f"{rel}:{line}", " ".join(args.split())))
    return found


def check_lenient(root):
    """The plant fails the check; then the tree is checked. True when both go as they must."""
    ok = True
    with tempfile.TemporaryDirectory(prefix="json-layer-") as tmp:
        plant = pathlib.Path(tmp) / PLANT[0]
        plant.parent.mkdir(parents=True)
        plant.write_text(PLANT[1])
        caught = lenient_parses(pathlib.Path(tmp))
        if not caught:
            print(f"FAIL: the planted lenient parse in {PLANT[0]} passes the check", file=sys.stderr)
            ok = False
        else:
            print(f"plant: {caught[0][0]}: parse({caught[0][1]}) is caught")
    for where, args in lenient_parses(root):
        print(f"FAIL: {where}: parse({args}) reads outside text without the nesting limit; "
              "use base::ParseJson, ParseOrderedJson or DecodeJson (base/formats/bounded_json.h)",
              file=sys.stderr)
        ok = False
    for rel in LENIENT_ALLOWED:
        if not (root / rel).is_file():
            print(f"FAIL: the allowed {rel} is gone; remove its entry", file=sys.stderr)
            ok = False
    return ok
FULL = "nlohmann/json.hpp"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main() -> int:
    lenient_ok = check_lenient(pathlib.Path(sys.argv[1]))
    src = pathlib.Path(sys.argv[1]) / "src"
    if not (src / "base").is_dir():
        print(f"FAIL: no sources under {src}", file=sys.stderr)
        return 1
    headers = {p.relative_to(src).as_posix(): p for p in src.rglob("*.h")}
    includes = {}
    for name, path in headers.items():
        found = []
        for kind, target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target == FULL or (kind == '"' and target in headers):
                found.append(target)
        includes[name] = found

    # The first chain from each header to the full header, or None.
    chains = {}

    def chain(name, seen):
        if name in chains:
            return chains[name]
        if name in seen:
            return None
        seen.add(name)
        result = None
        for target in includes.get(name, []):
            if target == FULL:
                result = [FULL]
                break
            sub = chain(target, seen)
            if sub:
                result = [target] + sub
                break
        chains[name] = result
        return result

    offenders = []
    for name in sorted(headers):
        if name.startswith(JSON_LAYER):
            continue
        found = chain(name, set())
        if found:
            offenders.append((name, found))
    for name, found in offenders:
        print(f"FAIL: {name} brings in {FULL}: " + " -> ".join([name] + found), file=sys.stderr)
    if offenders:
        print(f"{len(offenders)} header(s) outside {JSON_LAYER} bring in {FULL}; declare the type "
              f"with engine/json/json_fwd.h and include the full header in the .cpp", file=sys.stderr)
    if offenders or not lenient_ok:
        return 1
    print(f"json layer: ok ({len(headers)} headers; no lenient parse outside the bounded reader "
          "in src/ and tools/)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
