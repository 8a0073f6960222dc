#!/usr/bin/python3
"""Writes a synthetic Piper (VITS) voice that the speech runtime loads as a real one.

Usage: make_voice.py OUTDIR

OUTDIR gets "model.onnx", "tokens.txt" (Piper's phoneme symbols) and "espeak-ng-data" (a link
to Debian's espeak-ng data, which phonemises the text). The graph turns each phoneme id into
ceil(64 x length_scale) samples of the value id / 1000, so the audio's length tells how many
phonemes were spoken and how the length scale was applied. Everything written is deterministic.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

ESPEAK_DATA = "/usr/lib/x86_64-linux-gnu/espeak-ng-data"
SAMPLES_PER_PHONEME = 64
SAMPLE_RATE = 22050

# Piper's symbols: pad, start, end, space, punctuation, letters, then the IPA symbols.
SYMBOLS = (["_", "^", "$", " "] + list("!'(),-.:;?") + [chr(c) for c in range(ord("a"), ord("z") + 1)]
           + list("ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘ᵻ")
           + ["\u0329", "\u0303"])


def expand_ids(const, op, ids_input, samples_per_phoneme):
    """Nodes giving "each": the phoneme id of every output sample, ceil(samples_per_phoneme x
    length_scale) samples per id, and "idx": the sample numbers."""
    const("per", [float(samples_per_phoneme)], np.float32)
    const("one_i", [1], np.int64)
    const("zero_i", 0, np.int64)
    const("step_i", 1, np.int64)
    const("row", [0], np.int64)
    op("Gather", ["scales", "one_i"], "length_scale", axis=0)            # [1]
    op("Mul", ["length_scale", "per"], "scaled")
    op("Ceil", ["scaled"], "ceiled")
    op("Cast", ["ceiled"], "per_token_v", to=TensorProto.INT64)        # [1]
    op("Squeeze", ["per_token_v", "row"], "per_token")                  # scalar
    op("Shape", [ids_input], "x_shape")
    op("Gather", ["x_shape", "one_i"], "t_v", axis=0)
    op("Squeeze", ["t_v", "row"], "t")
    op("Mul", ["t", "per_token"], "total")
    op("Range", ["zero_i", "total", "step_i"], "idx")
    op("Div", ["idx", "per_token"], "token_at")
    op("Squeeze", [ids_input, "row"], "ids")
    op("Gather", ["ids", "token_at"], "each", axis=0)


def build_voice_graph(body, ids, length, output, phonemes_dim, samples_dim, meta=None):
    """The model of a synthetic voice: body(const, op) adds its nodes (reading the input ids,
    length and "scales", writing output); the inputs, the output, the model and its checks are
    those every Piper voice has, under the tensor names given."""
    inits, nodes = [], []

    def const(name, value, dtype):
        inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(kind, inputs, out, **attrs):
        nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    body(const, op)
    inputs = [helper.make_tensor_value_info(ids, TensorProto.INT64, [1, phonemes_dim]),
              helper.make_tensor_value_info(length, TensorProto.INT64, [1]),
              helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])]
    outputs = [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, 1, samples_dim])]
    g = helper.make_graph(nodes, "synthetic-piper-voice", inputs, outputs, inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="ombrel-testmodels")
    model.ir_version = 8
    for k, v in (meta or {}).items():
        model.metadata_props.append(onnx.StringStringEntryProto(key=k, value=v))
    onnx.checker.check_model(model)
    return model


def graph():
    def body(const, op):
        expand_ids(const, op, "x", SAMPLES_PER_PHONEME)
        const("milli", 0.001, np.float32)
        const("shape_out", [1, 1, -1], np.int64)
        op("Cast", ["each"], "each_f", to=TensorProto.FLOAT)
        op("Mul", ["each_f", "milli"], "flat")
        op("Reshape", ["flat", "shape_out"], "y")

    meta = {"model_type": "vits", "comment": "piper", "language": "English", "voice": "en-us",
            "has_espeak": "1", "n_speakers": "1", "sample_rate": str(SAMPLE_RATE),
            "add_blank": "0"}
    return build_voice_graph(body, "x", "x_length", "y", "T", "N", meta)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "model.onnx"), "wb") as f:
        f.write(graph().SerializeToString(deterministic=True))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8", newline="\n") as f:
        for i, s in enumerate(SYMBOLS):
            f.write(f"{s} {i}\n")
    link = os.path.join(out, "espeak-ng-data")
    if not os.path.lexists(link):
        os.symlink(ESPEAK_DATA, link)


if __name__ == "__main__":
    main()
