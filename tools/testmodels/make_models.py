#!/usr/bin/python3
"""Lays out a complete model root of synthetic test models.

Usage: make_models.py [--silero PATH] OUTDIR

OUTDIR gets the folders the model locator looks in:
  vad/silero_vad.onnx                      the real Silero model (a symbolic link)
  stt/<processor folder>/...               tone-alphabet recognisers: the streaming transducer
                                           for "processor-a", the offline NeMo transducer for
                                           "processor-c" and "processor-e"; and for the Whisper
                                           processors, files that are present but are not
                                           ONNX models, so model checks refuse them before
                                           the speech runtime ever sees them
  kws/tone-alphabet-kws/...                the streaming transducer as a keyword model, with
                                           the phone dictionary "en.phone"

The keyword model hears the word separator but never emits it (like a phone-based keyword
model, which has no word boundaries), so a wake phrase's keyword line is just its words'
letters: "HEY JARVIS" is "H E Y J A R V I S @HEY_JARVIS", and tones for "hey jarvis" fire it.
en.phone spells every word of WORDS (and of --words FILE, one word a line) letter by letter.
Everything written is deterministic.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import alphabet  # noqa: E402
import graphs  # noqa: E402
import onnx  # noqa: E402

STREAMING_DIR = "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17"
STREAMING_FILES = ("encoder-epoch-99-avg-1.onnx", "decoder-epoch-99-avg-1.onnx",
                   "joiner-epoch-99-avg-1.onnx")
NEMO_DIRS = ("sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8",
             "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8")
NEMO_FILES = ("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx")
WHISPER = {"sherpa-onnx-whisper-small.en": "small.en", "sherpa-onnx-whisper-tiny.en": "tiny.en",
           "sherpa-onnx-whisper-tiny": "tiny", "sherpa-onnx-whisper-base": "base"}
KWS_DIR = "tone-alphabet-kws"
KWS_FILES = ("encoder-epoch-13-avg-2-chunk-16-left-64.onnx",
             "decoder-epoch-13-avg-2-chunk-16-left-64.onnx",
             "joiner-epoch-13-avg-2-chunk-16-left-64.onnx")

WORDS = """
HEY HELLO HI OK OKAY WORLD COMPUTER JARVIS OMBREL SYSTEM PROFILE ASSISTANT PILOT GAME
OPEN CLOSE MAP GEAR LANDING LIGHTS FIRE STOP START GO UP DOWN LEFT RIGHT YES NO
NOVA ATLAS ECHO ALPHA BRAVO CHARLIE DELTA ORION VEGA FRIDAY NAVIGATOR COMMANDER SHIP
""".split()


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def save(model, path):
    onnx.save(model, path)


def streaming_tokens():
    lines = ["<blk> 0"] + [f"{t} {i + 1}" for i, t in enumerate(alphabet.TOKENS)]
    return "\n".join(lines) + "\n"


def nemo_tokens():
    lines = [f"{t} {i}" for i, t in enumerate(alphabet.TOKENS)]
    lines.append(f"<blk> {len(alphabet.TOKENS)}")
    return "\n".join(lines) + "\n"


def phone_dictionary(words):
    entries = sorted({w.upper() for w in words if w.isalpha() and w.isascii()})
    return "".join(f"{w} {' '.join(w)}\n" for w in entries)


def write_streaming(folder, names, cal, silent_classes=()):
    os.makedirs(folder, exist_ok=True)
    k = len(alphabet.TOKENS)
    save(graphs.streaming_encoder(cal, silent_classes), os.path.join(folder, names[0]))
    save(graphs.streaming_decoder(k + 1), os.path.join(folder, names[1]))
    save(graphs.streaming_joiner(k), os.path.join(folder, names[2]))
    write_text(os.path.join(folder, "tokens.txt"), streaming_tokens())


def write_nemo(folder, cal):
    os.makedirs(folder, exist_ok=True)
    k = len(alphabet.TOKENS)
    save(graphs.nemo_encoder(cal), os.path.join(folder, NEMO_FILES[0]))
    save(graphs.nemo_decoder(blank_id=k), os.path.join(folder, NEMO_FILES[1]))
    save(graphs.nemo_joiner(k), os.path.join(folder, NEMO_FILES[2]))
    write_text(os.path.join(folder, "tokens.txt"), nemo_tokens())


def write_whisper(folder, prefix):
    os.makedirs(folder, exist_ok=True)
    placeholder = "not an ONNX model: placeholder of a synthetic Whisper folder\n"
    write_text(os.path.join(folder, f"{prefix}-encoder.int8.onnx"), placeholder)
    write_text(os.path.join(folder, f"{prefix}-decoder.int8.onnx"), placeholder)
    write_text(os.path.join(folder, f"{prefix}-tokens.txt"), "IQ== 0\nIg== 1\n")


def main():
    p = argparse.ArgumentParser(description="Write a model root of synthetic test models.")
    default_silero = os.path.join(HERE, "..", "..", "third_party", "silero-vad",
                                  "silero_vad_v5.onnx")
    p.add_argument("--silero", default=default_silero, help="the Silero VAD model to link")
    p.add_argument("--words", help="file of further dictionary words, one a line")
    p.add_argument("outdir")
    a = p.parse_args()

    silero = os.path.realpath(a.silero)
    if not os.path.isfile(silero):
        print(f"make_models.py: no Silero model at {silero}", file=sys.stderr)
        return 1
    words = list(WORDS)
    if a.words:
        with open(a.words, encoding="utf-8") as f:
            words += f.read().split()

    out = a.outdir
    vad = os.path.join(out, "vad")
    os.makedirs(vad, exist_ok=True)
    link = os.path.join(vad, "silero_vad.onnx")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(silero, link)

    streaming = alphabet.streaming_calibration()
    nemo = alphabet.nemo_calibration()
    stt = os.path.join(out, "stt")
    write_streaming(os.path.join(stt, STREAMING_DIR), STREAMING_FILES, streaming)
    for d in NEMO_DIRS:
        write_nemo(os.path.join(stt, d), nemo)
    for d, prefix in WHISPER.items():
        write_whisper(os.path.join(stt, d), prefix)

    kws = os.path.join(out, "kws", KWS_DIR)
    separator = alphabet.TOKENS.index(alphabet.WORD_SEPARATOR)
    write_streaming(kws, KWS_FILES, streaming, silent_classes=[separator])
    write_text(os.path.join(kws, "en.phone"), phone_dictionary(words))
    return 0


if __name__ == "__main__":
    sys.exit(main())
