"""Widens a model read back from a committed model root (import_onnx.py --widen) to
model.py's encoder, so that a larger model starts from what the smaller one has learnt
instead of from nothing.

The encoder's blocks get ENC_CHANNELS channels; the ones the model root has keep their
weights. The added channels start random, but every weight from an added channel into a
kept one (the point convolutions' and the output's) starts at zero, so the wider model
computes exactly what the smaller one did and the added channels learn from there. The
front convolutions, the prediction network and the joiner are copied unchanged. As with
import_onnx.py, the folded batch norms are fixed identities ("frozen_norm").
"""

import os
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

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


def largest_change(narrow, wide):
    """The largest difference of the two encoders' outputs on random features (none is due)."""
    narrow.eval()
    wide.eval()
    x = torch.randn(1, M.FEAT_DIM, 300)
    with torch.no_grad():
        return (narrow.encoder(x, torch.tensor([300]))[0] -
                wide.encoder(x, torch.tensor([300]))[0]).abs().max().item()
