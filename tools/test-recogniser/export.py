#!/usr/bin/python3
"""Exports a trained checkpoint as the speech runtime's offline NeMo transducer.

Usage: export.py CHECKPOINT MODELROOT [--float32]

Writes MODELROOT/stt/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/ (the folder the product
looks in for "processor-c"): "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx" and
"tokens.txt". The names are the processor's own; the weights are float16 (converted to float
when the model loads), which halves the files, or float32 with --float32.

The interface (what the runtime's NeMo transducer loader reads):
- encoder: audio_signal (N, 80, T) float, length (N) int64 -> outputs (N, 192, T'),
  encoded_lengths (N) int64; metadata vocab_size (blank not counted), subsampling_factor,
  pred_rnn_layers, pred_hidden, normalize_type "per_feature", feat_dim, model_type.
- decoder: targets (N, 1) int32, target_length (N) int32, two states (1, N, 192) ->
  decoder_output (N, 192, 1), target_length, the two next states.
- joiner: one encoder frame (1, 192, 1), decoder_output (1, 192, 1) -> logits (1, 1, 1, 29).
- tokens.txt: "▁", a-z, "'", then "<blk>" last.
"""

import argparse
import os
import sys

import numpy as np
import onnx
import torch
from onnx import helper, numpy_helper, TensorProto

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import model as M  # noqa: E402
import phrases  # noqa: E402

FOLDER = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8"
OPSET = 13


class EncoderExport(torch.nn.Module):
    def __init__(self, enc):
        super().__init__()
        self.enc = enc

    def forward(self, audio_signal, length):
        out, lengths = self.enc(audio_signal, length)
        return out, lengths


class DecoderExport(torch.nn.Module):
    def __init__(self, pred):
        super().__init__()
        self.pred = pred

    def forward(self, targets, target_length, h, c):
        out, h2 = self.pred(targets.long(), h)
        return out.transpose(1, 2), target_length + 0, h2, c + 0.0


class JoinerExport(torch.nn.Module):
    def __init__(self, joiner):
        super().__init__()
        self.joiner = joiner

    def forward(self, encoder_output, decoder_output):
        logits = self.joiner(encoder_output.transpose(1, 2), decoder_output.transpose(1, 2))
        return logits.unsqueeze(1)  # N, 1, 1, V


def add_meta(path, meta):
    m = onnx.load(path)
    for k, v in meta.items():
        e = m.metadata_props.add()
        e.key, e.value = k, str(v)
    onnx.save(m, path)


def to_float16(path):
    """Stores large float initializers as float16, each followed by a Cast back to float."""
    m = onnx.load(path)
    g = m.graph
    new_inits, casts = [], []
    for init in g.initializer:
        arr = numpy_helper.to_array(init)
        if arr.dtype == np.float32 and arr.size >= 256:
            half = numpy_helper.from_array(arr.astype(np.float16), init.name + "_f16")
            new_inits.append(half)
            casts.append(helper.make_node("Cast", [half.name], [init.name], to=TensorProto.FLOAT,
                                          name=init.name + "_cast"))
        else:
            new_inits.append(init)
    del g.initializer[:]
    g.initializer.extend(new_inits)
    nodes = list(g.node)
    del g.node[:]
    g.node.extend(casts + nodes)
    onnx.checker.check_model(m)
    onnx.save(m, path)


def tokens_text():
    lines = [f"{t} {i}" for i, t in enumerate(phrases.TOKENS)]
    lines.append(f"<blk> {M.BLANK}")
    return "\n".join(lines) + "\n"


def export(checkpoint, root, half=True):
    state = torch.load(checkpoint)["model"]
    # The checkpoint's own width: an imported model may be narrower than model.py's.
    net = M.Transducer(state["encoder.proj.weight"].shape[0])
    net.load_state_dict(state)
    net.eval()
    out = os.path.join(root, "stt", FOLDER)
    os.makedirs(out, exist_ok=True)
    enc_path = os.path.join(out, "encoder.int8.onnx")
    dec_path = os.path.join(out, "decoder.int8.onnx")
    join_path = os.path.join(out, "joiner.int8.onnx")
    with torch.no_grad():
        torch.onnx.export(EncoderExport(net.encoder),
                          (torch.randn(1, M.FEAT_DIM, 200), torch.tensor([200])), enc_path,
                          input_names=["audio_signal", "length"],
                          output_names=["outputs", "encoded_lengths"],
                          dynamic_axes={"audio_signal": {0: "N", 2: "T"}, "length": {0: "N"},
                                        "outputs": {0: "N", 2: "T_out"},
                                        "encoded_lengths": {0: "N"}},
                          opset_version=OPSET)
        h = torch.zeros(M.PRED_LAYERS, 1, M.PRED_HIDDEN)
        torch.onnx.export(DecoderExport(net.predictor),
                          (torch.tensor([[M.BLANK]], dtype=torch.int32),
                           torch.tensor([1], dtype=torch.int32), h, h.clone()), dec_path,
                          input_names=["targets", "target_length", "states.1", "onnx::Slice_3"],
                          output_names=["decoder_output", "target_length_out", "states",
                                        "c_out"],
                          dynamic_axes={"targets": {0: "N"}, "target_length": {0: "N"},
                                        "states.1": {1: "N"}, "onnx::Slice_3": {1: "N"},
                                        "decoder_output": {0: "N"},
                                        "target_length_out": {0: "N"}, "states": {1: "N"},
                                        "c_out": {1: "N"}},
                          opset_version=OPSET)
        torch.onnx.export(JoinerExport(net.joiner),
                          (torch.randn(1, M.ENC_OUT, 1), torch.randn(1, M.PRED_HIDDEN, 1)),
                          join_path, input_names=["encoder_output", "decoder_output"],
                          output_names=["logits"], opset_version=OPSET)
    add_meta(enc_path, {"vocab_size": M.VOCAB - 1, "subsampling_factor": M.SUBSAMPLING,
                        "pred_rnn_layers": M.PRED_LAYERS, "pred_hidden": M.PRED_HIDDEN,
                        "normalize_type": "per_feature", "feat_dim": M.FEAT_DIM,
                        "model_type": "EncDecRNNTBPEModel",
                        "comment": "ombrel test recogniser: espeak-ng English and one recorded voice"})
    if half:
        for p in (enc_path, dec_path, join_path):
            to_float16(p)
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(tokens_text())
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("checkpoint")
    p.add_argument("root")
    p.add_argument("--float32", action="store_true")
    a = p.parse_args()
    out = export(a.checkpoint, a.root, half=not a.float32)
    for name in sorted(os.listdir(out)):
        print(f"{os.path.join(out, name)}: {os.path.getsize(os.path.join(out, name)):,} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
