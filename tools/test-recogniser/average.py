#!/usr/bin/python3
"""Averages the weights of two checkpoints of the same model.

Usage: average.py FIRST SECOND OUT [--weight 0.5]

OUT = (1 - weight) * FIRST + weight * SECOND, weight by weight. Meant for a model and the same
model trained further from it (both read back with import_onnx.py or written by train.py from
it): the two lie close enough that their average works, and it keeps some of what the further
training wore away while keeping most of what it taught.
"""

import argparse
import sys

import torch


def main():
    p = argparse.ArgumentParser()
    p.add_argument("first")
    p.add_argument("second")
    p.add_argument("out")
    p.add_argument("--weight", type=float, default=0.5, help="share of the second checkpoint")
    a = p.parse_args()
    first, second = torch.load(a.first), torch.load(a.second)
    if first["model"].keys() != second["model"].keys():
        sys.exit("the checkpoints are not of the same model")
    mixed = {}
    for k, x in first["model"].items():
        y = second["model"][k]
        if x.shape != y.shape:
            sys.exit(f"{k}: shapes differ ({tuple(x.shape)} and {tuple(y.shape)})")
        mixed[k] = ((x.float() * (1 - a.weight) + y.float() * a.weight).to(x.dtype)
                    if x.is_floating_point() else y)
    frozen = first.get("frozen_norm", False) or second.get("frozen_norm", False)
    torch.save({"model": mixed, "step": 0, "frozen_norm": frozen}, a.out)
    print(f"{a.out}: {a.weight:g} of {a.second}, {1 - a.weight:g} of {a.first}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
