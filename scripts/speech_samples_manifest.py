#!/usr/bin/python3
"""Writes the manifest of the recorded human speech that scripts/setup unpacked.

Usage: speech_samples_manifest.py SAMPLES_DIR

SAMPLES_DIR holds one folder per Debian package, as dpkg-deb unpacked it. The manifest,
SAMPLES_DIR/manifest.tsv, has a header line and then one line per recording:
"file<TAB>sample rate<TAB>transcript", the file relative to SAMPLES_DIR. Transcripts are the
packages' own texts, with only their markup taken away; a prompt that is not speech keeps its
text in brackets or parentheses ("[ascending tones]", "(1 second of silence)"), as the package
wrote it. Raw files are 16-bit little-endian mono.
"""

import gzip
import os
import re
import sys
import wave
import xml.etree.ElementTree as ET

PS = "pocketsphinx-testdata/usr/share/pocketsphinx/test/data"
ASTERISK = "asterisk-core-sounds-en-wav/usr/share/asterisk/sounds/en_US_f_Allison"
ASTERISK_TEXT = "asterisk-core-sounds-en/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"
SPHINXTRAIN_SA1 = "sphinxtrain/usr/lib/x86_64-linux-gnu/sphinxtrain/python/cmusphinx/test/sa1.wav"
TRANSCRIBER = "transcriber/usr/share/doc/transcriber/examples"


def wav_rate(path):
    with wave.open(path, "rb") as w:
        return w.getframerate()


def sphinx_transcripts(path):
    """Lines "<s> text </s> (id)" or "text (id)" -> {id: text}."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^(.*)\(([^()]+)\)\s*$", line.strip())
            if m:
                text = m.group(1).replace("<s>", " ").replace("</s>", " ")
                out[m.group(2)] = " ".join(text.split())
    return out


def asterisk_rows(root):
    texts = {}
    with gzip.open(os.path.join(root, ASTERISK_TEXT), "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith(";") or ":" not in line:
                continue
            name, text = line.split(":", 1)
            texts[name.strip()] = " ".join(text.split())
    base = os.path.join(root, ASTERISK)
    rows = []
    for dirpath, _, files in os.walk(base):
        for name in files:
            if not name.endswith(".wav"):
                continue
            path = os.path.join(dirpath, name)
            key = os.path.relpath(path, base)[:-4]
            if key in texts:
                rows.append((os.path.relpath(path, root), wav_rate(path), texts[key]))
    return rows


def pocketsphinx_rows(root):
    rows = []
    cards = sphinx_transcripts(os.path.join(root, PS, "cards", "cards.transcription"))
    for key, text in cards.items():
        path = os.path.join(PS, "cards", f"{key}.wav")
        rows.append((path, wav_rate(os.path.join(root, path)), text))
    books = sphinx_transcripts(os.path.join(root, PS, "librivox", "transcription"))
    for key, text in books.items():
        path = os.path.join(PS, "librivox", f"{key}.wav")
        rows.append((path, wav_rate(os.path.join(root, path)), text))
    # The digit string is the one TIDIGITS recording shipped as audio ("z" is zero).
    rows.append((os.path.join(PS, "tidigits", "dhd.2934z.raw"), 16000, "two nine three four zero"))
    rows.append((os.path.join(PS, "goforward.raw"), 16000, "go forward ten meters"))
    return rows


def transcriber_rows(root):
    """The conversation, decompressed beside its archive, with the transcript's turns joined."""
    folder = os.path.join(root, TRANSCRIBER)
    sph = os.path.join(folder, "know.sph")
    with gzip.open(sph + ".gz", "rb") as src, open(sph + ".tmp", "wb") as dst:
        dst.write(src.read())
    os.replace(sph + ".tmp", sph)
    with open(os.path.join(folder, "know.trs"), "rb") as f:
        data = f.read()
    # The DTD it names is not shipped: parse without it.
    data = re.sub(rb"<!DOCTYPE[^>]*>", b"", data)
    tree = ET.fromstring(data)
    text = " ".join("".join(turn.itertext()) for turn in tree.iter("Turn"))
    text = re.sub(r"\{[^}]*\}", " ", text).replace("((", "").replace("))", "")
    return [(os.path.relpath(sph, root), 8000, " ".join(text.split()))]


def main():
    root = sys.argv[1]
    rows = pocketsphinx_rows(root) + asterisk_rows(root)
    rows.append((SPHINXTRAIN_SA1, wav_rate(os.path.join(root, SPHINXTRAIN_SA1)),
                 "she had your dark suit in greasy wash water all year"))
    rows += transcriber_rows(root)
    rows.sort()
    tmp = os.path.join(root, "manifest.tsv.tmp")
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write("file\trate\ttranscript\n")
        for path, rate, text in rows:
            f.write(f"{path}\t{rate}\t{text}\n")
    os.replace(tmp, os.path.join(root, "manifest.tsv"))
    print(f"setup: speech samples: {len(rows)} recordings in the manifest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
