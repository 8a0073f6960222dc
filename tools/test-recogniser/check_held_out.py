#!/usr/bin/python3
"""Checks that the held-out prompts (asterisk-held-out.txt) are held out by text as well as by
recording: exit 1, naming each fault, when one is not.

Usage: check_held_out.py [--write]

For each listed prompt: its recording is one kept out of training (human.held_out); no
training prompt has its text (another recording of the same speaker saying the same words);
and no utterance of any data set the committed model was trained on, nor of the models it was
trained from (LINEAGE, the recipes in README.md), said its text, whole or (a text of several
words) among other words. Those utterances' texts are replayed as gen_data.py drew them
(draws.py: an utterance's source and text are its first random draws), without the held-out
rule, which came after them. None of them said whole a held-out command phrase evaluate.py
speaks either. Then the rule itself: with it, the newest recipe and text_lm.py never say a
text of a recording kept out of training that no training prompt says, texts the same draws
without it say.

--write lists in asterisk-held-out.txt every recording kept out of training whose text passes.
Python's standard library only; needs wamerican's word list and third_party/speech-samples.
"""

import argparse
import collections
import os
import random
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import draws  # noqa: E402
import human  # noqa: E402
import phrases  # noqa: E402
import text_lm  # noqa: E402

# The data sets of the committed model and of each model it was trained from (the first,
# second, third and fourth models and run14), as (name, --seed, first utterance, end,
# --human, --human-concat, --natural-share, --prompt-text). A gen_data.py run that added
# shards to a folder is a row of its own: each utterance's draws depend on its index only.
LINEAGE = [
    ("first model (train)", 1, 0, 68000, 0.0, 0.0, 0.0, 0.0),
    ("second model (train2)", 3, 0, 36000, 0.4, 0.0, 0.0, 0.0),
    ("second model (train2, espeak-ng only)", 3, 36000, 44000, 0.0, 0.0, 0.0, 0.0),
    ("third model (train4)", 21, 0, 40000, 0.45, 0.0, 0.0, 0.0),
    ("third model (train4, espeak-ng only)", 21, 40000, 48000, 0.0, 0.0, 0.0, 0.0),
    ("fourth model (train5)", 31, 0, 31000, 0.45, 0.0, 0.0, 0.25),
    ("run14 (train14)", 61, 0, 32000, 0.45, 0.0, 0.35, 0.25),
]


def utterance_texts(texts, seed, first, end, human_share, concat, natural_share, prompt_share):
    """The texts utterances first..end-1 of a gen_data.py run say whole (a prompt said in a row
    with others also alone: the row may stop after it)."""
    for i in range(first, end):
        rng = random.Random(seed * 10_000_000 + i)
        source, said = texts.draw(rng, human_share, concat, natural_share, prompt_share)
        if source != "human":
            yield said
        else:
            yield from (" ".join(p[2] for p in said[:k]) for k in range(1, len(said) + 1))


def lineage_counts(candidates, within):
    """{(text, how): {data set: times}} over LINEAGE, drawn as it was then, for each of
    candidates said "whole" and each of within of several words "among other words"."""
    plain = draws.Texts(False, refuse=False)
    with_human = draws.Texts(True, refuse=False)
    multi = [t for t in within if " " in t]
    counts = collections.defaultdict(collections.Counter)
    for name, seed, first, end, human_share, concat, natural_share, prompt_share in LINEAGE:
        texts = with_human if human_share > 0 else plain
        for text in utterance_texts(texts, seed, first, end, human_share, concat,
                                    natural_share, prompt_share):
            if text in candidates:
                counts[(text, "whole")][name] += 1
            padded = f" {text} "
            for m in multi:
                if m != text and f" {m} " in padded:
                    counts[(m, "among other words")][name] += 1
    return counts


def faults_of(name, text, training_texts, counts):
    out = []
    if not human.held_out(name):
        out.append("its recording is a training prompt")
    if text in training_texts:
        out.append("a training prompt says the same text: " + ", ".join(training_texts[text]))
    for how in ("whole", "among other words"):
        if (text, how) in counts:
            out.append(f"said {how} in training " + ", ".join(
                f"{n} times in {where}" for where, n in counts[(text, how)].items()))
    return out


def refusal_faults(training_texts):
    """With the held-out rule, the newest recipe and text_lm.py say none of the kept-out
    recordings' texts that no training prompt says; without it they do (else this proves
    nothing)."""
    kept_out = frozenset(t for n, _, t in human.asterisk_prompts() if human.held_out(n) and
                         not any(draws.says(u, {t}) for u in training_texts))
    name, seed, first, end, human_share, concat, natural_share, prompt_share = LINEAGE[-1]
    out = []
    for refuse in (False, True):
        texts = draws.Texts(True, refuse=False)
        texts.refused = kept_out if refuse else frozenset()
        said = sum(draws.says(t, kept_out) for t in utterance_texts(
            texts, seed, first, end, human_share, concat, natural_share, prompt_share))
        lm = text_lm.TextSource(refused=kept_out if refuse else frozenset())
        rng = random.Random(1)
        said_lm = sum(draws.says(lm.text(rng), kept_out) for _ in range(end - first))
        rule = "with the held-out rule" if refuse else "without the held-out rule"
        print(f"{rule}: {name} says {said} times, text_lm {said_lm} times in {end - first} "
              f"draws, a text of the {len(kept_out)} kept out")
        if refuse and (said or said_lm):
            out.append(f"the held-out rule lets kept-out texts through ({said}, {said_lm})")
        if not refuse and not (said and said_lm):
            out.append("the replay without the rule says no kept-out text: it checks nothing")
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--write", action="store_true",
                   help="list every kept-out recording whose text passes")
    a = p.parse_args()
    prompts = human.asterisk_prompts()
    training_texts = collections.defaultdict(list)
    for name, _, text in prompts:
        if not human.held_out(name):
            training_texts[text].append(name)
    # evaluate.py's held-out command phrases too: their words and parts are the grammar's, so
    # only a command said whole is a fault.
    commands = phrases.held_out_commands(300)
    kept_out = frozenset(t for n, _, t in prompts if human.held_out(n)) | frozenset(
        human.listed_held_out().values())
    counts = lineage_counts(kept_out | frozenset(commands), kept_out)
    if a.write:
        passing = [(n, t) for n, _, t in prompts
                   if human.held_out(n) and not faults_of(n, t, training_texts, counts)]
        with open(human.HELD_OUT_LIST, "w", encoding="utf-8", newline="\n") as f:
            f.write("# asterisk prompts held out of the test recogniser's training, by recording "
                    "and by text (check_held_out.py): name<TAB>text\n")
            for name, text in passing:
                f.write(f"{name}\t{text}\n")
        print(f"listed {len(passing)} held-out prompts in {human.HELD_OUT_LIST}")
    listed = human.listed_held_out()
    known = {n: t for n, _, t in prompts}
    faults = []
    for name, text in sorted(listed.items()):
        mine = faults_of(name, text, training_texts, counts)
        if known.get(name) != text:
            mine.append("no usable prompt has this name and text")
        faults += [f"{name} ({text!r}): {f}" for f in mine]
    faults += [f"held-out command {t!r}: said whole in training " + ", ".join(
        f"{n} times in {where}" for where, n in counts[(t, "whole")].items())
        for t in commands if (t, "whole") in counts]
    faults += refusal_faults(training_texts)
    utterances = sum(end - first for _, _, first, end, *_ in LINEAGE)
    print(f"{len(listed)} held-out prompts and {len(commands)} held-out commands, {utterances} "
          f"training utterances replayed over {len(LINEAGE)} data sets")
    for f in faults:
        print("FAIL: " + f)
    if not faults:
        print("every held-out text is absent from every training draw")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
