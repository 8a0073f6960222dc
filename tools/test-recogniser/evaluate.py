#!/usr/bin/python3
"""Evaluates the exported model through the product's own recogniser (not Python).

Usage: evaluate.py MODELROOT [--ombrel-dev build/bin/ombrel-dev] [--commands 300] [--words 100]
                   [--jobs 4] [--errors FILE] [--no-human] [--natural 100]

Speaks, with espeak-ng, command phrases that training never saw (phrases.held_out_commands)
and pairs of dictionary words, in voice variants that training never used
(voices.split_variants) or in an accent's own voice (training always adds a variant), over
the English accents, at random speeds and pitches, as 16 kHz
16-bit WAVs made as the tests make them (espeak-ng, then sox). Each WAV goes through
`ombrel-dev stt --processor processor-c --models MODELROOT`, and the transcripts are scored:
character error rate, word error rate and the share of phrases recognised exactly.

Then recorded human speech (human.py, from third_party/speech-samples): the asterisk prompts held
out of training (asterisk-held-out.txt), and pocketsphinx's card and digit recordings (other
speakers, never trained on), each brought to 16 kHz by sox and scored the same way.

Where flite is installed, also --natural of those command phrases in the voice built from a
real speaker that training never used (natural.HELD_OUT), as a report of how far the others
carry.
"""

import argparse
import concurrent.futures as cf
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import human  # noqa: E402
import natural  # noqa: E402
import phrases  # noqa: E402
import voices  # noqa: E402


def cases(n_commands, n_words, seed=11):
    rng = random.Random(seed)
    _, held = voices.split_variants()
    words = phrases.load_words()
    out = []
    for text in phrases.held_out_commands(n_commands):
        out.append(("commands", text))
    for _ in range(n_words):
        out.append(("words", " ".join(rng.choice(words) for _ in range(2))))
    result = []
    # Each accent's own voice (no variant) is never used in training either.
    pool = held + [None]
    for kind, text in out:
        variant = rng.choice(pool)
        accent = rng.choice(voices.ACCENTS)
        voice = accent if variant is None else f"{accent}+{variant}"
        result.append({"set": kind, "text": text, "voice": voice,
                       "speed": rng.randint(130, 200), "pitch": rng.randint(30, 70)})
    return result


def human_cases():
    _, held = human.split_prompts()
    out = [{"set": "asterisk", "text": text, "voice": name, "path": path}
           for name, path, text in held]
    out += [{"set": "pocketsphinx", "text": text, "voice": name, "path": path}
            for name, path, text in human.other_speakers()]
    return out


def natural_cases(n):
    if n <= 0 or not shutil.which("flite"):
        return []
    rng = random.Random(13)
    return [{"set": "natural", "text": text, "voice": "+".join(rng.choice(natural.HELD_OUT))}
            for text in phrases.held_out_commands(n)]


def run_case(case, tmp, index, ombrel_dev, root):
    wav = os.path.join(tmp, f"case{index}.wav")
    out = ["-t", "wavpcm", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav]
    if "path" in case:
        src = [case["path"]]
        if src[0].endswith(".raw"):
            src = ["-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16", "-c", "1"] + src
        subprocess.run(["sox", "-V1", "-R", *src, *out, "pad", "0.3", "0.3"], check=True)
    elif case["set"] == "natural":
        raw = os.path.join(tmp, f"raw{index}.wav")
        with open(raw, "wb") as f:
            f.write(natural.synthesise(case["text"], tuple(case["voice"].split("+"))))
        subprocess.run(["sox", "-V1", "-R", raw, *out], check=True)
    else:
        raw = os.path.join(tmp, f"raw{index}.wav")
        subprocess.run(["espeak-ng", "-v", case["voice"], "-s", str(case["speed"]), "-p",
                        str(case["pitch"]), "-w", raw, "--", case["text"]], check=True)
        subprocess.run(["sox", "-V1", "-R", raw, *out], check=True)
    run = subprocess.run([ombrel_dev, "stt", "--processor", "processor-c", "--lang", "en",
                          "--wav", wav, "--models", root], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"ombrel-dev failed on {case}: {run.stderr}")
    hyp = json.loads(run.stdout.strip().splitlines()[-1])["text"]
    return dict(case, hyp=" ".join(hyp.lower().split()))


def score(results):
    ce = cn = we = wn = exact = 0
    for r in results:
        ce += phrases.edit_distance(r["hyp"], r["text"])
        cn += len(r["text"])
        we += phrases.edit_distance(r["hyp"].split(), r["text"].split())
        wn += len(r["text"].split())
        exact += r["hyp"] == r["text"]
    return {"phrases": len(results), "cer": ce / max(1, cn), "wer": we / max(1, wn),
            "exact": exact / max(1, len(results))}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--ombrel-dev",
                   default=os.path.join(HERE, "..", "..", "build", "bin", "ombrel-dev"))
    p.add_argument("--commands", type=int, default=300)
    p.add_argument("--words", type=int, default=100)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--errors", help="write the misrecognised phrases here")
    p.add_argument("--no-human", action="store_true", help="leave out the recorded human speech")
    p.add_argument("--natural", type=int, default=100,
                   help="held-out command phrases in the held-out flite or festival voice")
    a = p.parse_args()
    todo = (cases(a.commands, a.words) + ([] if a.no_human else human_cases())
            + natural_cases(a.natural))
    with tempfile.TemporaryDirectory() as tmp, cf.ThreadPoolExecutor(a.jobs) as pool:
        results = list(pool.map(lambda ic: run_case(ic[1], tmp, ic[0], a.ombrel_dev, a.root),
                                enumerate(todo)))
    _, held = voices.split_variants()
    print(f"held-out voice variants: {' '.join(held)}, and no variant")
    for kind in ("commands", "words", "asterisk", "pocketsphinx", "natural"):
        mine = [r for r in results if r["set"] == kind]
        if not mine:
            continue
        s = score(mine)
        print(f"{kind}: {s['phrases']} phrases, CER {100 * s['cer']:.1f}%, "
              f"WER {100 * s['wer']:.1f}%, exact {100 * s['exact']:.1f}%")
    if a.errors:
        with open(a.errors, "w", encoding="utf-8") as f:
            for r in results:
                if r["hyp"] != r["text"]:
                    f.write(f"{r['set']}\t{r['voice']}\t{r['text']}\t{r['hyp']}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
