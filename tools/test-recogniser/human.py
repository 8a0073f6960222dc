"""Recorded human speech from the Debian packages scripts/setup unpacks (third_party/speech-samples).

The studio prompts of one speaker (the asterisk sound set) are the human voice the recogniser
learns; a fixed tenth of their recordings, by a hash of the prompt's name, is kept out of
training. Of those, the ones whose text no training draw ever said (no training prompt has
it, no utterance of the committed model's training data spoke it whole: check_held_out.py)
are the held-out set, listed in asterisk-held-out.txt; the others (a text another recording
of the same speaker says, or one a draw spoke) are set aside, neither trained on nor held
out. Training draws never say a held-out text (draws.py). Transcripts are made into the recogniser's own text (lower
case, numbers spelled out, "*" as "star" and "#" as "pound"); a prompt whose transcript cannot
be read that way without guessing (abbreviations, acronyms, long numbers, notes about the
recording) or that is not speech at all is left out of both sets.
"""

import hashlib
import os
import re
import wave

import phrases

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.environ.get("OMBREL_SPEECH_SAMPLES",
                         os.path.join(HERE, "..", "..", "third_party", "speech-samples"))
ASTERISK_PREFIX = "asterisk-core-sounds-en-wav/usr/share/asterisk/sounds/en_US_f_Allison/"
HELD_OUT_LIST = os.path.join(HERE, "asterisk-held-out.txt")
MAX_SECONDS = 15.0

ONES = "zero one two three four five six seven eight nine".split()
TEENS = ("ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen "
         "nineteen").split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()


def number_words(n):
    if n < 10:
        return ONES[n]
    if n < 20:
        return TEENS[n - 10]
    return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])


def recogniser_text(text):
    """The transcript as the recogniser writes it, or None when that would be a guess."""
    if re.search(r"\([^)]*\)", text) or re.fullmatch(r"\s*\[[^\]]*\]\s*", text):
        return None  # a note about the recording, or no speech at all
    text = re.sub(r"\s*\[.\]\s*$", "", text)  # "dash [-]": the sign beside its name
    if re.search(r"\b[A-Z]{2,}\b|[A-Za-z]\.[A-Za-z]|\d{3,}|\d[.,]\d|\d[A-Za-z]", text):
        return None  # acronyms, abbreviations, long or decimal numbers
    text = text.replace("*", " star ").replace("#", " pound ")
    text = re.sub(r"\d+", lambda m: f" {number_words(int(m.group()))} ", text)
    text = text.replace("-", " ")
    text = phrases.normalise(text)
    return text or None


def read_manifest():
    rows = []
    with open(os.path.join(SAMPLES, "manifest.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            path, rate, text = line.rstrip("\n").split("\t")
            rows.append((path, int(rate), text))
    return rows


def held_out(name):
    """About one recording in ten, by its name, kept out of training."""
    return hashlib.sha1(name.encode()).digest()[0] < 26


def asterisk_prompts():
    """[(name, path, text)] of the usable prompts, name being e.g. "phonetic/a_p"."""
    out = []
    for path, rate, text in read_manifest():
        if not path.startswith(ASTERISK_PREFIX):
            continue
        t = recogniser_text(text)
        if t is None:
            continue
        full = os.path.join(SAMPLES, path)
        with wave.open(full, "rb") as w:
            if w.getnframes() / w.getframerate() > MAX_SECONDS:
                continue
        out.append((path[len(ASTERISK_PREFIX):-4], full, t))
    return sorted(out)


def listed_held_out():
    """{name: text} of asterisk-held-out.txt."""
    with open(HELD_OUT_LIST, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("\t") for line in f if not line.startswith("#"))


def split_prompts():
    """(training prompts, held-out prompts): the held-out ones are those listed."""
    prompts = asterisk_prompts()
    listed = listed_held_out()
    return ([p for p in prompts if not held_out(p[0])], [p for p in prompts if p[0] in listed])


def set_aside_prompts():
    """Recordings kept out of training whose text training said: no held-out set."""
    listed = listed_held_out()
    return [p for p in asterisk_prompts() if held_out(p[0]) and p[0] not in listed]


def held_out_texts():
    return frozenset(listed_held_out().values())


def prompt_words():
    """The words of every usable prompt: the vocabulary the recogniser is to know. Only the
    held-out prompts' recordings and whole texts stay out of training, not their words."""
    return sorted({w for _, _, t in asterisk_prompts() for w in t.split()})


def read_samples(path, rate=None):
    """16-bit mono samples as floats, at the file's rate (raw files are 16 kHz)."""
    import numpy as np  # here only: the held-out check reads no sound
    if path.endswith(".raw"):
        return np.fromfile(path, dtype="<i2").astype(np.float32) / 32768, 16000
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2, path
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.astype(np.float32) / 32768, w.getframerate()


def other_speakers():
    """pocketsphinx's card and digit recordings: other speakers, never trained on."""
    out = []
    for path, _, text in read_manifest():
        if path.startswith("pocketsphinx-testdata/") and ("/cards/" in path or
                                                          "/tidigits/" in path):
            out.append((os.path.basename(path), os.path.join(SAMPLES, path),
                        phrases.normalise(text)))
    return sorted(out)


if __name__ == "__main__":
    train, held = split_prompts()
    print(f"{len(train)} training prompts, {len(held)} held out, "
          f"{len(set_aside_prompts())} set aside (check_held_out.py --write lists them)")
