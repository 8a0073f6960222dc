#!/usr/bin/env python3
"""nlohmann's full JSON header stays inside the JSON layer.

Every header under src/ outside the JSON layer's folder may name nlohmann's type only through
its forward declaration: neither it nor any header it brings in, directly or through others,
includes <nlohmann/json.hpp>. Each offending header is printed with the chain that reaches it.
Usage: json_layer_headers_test.py SOURCE-ROOT
"""
import pathlib
import re
import sys

JSON_LAYER = "engine/json/"
FULL = "nlohmann/json.hpp"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main() -> int:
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
        return 1
    print(f"json layer headers: ok ({len(headers)} headers)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
