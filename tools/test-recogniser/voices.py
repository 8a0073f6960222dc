"""espeak-ng voices: English accents combined with voice variants.

A fixed part of the variants is never used in training; the evaluation speaks with those.
"""

import glob
import os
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
    raw = subprocess.run(["sox", "-V1", "-R", *source, "-t", "raw", "-r", "16000", "-c", "1", "-b",
                          "16", "-e", "signed-integer", "-", *effects], input=data,
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0


def _variant_file(name):
    out = subprocess.run(["espeak-ng", "--version"], capture_output=True, text=True,
                         check=True).stdout
    data = out.split("Data at:")[1].strip()
    path = f"{data}/voices/!v/{name}"
    # A file name with a space ("Mr serious") is listed by its first word.
    return path if os.path.exists(path) else sorted(glob.glob(glob.escape(path) + " *"))[0]


def variant_traits(name):
    """A variant's sound as numbers: base pitch and range, the frequency factor of formants 0-8,
    and whether it uses the Klatt synthesiser; what is missing takes espeak-ng's defaults."""
    pitch = [82.0, 118.0]
    formants = [100.0] * 9
    klatt = 0.0
    with open(_variant_file(name), encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.split("//")[0].split()
            if not fields or fields[0].startswith("#"):
                continue
            key = fields[0].lower()
            try:
                if key == "pitch" and len(fields) >= 3:
                    pitch = [float(fields[1]), float(fields[2])]
                elif key == "formant" and len(fields) >= 3 and 0 <= int(fields[1]) <= 8:
                    formants[int(fields[1])] = float(fields[2])
                elif key == "klatt":
                    klatt = 1.0
            except ValueError:
                continue
    return [p / 40.0 for p in pitch] + [v / 20.0 for v in formants] + [3.0 * klatt]


def neighbours(targets, count=3):
    """The `count` training variants nearest each of `targets` by variant_traits: voices like
    the ones heard worst, to train on without training on those themselves."""
    train = training_variants()
    traits = {n: variant_traits(n) for n in train}
    out = []
    for t in targets:
        mine = variant_traits(t)
        near = sorted(train, key=lambda n: sum((a - b) ** 2 for a, b in zip(mine, traits[n])))
        out += [n for n in near[:count] if n not in out]
    return out
