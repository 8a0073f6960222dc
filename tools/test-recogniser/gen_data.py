#!/usr/bin/python3
"""Generates the training speech: espeak-ng utterances with their features.

Usage: gen_data.py OUTDIR [--utterances N] [--jobs 4] [--shard 1000] [--seed 1]
                   [--max-silence 1.2]

Each utterance is a command phrase or a few dictionary words (phrases.py), spoken with a random
English accent and training voice variant (voices.py), speed, pitch and word gap, then given a
random level, lead and tail silence (each up to --max-silence seconds) and, mostly, light noise. Its per-feature normalised
features (features.py) are stored as float16 in OUTDIR/shard-NNNNN.npz with the texts.
Shards that exist are kept, so an interrupted run continues where it stopped.
"""

import argparse
import multiprocessing as mp
import os
import random
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import features  # noqa: E402
import phrases  # noqa: E402
import voices  # noqa: E402

_WORDS = None
_VARIANTS = None


def _init():
    global _WORDS, _VARIANTS
    _WORDS = phrases.load_words()
    _VARIANTS = voices.split_variants()[0]


def augment(x, rng, max_silence):
    """Level, surrounding silence and noise as a microphone and the capture would add them."""
    gain = 10 ** (rng.uniform(-26, 0) / 20) / max(1e-4, np.abs(x).max())
    x = x * gain * rng.uniform(0.3, 0.95)
    lead = np.zeros(int(rng.uniform(0.0, max_silence) * 16000), dtype=np.float32)
    tail = np.zeros(int(rng.uniform(0.0, max_silence) * 16000), dtype=np.float32)
    x = np.concatenate([lead, x, tail])
    r = rng.random()
    if r < 0.7:
        level = np.sqrt(np.mean(x ** 2)) + 1e-9
        snr = rng.uniform(15, 45)
        noise = np.random.default_rng(rng.getrandbits(32)).standard_normal(len(x))
        if rng.random() < 0.5:  # brown-ish noise, like a fan
            noise = np.cumsum(noise)
            noise -= np.convolve(noise, np.ones(401) / 401, mode="same")
        noise = noise / (np.sqrt(np.mean(noise ** 2)) + 1e-9)
        x = x + noise.astype(np.float32) * level * 10 ** (-snr / 20)
    # As 16-bit capture samples.
    return np.clip(np.round(x * 32768), -32768, 32767).astype(np.float32) / 32768


def make(job):
    seed, max_silence = job
    rng = random.Random(seed)
    text = phrases.training_text(rng, _WORDS)
    voice = f"{rng.choice(voices.ACCENTS)}+{rng.choice(_VARIANTS)}"
    speed = rng.choice([rng.uniform(120, 230), rng.uniform(150, 190)])
    pitch = rng.uniform(10, 90)
    gap = rng.choice([0, 0, 0, 1, 2, 4])
    try:
        x = voices.speak(text, voice, speed, pitch, gap)
    except Exception:  # noqa: BLE001 - a voice that fails is skipped
        return None
    if len(x) < 1600:
        return None
    feats = features.features(augment(x, rng, max_silence))
    return text, feats.astype(np.float16)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("--utterances", type=int, default=48000)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--shard", type=int, default=1000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--max-silence", type=float, default=1.2,
                   help="longest silence added before and after, in seconds")
    a = p.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    with mp.Pool(a.jobs, initializer=_init) as pool:
        for s in range(0, a.utterances, a.shard):
            path = os.path.join(a.outdir, f"shard-{s // a.shard:05d}.npz")
            if os.path.exists(path):
                continue
            jobs = [(a.seed * 10_000_000 + i, a.max_silence)
                    for i in range(s, min(s + a.shard, a.utterances))]
            done = [r for r in pool.map(make, jobs, chunksize=16) if r is not None]
            texts = np.array([t for t, _ in done])
            lengths = np.array([f.shape[0] for _, f in done], dtype=np.int32)
            feats = np.concatenate([f for _, f in done])
            tmp = path + ".tmp.npz"
            np.savez(tmp, texts=texts, lengths=lengths, feats=feats)
            os.replace(tmp, path)
            print(f"{path}: {len(done)} utterances, {lengths.sum() / 100 / 3600:.2f} h", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
