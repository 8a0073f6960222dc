#!/usr/bin/python3
"""Generates the training speech: espeak-ng utterances with their features.

Usage: gen_data.py OUTDIR [--utterances N] [--jobs 4] [--shard 1000] [--seed 1]
                   [--max-silence 1.2] [--human 0.0] [--wide] [--telephone 0.0]
                   [--prompt-text 0.0] [--human-concat 0.0] [--favour V,V --favour-share 0.0]
                   [--natural-share 0.0] [--telephone-rate-only]

Each utterance is a command phrase or a few dictionary words (phrases.py), spoken with a random
English accent and training voice variant (voices.py), speed, pitch and word gap, then given a
random level, lead and tail silence (each up to --max-silence seconds) and, mostly, light noise.
With --wide, the voices are every variant that is not held out, speed and pitch range wider
and about a third of the utterances get a room's reverberation (sox). A share of --human
utterances is instead a training prompt of the recorded human speaker (human.py), played
slightly faster or slower, higher or lower, in a random room, resampled to 16 kHz by sox, with
the same level, silence and noise; a share of --human-concat of those is two to four prompts
in a row. A share of --favour-share espeak-ng utterances takes its variant from the training
variants nearest (voices.neighbours) the held-out ones named by --favour, never those
themselves. A share of --telephone synthetic utterances goes through a telephone band first
(300-3400 Hz band-pass, then 8 kHz; --telephone-rate-only: 8 kHz only), as band-limited as the
human prompts; a share of --prompt-text speaks a training
prompt's text or a few words of the prompts' vocabulary. No utterance says a held-out prompt's
text (draws.py draws the source and text of each). A share of --natural-share of the
synthetic (not recorded) utterances is spoken instead by a voice built from a real speaker's
recordings (natural.py: flite and festival, natural.HELD_OUT never drawn), its text drawn as the
espeak-ng ones are, its speed and pitch varied by sox, with the same rooms and band-limiting.
Its per-feature normalised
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

import draws  # noqa: E402
import features  # noqa: E402
import natural  # noqa: E402
import voices  # noqa: E402

_TEXTS = None
_VARIANTS = None
_FAVOURED = None


def _init(wide, with_human, favour, telephone_band=True):
    global _TEXTS, _VARIANTS, _FAVOURED, _TELEPHONE_BAND
    _TELEPHONE_BAND = telephone_band
    _FAVOURED = voices.neighbours(favour) if favour else []
    _TEXTS = draws.Texts(with_human)
    _VARIANTS = voices.training_variants() if wide else voices.split_variants()[0]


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


def speak_human(rng, prompts):
    """Training prompts (draws.Texts.human_prompts), altered: several are said one after
    another (the same alteration and room for all, short pauses between), so that the voice
    is heard in word sequences no single prompt has."""
    count = len(prompts)
    effects = ["speed", f"{rng.uniform(0.88, 1.12):.3f}"]
    if rng.random() < 0.5:
        effects += ["pitch", str(rng.randint(-250, 250))]
    if rng.random() < 0.3:
        effects += ["tempo", "-s", f"{rng.uniform(0.85, 1.15):.3f}"]
    effects += voices.room(rng)
    if count == 1:
        return prompts[0][2], voices.sox([prompts[0][1]], effects)
    pieces, texts = [], []
    for _, path, text in prompts:
        x = voices.sox([path], effects)
        if pieces and sum(len(p) for p in pieces) + len(x) > 12 * 16000:
            break  # no longer than the longest prompts
        if pieces:
            pieces.append(np.zeros(int(rng.uniform(0.05, 0.4) * 16000), dtype=np.float32))
        pieces.append(x)
        texts.append(text)
    return " ".join(texts), np.concatenate(pieces)


# The band a telephone line passes (300-3400 Hz), then 8 kHz and back, as the capture brings
# telephone-rate audio up to 16 kHz. False: 8 kHz only (0-4 kHz), as the runs before had it.
_TELEPHONE_BAND = True


def telephone_band():
    return (["sinc", "300-3400"] if _TELEPHONE_BAND else []) + ["rate", "8000"]


def speak_espeak(rng, text, wide, telephone=0.0, favour_share=0.0):
    # No draw at a share of 0, so that earlier recipes make the same data as before.
    favoured = _FAVOURED and favour_share > 0 and rng.random() < favour_share
    voice = f"{rng.choice(voices.ACCENTS)}+{rng.choice(_FAVOURED if favoured else _VARIANTS)}"
    if wide:
        speed = rng.choice([rng.uniform(100, 270), rng.uniform(150, 190)])
        pitch = rng.uniform(0, 99)
        effects = voices.room(rng)
    else:
        speed = rng.choice([rng.uniform(120, 230), rng.uniform(150, 190)])
        pitch = rng.uniform(10, 90)
        effects = []
    if telephone > 0 and rng.random() < telephone:
        effects = effects + telephone_band()
    gap = rng.choice([0, 0, 0, 1, 2, 4])
    return text, voices.speak(text, voice, speed, pitch, gap, effects)


def speak_natural(rng, text, telephone=0.0):
    """A training voice of natural.py, a little faster or slower (sox tempo keeps the pitch)
    and, for half, higher or lower, then a room and band-limiting as for espeak-ng."""
    voice = rng.choice(natural.training_voices())
    effects = ["tempo", "-s", f"{rng.uniform(0.8, 1.25):.3f}"]
    if rng.random() < 0.5:
        effects += ["pitch", str(rng.randint(-300, 300))]
    effects += voices.room(rng)
    if telephone > 0 and rng.random() < telephone:
        effects += telephone_band()
    return text, natural.speak(text, voice, effects)


def make(job):
    (seed, max_silence, human_share, wide, telephone, prompt_share, concat, favour_share,
     natural_share) = job
    rng = random.Random(seed)
    # The source and text come first (check_held_out.py replays them), then the sound.
    source, said = _TEXTS.draw(rng, human_share, concat, natural_share, prompt_share)
    try:
        if source == "human":
            text, x = speak_human(rng, said)
        elif source == "natural":
            text, x = speak_natural(rng, said, telephone)
        else:
            text, x = speak_espeak(rng, said, wide, telephone, favour_share)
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
    p.add_argument("--human", type=float, default=0.0,
                   help="share of utterances from the recorded human prompts")
    p.add_argument("--wide", action="store_true",
                   help="every voice variant not held out, wider speeds and pitches, rooms")
    p.add_argument("--telephone", type=float, default=0.0,
                   help="share of synthetic utterances in a telephone band (300-3400 Hz, "
                        "then 8 kHz)")
    p.add_argument("--telephone-rate-only", action="store_true",
                   help="the --telephone share through 8 kHz only, no band-pass (as the "
                        "recipes before the band had it)")
    p.add_argument("--prompt-text", type=float, default=0.0,
                   help="share of espeak-ng utterances speaking the human prompts' words "
                        "(needs --human)")
    p.add_argument("--human-concat", type=float, default=0.0,
                   help="share of the human utterances made of two to four prompts in a row")
    p.add_argument("--favour", default="",
                   help="held-out variants (comma-separated) whose nearest training variants "
                        "get --favour-share of the espeak-ng utterances")
    p.add_argument("--favour-share", type=float, default=0.0)
    p.add_argument("--natural-share", type=float, default=0.0,
                   help="share of the synthetic utterances in flite's and festival's voices "
                        "(natural.py) instead of espeak-ng's")
    a = p.parse_args()
    favour = [v for v in a.favour.split(",") if v]
    _, held = voices.split_variants()
    if any(v not in held for v in favour):
        p.error("--favour names held-out variants only: " + " ".join(held))
    os.makedirs(a.outdir, exist_ok=True)
    with mp.Pool(a.jobs, initializer=_init, initargs=(a.wide, a.human > 0, favour,
                                                       not a.telephone_rate_only)) as pool:
        for s in range(0, a.utterances, a.shard):
            path = os.path.join(a.outdir, f"shard-{s // a.shard:05d}.npz")
            if os.path.exists(path):
                continue
            jobs = [(a.seed * 10_000_000 + i, a.max_silence, a.human, a.wide, a.telephone,
                     a.prompt_text, a.human_concat, a.favour_share, a.natural_share)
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
