#!/usr/bin/env python3
"""Writes a fuzz target's nesting input, as its row of fuzz/readers.txt gives the syntax, to
standard output: `nesting.py TARGET levels N` (N levels) or `nesting.py TARGET within SIZE`
(as many levels as fit in SIZE bytes). With --batch, one such request a line on standard input,
each answer written as its length in decimal, a line feed, then its bytes: for
tests/fuzz/deep_nesting_test.cpp, which checks that it builds the same bytes."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def unescape(field):
    """"-" is nothing; \\xNN, \\n, \\t, \\r and \\\\ as printf %b reads them."""
    if field == "-":
        return b""
    out, i = bytearray(), 0
    while i < len(field):
        c = field[i]
        if c != "\\" or i + 1 >= len(field):
            out += c.encode()
            i += 1
            continue
        n = field[i + 1]
        if n == "x" and i + 3 < len(field):
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
            continue
        out += {"n": b"\n", "t": b"\t", "r": b"\r"}.get(n, n.encode())
        i += 2
    return bytes(out)


def row(target):
    with open(os.path.join(HERE, "readers.txt")) as f:
        for line in f:
            fields = line.split()
            if fields and not line.startswith("#") and fields[0] == target:
                return fields
    sys.exit(f"nesting.py: {target} has no row in fuzz/readers.txt")


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


class Syntax:
    def __init__(self, fields):
        _, _, _, prefix, opening, closing, suffix = fields[:7]
        self.prefix, self.suffix = unescape(prefix), unescape(suffix)
        self.tokens = [unescape(t) for t in opening.split(",")]
        self.length_prefixed = closing == "@varint"
        self.close = b"" if self.length_prefixed else unescape(closing)

    def token(self, level):
        if level == 0 or len(self.tokens) == 1:
            return self.tokens[0]
        return self.tokens[1 + (level - 1) % (len(self.tokens) - 1)]

    def levels(self, n):
        if not self.length_prefixed:
            body = b"".join(self.token(i) for i in range(n)) + self.close * n
            return self.prefix + body + self.suffix
        held = [0] * (n + 1)  # the bytes inside each level, from the innermost out
        for i in range(n - 2, -1, -1):
            held[i] = len(self.token(i + 1)) + len(varint(held[i + 1])) + held[i + 1]
        body = b"".join(self.token(i) + varint(held[i]) for i in range(n))
        return self.prefix + body + self.suffix

    def within(self, size):
        fixed = len(self.prefix) + len(self.suffix)
        if size <= fixed:
            return self.levels(0)
        if self.length_prefixed:
            return self.levels((size - fixed) // (max(len(t) for t in self.tokens) + 4))
        return self.levels((size - fixed) // (len(self.tokens[0]) + len(self.close)))


def make(target, how, n):
    if how not in ("levels", "within"):
        sys.exit(__doc__)
    syntax = Syntax(row(target))
    return syntax.levels(int(n)) if how == "levels" else syntax.within(int(n))


def main():
    out = sys.stdout.buffer
    if sys.argv[1:] == ["--batch"]:
        for line in sys.stdin:
            if line.strip():
                made = make(*line.split())
                out.write(b"%d\n" % len(made) + made)
        return
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out.write(make(*sys.argv[1:]))


if __name__ == "__main__":
    main()
