"""espeak-ng voices: English accents combined with voice variants.

A fixed part of the variants is never used in training; the evaluation speaks with those.
"""

import subprocess

import numpy as np

# Every English voice of espeak-ng (its MBROLA voices are not installed here).
ACCENTS = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-rp",
           "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]

# Variants that change the voice too far from speech (whispering, croaking) were left out of
# the first model; training now takes every variant but the held-out ones (all_variants(True)).
SKIP = {"whisper", "whisperf", "croak"}


def all_variants(every=False):
    out = subprocess.run(["espeak-ng", "--voices=variant"], capture_output=True, text=True,
                         check=True).stdout.splitlines()[1:]
    names = []
    for line in out:
        fields = line.split()
        if len(fields) >= 5 and fields[4].startswith("!v/"):
            name = fields[4][3:]
            if every or name not in SKIP:
                names.append(name)
    return sorted(set(names), key=str.lower)


def split_variants():
    """(training, held out): every seventh variant, in name order, is held out."""
    names = all_variants()
    held = [n for i, n in enumerate(names) if i % 7 == 3]
    train = [n for n in names if n not in held]
    return train, held


def training_variants():
    """Every variant that is not held out, those left out of the first model's training too."""
    _, held = split_variants()
    return [n for n in all_variants(every=True) if n not in held]


def room(rng):
    """sox effects of a random room (reverberance, damping, room size, pre-delay), or none."""
    if rng.random() >= 0.35:
        return []
    return ["reverb", str(rng.randint(20, 80)), str(rng.randint(20, 80)),
            str(rng.randint(10, 100)), "100", str(rng.randint(0, 30))]


def speak(text, voice, speed=160, pitch=50, gap=0, effects=()):
    """espeak-ng speech of text as float samples at 16 kHz (resampled by sox, as the tests do,
    after any sox effects given)."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "-s", str(int(speed)), "-p", str(int(pitch)),
                          "-g", str(int(gap)), "--stdout", "--", text],
                         capture_output=True, check=True).stdout
    return sox(["-t", "wav", "-"], effects, wav)


def sox(source, effects=(), data=None):
    """source (sox input arguments) through effects, as float samples at 16 kHz."""
    raw = subprocess.run(["sox", "-V1", *source, "-t", "raw", "-r", "16000", "-c", "1", "-b",
                          "16", "-e", "signed-integer", "-", *effects], input=data,
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0
