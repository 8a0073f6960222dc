#!/usr/bin/python3
"""Trains the transducer on the shards gen_data.py writes.

Usage: train.py DATADIR CHECKPOINT [--minutes 70] [--steps N] [--threads 5] [--frames 8000]
                [--seed 1]
                [--replicas 1] [--end-lr 0] [--strong-masks] [--keep]
                [--freeze-lower 0] [--text-lm 0.0] [--text-batch 64] [--text-only]

Training runs for a wall-clock budget: the learning rate warms up, then falls linearly to
--end-lr (by default nearly zero) at the end of the budget, so that a run can be continued at
the rate it reached (a first run with more data being written beside it, say, then one with more
threads). With --steps N the budget is N steps instead: training ends after N steps and the
rate falls over them, so that runs on machines under different loads take the same steps;
--minutes then only stops a run that is too slow. Shards are looked for again at every pass over the data, so training
may start while gen_data.py is still writing. The checkpoint is written every five minutes and
at the end; an existing checkpoint is continued from (with a fresh budget). A checkpoint
read back from an exported model (import_onnx.py) has its batch norms folded away: they stay
fixed identities ("frozen_norm").

Much of a step runs on one thread (small operations one after another), so more --threads
help little; --replicas N instead runs N batches at once on copies of the model, each in its
own Python thread with --threads threads of its own (torch releases the interpreter lock in
its operations), and steps with their mean gradient: about N times the data per step for the
same wall clock.

--freeze-lower K keeps the encoder's convolutions, projection and first K blocks as they are
(weights fixed, no dropout), so that a voice trained on hard changes only the upper blocks,
the prediction network and the joiner, and what the lower blocks hear in the other voices
stays. --text-lm W adds, at each step, W times the prediction network's language-model loss
(model.Transducer.text_loss) on --text-batch texts of text_lm.py, so that it learns to spell
words it has seldom or never heard. --text-only trains the prediction network and the
joiner's prediction side on those texts alone, for the budget (DATADIR is not read; the
encoder and the rest of the joiner stay as they are), as a first phase before the speech: its
loss in nats a character on a fixed set of texts is printed at the start and the end.
"""

import argparse
import concurrent.futures as cf
import copy
import glob
import math
import os
import random
import shutil
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # torch's own threads do the work

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import model as M  # noqa: E402
import phrases  # noqa: E402
import text_lm  # noqa: E402

DEV_SIZE = 150


class Data:
    def __init__(self, datadir):
        self.datadir = datadir
        self.loaded = set()
        self.feats, self.texts = [], []
        self.dev = []

    def refresh(self):
        for path in sorted(glob.glob(os.path.join(self.datadir, "shard-*[0-9].npz"))):
            if path in self.loaded:
                continue
            d = np.load(path)
            offsets = np.concatenate([[0], np.cumsum(d["lengths"])])
            feats, texts = d["feats"], d["texts"]  # each access reads the file again
            items = [(feats[offsets[i]:offsets[i + 1]], str(texts[i]))
                     for i in range(len(texts))]
            if not self.loaded:
                self.dev = items[:DEV_SIZE]
                items = items[DEV_SIZE:]
            for f, t in items:
                self.feats.append(f)
                self.texts.append(t)
            self.loaded.add(path)

    def batches(self, max_frames, rng):
        order = sorted(range(len(self.feats)), key=lambda i: len(self.feats[i]) + rng.random())
        out, cur, longest = [], [], 0
        for i in order:
            n = len(self.feats[i])
            if cur and max(longest, n) * (len(cur) + 1) > max_frames:
                out.append(cur)
                cur, longest = [], 0
            cur.append(i)
            longest = max(longest, n)
        if cur:
            out.append(cur)
        rng.shuffle(out)
        return out


def spec_augment(x, rng, strong=False):
    """Masking: two frequency bands and two short spans of time; with strong, wider bands and
    a span about every second, so that the few recordings of a voice heard many times are
    heard a little differently each time."""
    t = x.shape[0]
    for _ in range(2):
        w = rng.randint(0, 15 if strong else 8)
        f0 = rng.randint(0, 80 - w)
        x[:, f0:f0 + w] = 0
    for _ in range(max(2, t // 100) if strong else 2):
        w = rng.randint(0, min(12 if strong else 6, max(1, t // 20)))
        t0 = rng.randint(0, max(0, t - w))
        x[t0:t0 + w, :] = 0
    return x


def collate(data, idx, rng, augment=True, strong=False):
    feats = [torch.from_numpy(data.feats[i].astype(np.float32)) for i in idx]
    if augment:
        feats = [spec_augment(f, rng, strong) for f in feats]
    lengths = torch.tensor([f.shape[0] for f in feats])
    x = torch.nn.utils.rnn.pad_sequence(feats, batch_first=True).transpose(1, 2)
    return (x, lengths) + targets([data.texts[i] for i in idx])


def targets(texts):
    """Padded character ids (N, U) and their lengths (N)."""
    ys = [M.encode_text(t) for t in texts]
    ylen = torch.tensor([len(y) for y in ys])
    y = torch.zeros(len(ys), int(ylen.max()), dtype=torch.int32)
    for k, seq in enumerate(ys):
        y[k, :len(seq)] = torch.tensor(seq, dtype=torch.int32)
    return y, ylen


def evaluate(net, dev, train_mode):
    net.eval()
    chars = errs = 0
    exact = 0
    for f, text in dev:
        hyp = M.decode_ids(net.greedy(torch.from_numpy(f.astype(np.float32))))
        errs += phrases.edit_distance(hyp, text)
        chars += len(text)
        exact += hyp == text
    train_mode()
    return errs / max(1, chars), exact / max(1, len(dev))


def budget_spent(a, start, step):
    """The fraction of the budget used: of --steps when given, else of --minutes."""
    if a.steps:
        return step / a.steps
    return (time.time() - start) / (a.minutes * 60)


def over_budget(a, start, step):
    """Whether the run is to stop: --steps reached, or --minutes gone by in any case."""
    return (a.steps and step >= a.steps) or time.time() - start > a.minutes * 60


def falling_lr(a, frac):
    """The learning rate after frac of the budget, before warm-up."""
    return a.lr + (a.end_lr - a.lr) * frac if a.end_lr > 0 else a.lr * max(0.02, 1.0 - frac)


def text_nats(net, texts):
    """The prediction network's language-model loss in nats a character."""
    with torch.no_grad():
        y, ylen = targets(texts)
        return net.text_loss(y, ylen).item() * len(texts) / int(ylen.sum())


def train_text_only(net, frozen_norm, a):
    """The prediction side alone on text: the encoder and the joiner's encoder side and
    output stay fixed, so that what the joiner makes of the sound does not move."""
    params = list(net.predictor.parameters()) + list(net.joiner.pred.parameters())
    for q in net.parameters():
        q.requires_grad_(False)
    for q in params:
        q.requires_grad_(True)
    opt = torch.optim.AdamW(params, lr=a.lr, weight_decay=1e-4)
    source = text_lm.TextSource()
    rng = random.Random(a.seed)
    fixed = source.batch(random.Random(12345), 1280)
    print(f"text nats a character {text_nats(net, fixed):.3f}", flush=True)
    start = time.time()
    step = 0
    while not over_budget(a, start, step):
        fall = falling_lr(a, budget_spent(a, start, step))
        for g in opt.param_groups:
            g["lr"] = min(1.0, (step + 1) / max(1, a.warmup)) * fall
        opt.zero_grad()
        loss = net.text_loss(*targets(source.batch(rng, a.text_batch)))
        loss.backward()
        torch.nn.utils.clip_grad_norm_(params, 5.0)
        opt.step()
        step += 1
        if step % 100 == 0:
            print(f"step {step} {(time.time() - start) / 60:.1f} min loss {loss.item():.3f}",
                  flush=True)
    print(f"final step {step} text nats a character {text_nats(net, fixed):.3f}", flush=True)
    tmp = a.checkpoint + ".tmp"
    torch.save({"model": net.state_dict(), "step": 0, "frozen_norm": frozen_norm}, tmp)
    os.replace(tmp, a.checkpoint)
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("datadir")
    p.add_argument("checkpoint")
    p.add_argument("--minutes", type=float, default=70)
    p.add_argument("--steps", type=int, default=0,
                   help="steps to train for, the rate falling over them (--minutes still stops)")
    p.add_argument("--threads", type=int, default=5)
    p.add_argument("--frames", type=int, default=8000, help="padded input frames per batch")
    p.add_argument("--lr", type=float, default=2e-3)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--warmup", type=int, default=300,
                   help="steps of rising learning rate (fewer when continuing a run)")
    p.add_argument("--end-lr", type=float, default=0.0,
                   help="learning rate reached at the end of the budget")
    p.add_argument("--replicas", type=int, default=1,
                   help="batches run at once, each on its own copy of the model")
    p.add_argument("--strong-masks", action="store_true",
                   help="wider frequency masks and a time mask about every second")
    p.add_argument("--keep", action="store_true",
                   help="keep each five-minute checkpoint beside it, as CHECKPOINT.stepN")
    p.add_argument("--freeze-lower", type=int, default=0,
                   help="encoder blocks kept fixed, with the convolutions below them")
    p.add_argument("--text-lm", type=float, default=0.0,
                   help="weight of the prediction network's language-model loss on text")
    p.add_argument("--text-batch", type=int, default=64, help="texts per step for --text-lm")
    p.add_argument("--text-only", action="store_true",
                   help="train only the prediction side, on text_lm.py's texts")
    a = p.parse_args()
    if a.steps < 0:
        p.error("--steps: a count of steps, 0 for the --minutes budget alone")

    torch.set_num_threads(a.threads)
    torch.set_flush_denormal(True)
    torch.manual_seed(a.seed)
    rng = random.Random(a.seed)
    net = M.Transducer()
    frozen_norm = False
    if os.path.exists(a.checkpoint):
        saved = torch.load(a.checkpoint)
        net.load_state_dict(saved["model"])
        frozen_norm = saved.get("frozen_norm", False)
        print("continuing from", a.checkpoint, "(norms fixed)" if frozen_norm else "")

    if not 0 <= a.freeze_lower <= len(net.encoder.blocks):
        p.error(f"--freeze-lower: the encoder has {len(net.encoder.blocks)} blocks")
    frozen = ([net.encoder.conv, net.encoder.proj] + list(net.encoder.blocks[:a.freeze_lower])
              if a.freeze_lower else [])
    for m in frozen:
        for q in m.parameters():
            q.requires_grad_(False)
    if a.text_only:
        return train_text_only(net, frozen_norm, a)
    text_source = text_lm.TextSource() if a.text_lm > 0 else None
    replicas = [net] + [copy.deepcopy(net) for _ in range(a.replicas - 1)]
    pool = cf.ThreadPoolExecutor(a.replicas) if a.replicas > 1 else None

    def train_mode():
        for r in replicas:
            train_replica(r)

    def train_replica(r):
        r.train()
        r.encoder.conv.train(not frozen)
        r.encoder.proj.train(not frozen)
        for block in r.encoder.blocks[:a.freeze_lower]:
            block.eval()
        if frozen_norm:
            for m in r.modules():
                if isinstance(m, torch.nn.BatchNorm1d):
                    m.eval()
                    for q in m.parameters():
                        q.requires_grad_(False)
    print(f"parameters: {M.count_parameters(net):,}", flush=True)
    train_mode()
    opt = torch.optim.AdamW([q for q in net.parameters() if q.requires_grad], lr=a.lr,
                            weight_decay=1e-4)
    data = Data(a.datadir)
    start = time.time()
    last_save = start
    step = 0
    warmup = max(1, a.warmup)

    def save():
        tmp = a.checkpoint + ".tmp"
        torch.save({"model": net.state_dict(), "step": step, "frozen_norm": frozen_norm}, tmp)
        os.replace(tmp, a.checkpoint)
        if a.keep:
            shutil.copyfile(a.checkpoint, f"{a.checkpoint}.step{step}")

    params = [q for q in net.parameters() if q.requires_grad]

    def run(r, batch):
        r.zero_grad(set_to_none=False)
        loss = r.loss(*batch)
        if math.isfinite(loss.item()):
            loss.backward()
            return loss.item()
        return None

    def groups(batches):
        for k in range(0, len(batches) - len(replicas) + 1, len(replicas)):
            yield batches[k:k + len(replicas)]

    text_loss = torch.tensor(0.0)
    done = False
    while not done:
        data.refresh()
        print(f"pass over {len(data.feats)} utterances", flush=True)
        for idxs in groups(data.batches(a.frames, rng)):
            elapsed = time.time() - start
            if over_budget(a, start, step):
                done = True
                break
            fall = falling_lr(a, budget_spent(a, start, step))
            lr = min(1.0, (step + 1) / warmup) * fall
            for g in opt.param_groups:
                g["lr"] = lr
            batches = [collate(data, idx, rng, strong=a.strong_masks) for idx in idxs]
            if pool is None:
                losses = [run(net, batches[0])]
            else:
                losses = list(pool.map(run, replicas, batches))
            good = [k for k, v in enumerate(losses) if v is not None]
            if good:
                for qs in zip(*(r.parameters() for r in replicas)):
                    if qs[0].requires_grad:
                        qs[0].grad = sum(qs[k].grad for k in good) / len(good)
                if text_source is not None:
                    text_loss = net.text_loss(*targets(text_source.batch(rng, a.text_batch)))
                    (a.text_lm * text_loss).backward()
                torch.nn.utils.clip_grad_norm_(params, 5.0)
                opt.step()
                with torch.no_grad():
                    for r in replicas[1:]:
                        for q, q0 in zip(r.parameters(), net.parameters()):
                            q.copy_(q0)
            step += 1
            if step % 50 == 0:
                mean = sum(losses[k] for k in good) / max(1, len(good))
                text = f" text {text_loss.item():.3f}" if text_source is not None else ""
                print(f"step {step} {elapsed / 60:.1f} min lr {lr:.2e} loss {mean:.3f}{text}",
                      flush=True)
            if step % 500 == 0:
                cer, exact = evaluate(net, data.dev, train_mode)
                print(f"  dev CER {cer:.3f} exact {exact:.3f}", flush=True)
            if time.time() - last_save > 300:
                save()
                last_save = time.time()
    save()
    cer, exact = evaluate(net, data.dev, train_mode)
    print(f"final step {step} dev CER {cer:.3f} exact {exact:.3f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
