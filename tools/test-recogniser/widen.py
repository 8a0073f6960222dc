#!/usr/bin/python3
"""Reads a committed model root into a training checkpoint of model.py's wider encoder, so
that a larger model starts from what the smaller one has learnt instead of from nothing.

Usage: widen.py MODELROOT CHECKPOINT

The encoder's blocks get ENC_CHANNELS channels; the ones the model root has keep their
weights. The added channels start random, but every weight from an added channel into a
kept one (the point convolutions' and the output's) starts at zero, so the wider model
computes exactly what the smaller one did and the added channels learn from there. The
front convolutions, the prediction network and the joiner are copied unchanged. As with
import_onnx.py, the folded batch norms are fixed identities ("frozen_norm").
"""

import argparse
import os
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import import_onnx  # noqa: E402
import model as M  # noqa: E402


def widen(old):
    c0 = old.encoder.proj.out_channels
    dilations = tuple(b.depth.dilation[0] for b in old.encoder.blocks)
    assert dilations == M.ENC_DILATIONS, (dilations, M.ENC_DILATIONS)
    assert c0 <= M.ENC_CHANNELS, (c0, M.ENC_CHANNELS)
    torch.manual_seed(1)
    new = M.Transducer()
    src, dst = old.state_dict(), new.state_dict()
    with torch.no_grad():
        for k, v in dst.items():
            s = src[k]
            if s.shape == v.shape:
                v.copy_(s)
                continue
            if ".norm." in k:  # fixed identities, as the import makes them
                v.fill_({"weight": 1.0, "bias": 0.0, "running_mean": 0.0,
                         "running_var": 1 - 1e-5}[k.rsplit(".", 1)[1]])
                continue
            if k.endswith(".point.weight"):
                v[:c0, c0:] = 0  # added channels into kept ones: they must not change
            elif k == "encoder.out.weight":
                v[:, c0:] = 0
            region = tuple(slice(0, n) for n in s.shape)
            v[region] = s
    new.load_state_dict(dst)
    return new


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("checkpoint")
    a = p.parse_args()
    old = import_onnx.load(a.root)
    new = widen(old)
    old.eval()
    new.eval()
    x = torch.randn(1, M.FEAT_DIM, 300)
    with torch.no_grad():
        diff = (old.encoder(x, torch.tensor([300]))[0] -
                new.encoder(x, torch.tensor([300]))[0]).abs().max().item()
    assert diff < 1e-4, diff
    os.makedirs(os.path.dirname(os.path.abspath(a.checkpoint)), exist_ok=True)
    torch.save({"model": new.state_dict(), "step": 0, "frozen_norm": True}, a.checkpoint)
    print(f"{a.checkpoint}: {M.count_parameters(old):,} -> {M.count_parameters(new):,} "
          f"parameters, largest change of the encoder's output {diff:.1e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
