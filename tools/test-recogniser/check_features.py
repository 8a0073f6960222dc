#!/usr/bin/python3
"""Checks that features.py computes exactly what the speech runtime gives a NeMo transducer.

Usage: check_features.py [--ombrel-dev build/bin/ombrel-dev] [--wav FILE]

The runtime does not hand its features out, so this builds a "feature-spelling" model in the
NeMo transducer interface: its encoder picks chosen feature values (frames x bins) and the
frame count and spells each out as six decimal digits, one token per output frame, with "▁"
between values; the decoder and joiner (the synthetic test models' own, tools/testmodels)
emit exactly one token per frame. The product's recogniser, configured for "processor-c",
then transcribes a WAV to those digits, which are compared with features.py's values: once
with normalize_type "NA" (the raw log-mel) and once with "per_feature" (what the trained
model gets). Exit status 0 when every value agrees to within 0.002.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from onnx import TensorProto

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "testmodels"))

import features  # noqa: E402
import graphs  # noqa: E402
import onnx  # noqa: E402

FOLDER = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8"
FRAMES = [0, 1, 2, 3, 57, 123, -2, -1]  # negative: from the end
BINS = [0, 1, 2, 17, 40, 63, 78, 79]
DIGITS = 6
OFFSET = 50.0  # values are spelled as round((v + OFFSET) * 1000)
TOL = 0.002
SEP = 10  # token ids 0-9 are the digits


def spelling_encoder(normalize_type):
    b = graphs._Builder("enc_")
    picked = b.op("Gather", ["audio_signal", b.const(FRAMES, np.int64)], axis=2)  # 1, 80, F
    picked = b.op("Gather", [picked, b.const(BINS, np.int64)], axis=1)  # 1, B, F
    values = b.op("Reshape", [picked, b.const([-1, 1], np.int64)])
    # The frame count, spelled the same way: (T - OFFSET) + OFFSET.
    t = b.op("Cast", [b.op("Slice", [b.op("Shape", ["audio_signal"]), b.const([2], np.int64),
                                     b.const([3], np.int64), b.const([0], np.int64)])],
             to=TensorProto.FLOAT)
    t_value = b.op("Reshape", [b.op("Sub", [t, b.const(OFFSET)]), b.const([1, 1], np.int64)])
    values = b.op("Concat", [values, t_value], axis=0)  # M, 1
    q = b.op("Floor", [b.op("Add", [b.op("Mul", [b.op("Add", [values, b.const(OFFSET)]),
                                                 b.const(1000.0)]), b.const(0.5)])])
    powers = np.array([10.0 ** (DIGITS - 1 - k) for k in range(DIGITS)], dtype=np.float32)
    digits = b.op("Mod", [b.op("Floor", [b.op("Div", [q, b.const(powers)])]), b.const(10.0)],
                  fmod=1)  # M, DIGITS
    onehot = b.op("Cast", [b.op("Equal", [b.op("Unsqueeze", [digits, b.const([2], np.int64)]),
                                          b.const(np.arange(10, dtype=np.float32))])],
                  to=TensorProto.FLOAT)  # M, DIGITS, 10
    m_dim = b.op("Slice", [b.op("Shape", [values]), b.const([0], np.int64),
                           b.const([1], np.int64), b.const([0], np.int64)])
    zeros_col = b.op("Mul", [b.op("Slice", [onehot, b.const([0], np.int64), b.const([1], np.int64),
                                            b.const([2], np.int64)]), b.const(0.0)])
    digit_frames = b.op("Concat", [onehot, zeros_col], axis=2)  # M, DIGITS, 11
    sep_row = np.zeros((1, 1, SEP + 1), dtype=np.float32)
    sep_row[0, 0, SEP] = 1
    sep_frames = b.op("Expand", [b.const(sep_row),
                                 b.op("Concat", [m_dim, b.const([1, SEP + 1], np.int64)], axis=0)])
    frames = b.op("Reshape", [b.op("Concat", [digit_frames, sep_frames], axis=1),
                              b.const([1, -1, SEP + 1], np.int64)])  # 1, M * 7, 11
    ones = b.op("ReduceSum", [frames, b.const([2], np.int64)], keepdims=1)
    count = b.op("CumSum", [ones, b.const(1, np.int64)])
    both = b.op("Concat", [frames, count], axis=2)
    b.op("Transpose", [both], perm=[0, 2, 1], outputs=["outputs"])
    n_out = b.op("Slice", [b.op("Shape", [frames]), b.const([1], np.int64), b.const([2], np.int64),
                           b.const([0], np.int64)])
    b.op("Identity", [n_out], outputs=["encoded_lengths"])
    meta = {"vocab_size": SEP + 1, "subsampling_factor": 1, "normalize_type": normalize_type,
            "pred_rnn_layers": 1, "pred_hidden": 1, "feat_dim": 80,
            "model_type": "EncDecRNNTBPEModel"}
    v = graphs._vec
    return graphs._model(b, [v("audio_signal", TensorProto.FLOAT, ["N", 80, "T"]),
                             v("length", TensorProto.INT64, ["N"])],
                         [v("outputs", TensorProto.FLOAT, ["N", SEP + 2, "T_out"]),
                          v("encoded_lengths", TensorProto.INT64, [1])],
                         meta, "feature_spelling_encoder")


def write_model(root, normalize_type):
    out = os.path.join(root, "stt", FOLDER)
    os.makedirs(out, exist_ok=True)
    onnx.save(spelling_encoder(normalize_type), os.path.join(out, "encoder.int8.onnx"))
    onnx.save(graphs.nemo_decoder(blank_id=SEP + 1), os.path.join(out, "decoder.int8.onnx"))
    onnx.save(graphs.nemo_joiner(SEP + 1), os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("".join(f"{d} {d}\n" for d in range(10)) + f"\u2581 {SEP}\n<blk> {SEP + 1}\n")


def read_wav16(path):
    out = subprocess.run(["sox", path, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e",
                          "signed-integer", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<i2").astype(np.float32) / 32768.0


def expected(samples, normalize):
    f = features.fbank(samples)
    if normalize:
        f = features.normalize_per_feature(f)
    vals = [f[t, b] for b in BINS for t in FRAMES]
    vals.append(f.shape[0] - OFFSET)
    return np.array(vals, dtype=np.float64)


def main():
    p = argparse.ArgumentParser()
    root_dir = os.path.join(HERE, "..", "..")
    p.add_argument("--ombrel-dev", default=os.path.join(root_dir, "build", "bin", "ombrel-dev"))
    p.add_argument("--wav", help="a 16 kHz mono 16-bit WAV (default: espeak-ng speech)")
    a = p.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        wav = a.wav
        if not wav:
            wav = os.path.join(tmp, "speech.wav")
            raw = os.path.join(tmp, "raw.wav")
            subprocess.run(["espeak-ng", "-v", "en-us", "-w", raw, "deploy the landing gear"],
                           check=True)
            # A little noise, so no bin sits at the log floor.
            subprocess.run(["sox", raw, "-t", "wavpcm", "-r", "16000", "-c", "1", "-b", "16",
                            "-e", "signed-integer", wav, "dither"], check=True)
        samples = read_wav16(wav)
        for normalize_type in ("NA", "per_feature"):
            root = os.path.join(tmp, normalize_type)
            write_model(root, normalize_type)
            run = subprocess.run([a.ombrel_dev, "stt", "--processor", "processor-c", "--wav", wav,
                                  "--models", root], capture_output=True, text=True)
            if run.returncode != 0:
                print(run.stderr, file=sys.stderr)
                return 1
            text = re.search(r'"text":"([^"]*)"', run.stdout).group(1)
            got = np.array([int(g) / 1000.0 - OFFSET for g in re.findall(r"\d{%d}" % DIGITS, text)])
            want = expected(samples, normalize_type == "per_feature")
            if got.shape != want.shape:
                print(f"{normalize_type}: {len(got)} values from the runtime, {len(want)} here",
                      file=sys.stderr)
                ok = False
                continue
            diff = np.abs(got - want)
            print(f"{normalize_type}: {len(want)} values (frame count {int(want[-1] + OFFSET)}), "
                  f"largest difference {diff.max():.4f}")
            if diff.max() > TOL:
                ok = False
                for i in np.argsort(-diff)[:5]:
                    print(f"  value {i}: runtime {got[i]:.3f}, here {want[i]:.3f}")
    print("features match" if ok else "features DIFFER")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
