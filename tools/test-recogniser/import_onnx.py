#!/usr/bin/python3
"""Reads an exported model root back into a training checkpoint, so that a committed model
can be trained further without its original checkpoint.

Usage: import_onnx.py MODELROOT CHECKPOINT [--widen]

The export folds each block's batch norm into the convolution before it, stores the GRU in
ONNX's gate order (update, reset, new; PyTorch's is reset, update, new) and the joiner's
linear layers as transposed matrices; this undoes each. The folded norms come back as
identities, and the checkpoint says "frozen_norm", so train.py keeps them fixed.
"""

import argparse
import os
import sys

import numpy as np
import onnx
import torch
from onnx import helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import export  # noqa: E402
import model as M  # noqa: E402


def initializers(path):
    """name -> float32 array, the float16 copies under their original names."""
    out = {}
    for init in onnx.load(path).graph.initializer:
        name = init.name[:-4] if init.name.endswith("_f16") else init.name
        out[name] = numpy_helper.to_array(init).astype(np.float32)
    return out


def gru_gates(w):
    """ONNX (z, r, h) stacked on the first axis -> PyTorch (r, z, n)."""
    z, r, h = np.split(w, 3, axis=0)
    return np.concatenate([r, z, h], axis=0)


def block_dilations(path):
    """The depthwise convolutions' dilations, in block order: the encoder's shape."""
    out = []
    for node in onnx.load(path).graph.node:
        attrs = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        if node.op_type == "Conv" and attrs.get("group", 1) > 1:
            out.append(int(attrs.get("dilations", [1])[0]))
    return tuple(out)


def load(root):
    """The model in ROOT, built with the width and blocks its files have (which may be an
    earlier shape than model.py's)."""
    folder = os.path.join(root, "stt", export.FOLDER)
    enc_path = os.path.join(folder, "encoder.int8.onnx")
    enc = initializers(enc_path)
    dec = initializers(os.path.join(folder, "decoder.int8.onnx"))
    join = initializers(os.path.join(folder, "joiner.int8.onnx"))
    channels = enc["enc.proj.weight"].shape[0]
    dilations = block_dilations(enc_path)
    net = M.Transducer(channels, dilations)
    sd = net.state_dict()
    new = {}
    for k in sd:
        if k.startswith("encoder.") and ".norm." not in k and ".point." not in k:
            new[k] = enc["enc." + k[len("encoder."):]]
    # The folded point convolutions are the unnamed Conv initializers, in block order.
    folded = sorted((k for k in enc if k.startswith("onnx::Conv_")),
                    key=lambda k: int(k.split("_")[-1]))
    weights, biases = folded[0::2], folded[1::2]
    assert len(weights) == len(dilations), folded
    for i, (w, b) in enumerate(zip(weights, biases)):
        new[f"encoder.blocks.{i}.point.weight"] = enc[w]
        new[f"encoder.blocks.{i}.point.bias"] = enc[b]
        eps = net.encoder.blocks[i].norm.eps
        new[f"encoder.blocks.{i}.norm.weight"] = np.ones(channels, np.float32)
        new[f"encoder.blocks.{i}.norm.bias"] = np.zeros(channels, np.float32)
        new[f"encoder.blocks.{i}.norm.running_mean"] = np.zeros(channels, np.float32)
        new[f"encoder.blocks.{i}.norm.running_var"] = np.full(channels, 1 - eps,
                                                              np.float32)
        new[f"encoder.blocks.{i}.norm.num_batches_tracked"] = np.array(0)
    new["predictor.embed.weight"] = dec["pred.embed.weight"]
    gru = sorted((k for k in dec if k.startswith("onnx::GRU_")), key=lambda k: int(k.split("_")[-1]))
    w_ih, w_hh, bias = (dec[k][0] for k in gru)
    new["predictor.rnn.weight_ih_l0"] = gru_gates(w_ih)
    new["predictor.rnn.weight_hh_l0"] = gru_gates(w_hh)
    b_ih, b_hh = np.split(bias, 2)
    new["predictor.rnn.bias_ih_l0"] = gru_gates(b_ih)
    new["predictor.rnn.bias_hh_l0"] = gru_gates(b_hh)
    mats = sorted((k for k in join if k.startswith("onnx::MatMul_")),
                  key=lambda k: int(k.split("_")[-1]))
    for name, mat in zip(("enc", "pred", "out"), mats):
        new[f"joiner.{name}.weight"] = join[mat].T.copy()
        new[f"joiner.{name}.bias"] = join[f"joiner.{name}.bias"]
    missing = set(sd) - set(new)
    assert not missing, missing
    for k, v in new.items():
        assert tuple(sd[k].shape) == tuple(np.shape(v)), (k, sd[k].shape, np.shape(v))
    net.load_state_dict({k: torch.from_numpy(np.asarray(v)).to(sd[k].dtype)
                         for k, v in new.items()})
    return net


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("checkpoint")
    p.add_argument("--widen", action="store_true",
                   help="to model.py's wider encoder, computing the same (widen.py)")
    a = p.parse_args()
    net = load(a.root)
    if a.widen:
        import widen  # noqa: E402 - only this road needs it
        narrow, net = net, widen.widen(net)
        print(f"widened from {M.count_parameters(narrow):,} parameters, largest change of the "
              f"encoder's output {widen.largest_change(narrow, net):.1e}")
    torch.save({"model": net.state_dict(), "step": 0, "frozen_norm": True}, a.checkpoint)
    print(f"{a.checkpoint}: {M.count_parameters(net):,} parameters")
    return 0


if __name__ == "__main__":
    sys.exit(main())
