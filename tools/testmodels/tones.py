#!/usr/bin/python3
"""Speaks TEXT in the tone alphabet of the synthetic test models.

Usage: tones.py [--lead SECONDS] [--tail SECONDS] TEXT OUT.wav

Writes 16 kHz mono 16-bit PCM with a plain 44-byte header: silence, then one ~150 ms tone per
letter or space (the word separator) with ~60 ms gaps, then silence.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import alphabet  # noqa: E402


def write_wav(path, samples):
    data = samples.tobytes()
    rate = alphabet.SAMPLE_RATE
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def main():
    p = argparse.ArgumentParser(description="Speak text in test-model tones.")
    p.add_argument("--lead", type=float, default=0.3, help="silence before, seconds")
    p.add_argument("--tail", type=float, default=0.5, help="silence after, seconds")
    p.add_argument("text")
    p.add_argument("out")
    a = p.parse_args()
    try:
        samples = alphabet.synthesize(a.text, a.lead, a.tail)
    except ValueError as e:
        print(f"tones.py: {e}", file=sys.stderr)
        return 2
    write_wav(a.out, samples)
    return 0


if __name__ == "__main__":
    sys.exit(main())
