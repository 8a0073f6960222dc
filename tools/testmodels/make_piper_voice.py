#!/usr/bin/python3
"""Writes a synthetic voice laid out as a Piper voice is: NAME.onnx and its NAME.onnx.json.

Usage: make_piper_voice.py OUTDIR [NAME]   (NAME defaults to "en_US-test-medium")

The model has a Piper voice's interface: inputs "input" (int64 [1, T] phoneme ids),
"input_lengths" (int64 [1]) and "scales" (float [3]: noise, length, noise_w), output "output"
(float [1, 1, N]). Each phoneme id becomes ceil(256 x length_scale) samples of a 600 Hz tone
at 22,050 Hz whose level grows with the id, so the audio's length tells how many ids were read
and how the length scale was applied, and the tone is heard on a sound server. The
configuration uses Piper's standard English phoneme table and espeak-ng's "en-us" voice.
Everything written is deterministic.
"""

import json
import math
import os
import sys

import numpy as np
from onnx import TensorProto

from make_voice import SYMBOLS, build_voice_graph, expand_ids

SAMPLES_PER_PHONEME = 256
SAMPLE_RATE = 22050
TONE_HZ = 600.0


def graph():
    def body(const, op):
        expand_ids(const, op, "input", SAMPLES_PER_PHONEME)
        const("level_base", 0.2, np.float32)
        const("level_step", 0.002, np.float32)
        const("omega", 2 * math.pi * TONE_HZ / SAMPLE_RATE, np.float32)
        const("shape_out", [1, 1, -1], np.int64)
        op("Cast", ["each"], "each_f", to=TensorProto.FLOAT)
        op("Mul", ["each_f", "level_step"], "level_extra")
        op("Add", ["level_extra", "level_base"], "level")
        op("Cast", ["idx"], "idx_f", to=TensorProto.FLOAT)
        op("Mul", ["idx_f", "omega"], "phase")
        op("Sin", ["phase"], "wave")
        op("Mul", ["wave", "level"], "flat")
        # The length input is read, as a real voice reads it, without changing the audio.
        op("Cast", ["input_lengths"], "len_f", to=TensorProto.FLOAT)
        op("Mul", ["len_f", "zero_f"], "len_zero")
        const("zero_f", [0.0], np.float32)
        op("Add", ["flat", "len_zero"], "flat_used")
        op("Reshape", ["flat_used", "shape_out"], "output")

    return build_voice_graph(body, "input", "input_lengths", "output", "phonemes", "time")


def config():
    return {
        "audio": {"sample_rate": SAMPLE_RATE, "quality": "medium"},
        "espeak": {"voice": "en-us"},
        "inference": {"noise_scale": 0.667, "length_scale": 1, "noise_w": 0.8},
        "phoneme_type": "espeak",
        "phoneme_map": {},
        "phoneme_id_map": {s: [i] for i, s in enumerate(SYMBOLS)},
        "num_symbols": len(SYMBOLS),
        "num_speakers": 1,
        "speaker_id_map": {},
        "language": {"code": "en_US"},
        "dataset": "test",
    }


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    name = sys.argv[2] if len(sys.argv) == 3 else "en_US-test-medium"
    os.makedirs(out, exist_ok=True)
    model = os.path.join(out, name + ".onnx")
    with open(model, "wb") as f:
        f.write(graph().SerializeToString(deterministic=True))
    with open(model + ".json", "w", encoding="utf-8", newline="\n") as f:
        json.dump(config(), f, ensure_ascii=False, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
