#!/usr/bin/env python3
"""nlohmann's full JSON header stays inside the JSON layer, and text from outside is parsed by
its bounded reader.

Every header under src/ outside the JSON layer's folder may name nlohmann's type only through
its forward declaration: neither it nor any header it brings in, directly or through others,
includes <nlohmann/json.hpp>. Each offending header is printed with the chain that reaches it.

No source of src/ or tools/ outside the JSON layer and base/formats/ parses with nlohmann's
lenient parse (allow_exceptions false, whatever callback, comments flag or comment in between),
the form for text that may not be JSON, that is text from outside (a file, a reply, a message),
nor decodes one of its binary formats (CBOR, MessagePack, BSON, UBJSON, BJData), nor reads a
stream with it (parse of a stream, operator>>): that goes through base::ParseJson,
ParseOrderedJson or DecodeJson, which refuse nesting deep enough to run a walk of the tree out of
stack. First planted tool sources, one for each form, are shown to fail the check.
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
    "src/app/profiles/profile_json.cpp": "checks the nesting first; its callback streams the "
                                         "commands out of the tree as they are read",
}
PARSE_CALL = re.compile(r"\bparse\s*\(")
# The lenient form: a callback (nullptr or any), then allow_exceptions false, then at most the
# comments flag.
LENIENT_TAIL = re.compile(r",[^,]+,\s*false\s*(?:,\s*(?:true|false)\s*)?$")
# Decoders of nlohmann's binary formats, and reading a stream straight into a tree.
OTHER_READS = re.compile(r"\bfrom_(?:cbor|msgpack|bson|ubjson|bjdata)\s*\(")
# A variable declared as a stream in the same source, whose parse(NAME) reads it, and one
# declared as a tree, which NAME >> TREE fills.
STREAM_DECL = re.compile(r"\bstd::(?:i|if|io|f|istring|string)?stream\s*&?\s*(\w+)")
TREE_DECL = re.compile(r"\b(?:json|ordered_json|ojson|Json)\s*&?\s*(\w+)\s*[;,)=({]")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
PLANTS = {
    "tools/plant/lenient.cpp": "auto j = nlohmann::json::parse(*bytes,\n    nullptr, false);\n",
    "tools/plant/lenient_comment.cpp": "auto j = json::parse(in, nullptr, /*allow_exceptions=*/false);\n",
    "tools/plant/lenient_comments_flag.cpp": "auto j = json::parse(text, nullptr, false, true);\n",
    "tools/plant/lenient_callback.cpp": "auto j = json::parse(text, std::ref(filter), false);\n",
    "tools/plant/cbor.cpp": "auto j = nlohmann::json::from_cbor(bytes);\n",
    "tools/plant/msgpack.cpp": "auto j = json::from_msgpack(bytes, true, false);\n",
    "tools/plant/stream.cpp": "std::ifstream in(path);\nauto j = nlohmann::ordered_json::parse(in);\n",
    "tools/plant/stream_operator.cpp": "void Read(std::istream& is) { json j; is >> j; }\n",
}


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
            # Comments become blanks of the same lines, so that a comment between arguments
            # hides nothing and line numbers still match.
            text = COMMENT.sub(lambda c: re.sub(r"[^\n]", " ", c.group(0)),
                               path.read_text(encoding="utf-8", errors="replace"))
            streams = set(STREAM_DECL.findall(text))
            for m in PARSE_CALL.finditer(text):
                args = call_arguments(text, m.end() - 1)
                first = args.split(",")[0].strip()
                if LENIENT_TAIL.search(args) or first in streams or first == "std::cin":
                    line = text.count("\n", 0, m.start()) + 1
                    found.append((f"{rel}:{line}", "parse(" + " ".join(args.split()) + ")"))
            reads = [m for m in OTHER_READS.finditer(text)]
            trees = set(TREE_DECL.findall(text))
            reads += [m for m in re.finditer(r"(?:\bstd::cin|\b\w+)\s*>>\s*(\w+)\s*;", text)
                      if m.group(1) in trees and (m.group(0).split(">>")[0].strip() in streams | {"std::cin"})]
            for m in reads:
                line = text.count("\n", 0, m.start()) + 1
                found.append((f"{rel}:{line}", " ".join(m.group(0).split())))
    return found


def check_lenient(root):
    """The plant fails the check; then the tree is checked. True when both go as they must."""
    ok = True
    for name, text in PLANTS.items():
        with tempfile.TemporaryDirectory(prefix="json-layer-") as tmp:
            plant = pathlib.Path(tmp) / name
            plant.parent.mkdir(parents=True)
            plant.write_text(text)
            caught = lenient_parses(pathlib.Path(tmp))
            if not caught:
                print(f"FAIL: the planted read in {name} passes the check", file=sys.stderr)
                ok = False
            else:
                print(f"plant: {caught[0][0]}: {caught[0][1]} is caught")
    for where, args in lenient_parses(root):
        print(f"FAIL: {where}: {args} reads outside text without the nesting limit; "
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
