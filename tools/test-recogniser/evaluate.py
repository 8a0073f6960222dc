#!/usr/bin/python3
"""Evaluates the exported model through the product's own recogniser (not Python).

Usage: evaluate.py MODELROOT [--ombrel-dev build/bin/ombrel-dev] [--commands 300] [--words 100]
                   [--jobs 4] [--errors FILE] [--no-human] [--natural 100] [--no-listen]

Speaks, with espeak-ng, command phrases that training never saw (phrases.held_out_commands)
and pairs of dictionary words, in voice variants that training never used
(voices.split_variants) or in an accent's own voice (training always adds a variant), over
the English accents, at random speeds and pitches, as 16 kHz
16-bit WAVs made as the tests make them (espeak-ng, then sox). Each WAV goes through
`ombrel-dev stt --processor processor-c --models MODELROOT`, and the transcripts are scored:
character error rate, word error rate and the share of phrases recognised exactly.

Then recorded human speech (human.py, from third_party/speech-samples): the asterisk prompts held
out of training by recording and by text (asterisk-held-out.txt, check_held_out.py), the
recordings kept out of training whose texts training said ("asterisk set aside", a report of
how much of the held-out figure before was training), and pocketsphinx's card and digit
recordings (other speakers, never trained on), each brought to 16 kHz by sox and scored the
same way.

Where flite and festival are installed, also --natural of those command phrases in each voice
built from a real speaker that training never used (natural.HELD_OUT), reported per voice, as a
report of how far the others carry.

Last, the spoken commands the tests and scripts/demo say (LISTEN_PHRASES, the end-to-end
profile's), in each accent's own voice as tests/fixtures/make_speech.sh speaks them, one
recording an accent, through `ombrel-dev listen` with the Silero VAD of third_party: the
whole chain, reported as the phrases it heard exactly.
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
    out += [{"set": "asterisk set aside", "text": text, "voice": name, "path": path}
            for name, path, text in human.set_aside_prompts()]
    out += [{"set": "pocketsphinx", "text": text, "voice": name, "path": path}
            for name, path, text in human.other_speakers()]
    return out


def natural_cases(n):
    out = []
    for voice in natural.HELD_OUT:
        if n <= 0 or not shutil.which(voice[0] if voice[0] == "flite" else "text2wave"):
            continue
        out += [{"set": "natural " + "+".join(voice), "text": text, "voice": "+".join(voice)}
                for text in phrases.held_out_commands(n)]
    return out


# The end-to-end profile's commands (tests/fixtures/e2e/profile.json) and the other phrases the
# road tests say.
LISTEN_PHRASES = ["lower the landing gear", "open the map", "raise the shields",
                  "fire primary weapons", "open the cargo bay", "deploy the cargo scoop"]
SOURCE = os.path.join(HERE, "..", "..")


def listen_accent(accent, tmp, ombrel_dev, root):
    """LISTEN_PHRASES in accent's own voice, 1 s of silence around each, through
    `ombrel-dev listen`: the transcripts of its speech captures, one for each phrase."""
    fmt = ["-t", "wavpcm", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer"]
    silence = os.path.join(tmp, f"listen-{accent}-silence.wav")
    subprocess.run(["sox", "-n", *fmt, silence, "trim", "0", "1.0"], check=True)
    parts = [silence]
    for i, text in enumerate(LISTEN_PHRASES):
        raw = os.path.join(tmp, f"listen-{accent}-raw{i}.wav")
        subprocess.run(["espeak-ng", "-v", accent, "-s", "160", "-w", raw, "--", text], check=True)
        phrase = os.path.join(tmp, f"listen-{accent}-phrase{i}.wav")
        subprocess.run(["sox", "-V1", "-R", raw, *fmt, phrase], check=True)
        parts += [phrase, silence]
    wav = os.path.join(tmp, f"listen-{accent}.wav")
    subprocess.run(["sox", "-V1", "-R", *parts, *fmt, wav], check=True)
    models = os.path.join(tmp, f"listen-{accent}-models")
    os.makedirs(os.path.join(models, "vad"))
    shutil.copy(os.path.join(SOURCE, "third_party", "silero-vad", "silero_vad_v5.onnx"),
                os.path.join(models, "vad", "silero_vad.onnx"))
    os.symlink(os.path.abspath(os.path.join(root, "stt")), os.path.join(models, "stt"))
    open(os.path.join(models, ".ombrel-test-model-root"), "w").close()
    run = subprocess.run([ombrel_dev, "listen", "--wav", wav, "--models", models,
                          "--processor", "processor-c", "--profile",
                          os.path.join(SOURCE, "tests", "fixtures", "e2e", "profile.json"),
                          "--inject", "record", "--speech", "silent"],
                         capture_output=True, text=True, env=dict(os.environ, HOME=models))
    if run.returncode != 0:
        raise RuntimeError(f"ombrel-dev listen failed for {accent}: {run.stderr}")
    heard = []
    for line in run.stdout.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and event.get("event") == "speech-capture":
            heard.append(" ".join(event.get("text", "").lower().split()))
    # Captures split or merged show as missing or extra phrases.
    heard += [""] * (len(LISTEN_PHRASES) - len(heard))
    return [{"set": "listen", "text": text, "voice": accent, "hyp": hyp}
            for text, hyp in zip(LISTEN_PHRASES, heard)] + [
        {"set": "listen", "text": "", "voice": accent, "hyp": hyp}
        for hyp in heard[len(LISTEN_PHRASES):]]


def run_case(case, tmp, index, ombrel_dev, root):
    wav = os.path.join(tmp, f"case{index}.wav")
    out = ["-t", "wavpcm", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav]
    if "path" in case:
        src = [case["path"]]
        if src[0].endswith(".raw"):
            src = ["-t", "raw", "-r", "16000", "-e", "signed-integer", "-b", "16", "-c", "1"] + src
        subprocess.run(["sox", "-V1", "-R", *src, *out, "pad", "0.3", "0.3"], check=True)
    elif case["set"].startswith("natural"):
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
                   help="held-out command phrases in each held-out flite or festival voice")
    p.add_argument("--no-listen", action="store_true",
                   help="leave out the spoken commands through ombrel-dev listen")
    a = p.parse_args()
    todo = (cases(a.commands, a.words) + ([] if a.no_human else human_cases())
            + natural_cases(a.natural))
    with tempfile.TemporaryDirectory() as tmp, cf.ThreadPoolExecutor(a.jobs) as pool:
        results = list(pool.map(lambda ic: run_case(ic[1], tmp, ic[0], a.ombrel_dev, a.root),
                                enumerate(todo)))
        if not a.no_listen:
            for part in pool.map(lambda accent: listen_accent(accent, tmp, a.ombrel_dev, a.root),
                                 voices.ACCENTS):
                results += part
    _, held = voices.split_variants()
    print(f"held-out voice variants: {' '.join(held)}, and no variant")
    kinds = ["commands", "words", "asterisk", "asterisk set aside", "pocketsphinx"]
    kinds += ["natural " + "+".join(v) for v in natural.HELD_OUT] + ["listen"]
    for kind in kinds:
        mine = [r for r in results if r["set"] == kind]
        if not mine:
            continue
        s = score(mine)
        print(f"{kind}: {s['phrases']} phrases, CER {100 * s['cer']:.1f}%, "
              f"WER {100 * s['wer']:.1f}%, exact {100 * s['exact']:.1f}% "
              f"({round(s['exact'] * s['phrases'])} of {s['phrases']})")
    if a.errors:
        with open(a.errors, "w", encoding="utf-8") as f:
            for r in results:
                if r["hyp"] != r["text"]:
                    f.write(f"{r['set']}\t{r['voice']}\t{r['text']}\t{r['hyp']}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
