#!/usr/bin/env python3
"""Every thread the program starts runs inside a barrier (base::Thread or base::JThread), so an
exception that escapes its body becomes a log line instead of std::terminate. This scans src/
for threads started any other way and names each file and line; the few deliberate exceptions
are listed below with their reasons.

Usage: plain_threads_test.py SOURCE-ROOT
"""
import pathlib
import re
import sys

# (file, text on the offending line): why that thread has no barrier.
ALLOWED = {
    ("src/base/barrier.h", "return std::thread("): "the barrier's own thread",
    ("src/base/barrier.h", "return std::jthread("): "the barrier's own joining thread",
    ("src/base/clock.cpp", "std::thread([this] { Run(); })"):
        "the clock's scheduler: each callback it runs has its own barrier, and a loop stopped by "
        "one would leave every timer of the process unfired",
    ("src/crashlog/signal_handler.cpp", "std::thread([] {"):
        "the signal watcher must end the process: an exception there still ends it (terminate), "
        "where a barrier would leave it running with the signal ignored",
    ("src/platform/low_priority_thread.cpp", "std::thread t([&] {"):
        "catches every exception and rethrows it in the caller, which waits for the thread",
    ("src/update/roles/finish_launch_protocol.cpp", "std::thread worker(std::move(task));"):
        "runs a packaged_task, which hands any exception to its future",
}

THREAD = r"std::j?thread"
# A thread built from arguments: std::thread(...), std::thread name(...), std::thread{...}.
DIRECT = re.compile(THREAD + r"\s*(?P<name>\w+\s*)?[({]\s*(?P<first>[^\s)}])")
# A parameter list (a type, then a name): a function returning a thread, not a thread.
PARAMETER = re.compile(r"^(?:const\s+)?[\w:<>]+(?:\s*[&*]+\s*|\s+)\w+\s*(?:=.*)?$", re.S)
# A thread built inside a smart pointer or an optional.
WRAPPED = re.compile(r"(?:make_unique|make_shared)\s*<\s*" + THREAD + r"\s*>\s*\(\s*(?P<first>[^\s)])")
# A container whose elements are (or hold) threads, by name.
CONTAINER = re.compile(r"std::(?:vector|deque|list|optional|map|unordered_map)\s*<[^;{}()]*?" +
                       THREAD + r"\b[^;{}()]*>\s+(?P<name>\w+)\s*[;={]")
# What may start an element of such a container: a barrier's thread or a thread moved in.
FROM_BARRIER = re.compile(r"(?:(?:::)?(?:ombrel::)?base::)?J?Thread\s*\(|std::move\s*\(")


def strip(text):
    """The source with comments, strings and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delim = text[i + 2:open_paren]
            j = text.find(")" + delim + '"', open_paren)
            j = n if j < 0 else j + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def first_argument(code, start):
    """The first top-level argument of the call whose parenthesis opens just before start."""
    depth = 0
    for j in range(start, len(code)):
        ch = code[j]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return code[start:j]
            depth -= 1
        elif ch == "," and depth == 0:
            return code[start:j]
    return code[start:]


def offences(rel, text):
    code = strip(text)
    lines = text.splitlines()
    found = []

    def add(offset, what):
        line = code.count("\n", 0, offset) + 1
        found.append((line, lines[line - 1].strip(), what))

    for m in DIRECT.finditer(code):
        if m.group("name") and PARAMETER.match(first_argument(code, m.start("first")).strip()):
            continue
        add(m.start(), "a plain thread")
    for m in WRAPPED.finditer(code):
        add(m.start(), "a plain thread in a pointer")
    names = {m.group("name") for m in CONTAINER.finditer(code)}
    for name in names:
        for m in re.finditer(r"(?<![\w.>])" + name + r"\s*(?:\.|->)\s*(?:emplace_back|emplace|try_emplace)\s*\(",
                             code):
            arg = first_argument(code, m.end()).strip()
            if arg and not FROM_BARRIER.match(arg):
                add(m.start(), f"a plain thread added to {name}")
    return [(line, source, what) for line, source, what in sorted(found)
            if not any(f == rel and snippet in source for f, snippet in ALLOWED)]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    src = root / "src"
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp", ".inc") and p.is_file())
    if not files:
        print(f"FAIL: no sources under {src}", file=sys.stderr)
        return 1
    failed = False
    used = set()
    for path in files:
        rel = path.relative_to(root).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        for f, snippet in ALLOWED:
            if f == rel and snippet in text:
                used.add((f, snippet))
        for line, source, what in offences(rel, text):
            print(f"FAIL: {rel}:{line}: {what} without a barrier (start it with base::Thread or "
                  f"base::JThread): {source}", file=sys.stderr)
            failed = True
    # An entry whose line has gone would let a new thread of the same text through unseen.
    for f, snippet in sorted(set(ALLOWED) - used):
        print(f"FAIL: the allowed thread {f}: {snippet!r} is no longer there; remove its entry",
              file=sys.stderr)
        failed = True
    if not failed:
        print(f"plain threads: none outside the barrier in {len(files)} files "
              f"({len(ALLOWED)} allowed, each with its reason)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
