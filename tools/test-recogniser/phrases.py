"""What the test recogniser hears: the phrases of game commands and a broad English word list.

Texts are lower case letters, apostrophes and single spaces; numbers are spelled out, as a
recogniser writes what it hears. Command phrases are split by a hash of the text into the
training set and a held-out set that training never sees.
"""

import hashlib
import random
import re

TOKENS = ["▁"] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + ["'"]  # then <blk>

VERBS = """lower raise open close fire deploy toggle target boost retract extend activate
deactivate engage disengage launch eject stop start select switch cycle arm disarm jump
increase decrease reset lock unlock enable disable show hide call request dock undock
charge scan reload equip drop land""".split()

OBJECTS = """landing gear|map|galaxy map|system map|shields|weapons|hardpoints|cargo scoop|
lights|headlights|missiles|torpedoes|engines|thrusters|flaps|throttle|power|shield cells|
heat sink|chaff|night vision|flight assist|frame shift drive|supercruise|boost|afterburner|
next target|previous target|nearest enemy|highest threat|wingman|the turret|the door|the hatch|
the ramp|the canopy|the inventory|the menu|the radio|the scanner|the camera|the beacon|
countermeasures|primary weapons|secondary weapons|fire group|the landing pad|the autopilot|
the hyperdrive|the jump drive|the reactor|the cargo bay|the gear|the brakes|parking brake|
the radar|the comms|the lights|the wipers|the horn|the engine|the vehicle|the tank|the gun|
the shield|the map|the quest log|the journal|the scope|the sights|the grenade|the flare""".replace("\n", "").split("|")

NUMBERS = """zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen
fifteen sixteen seventeen eighteen nineteen twenty thirty forty fifty sixty seventy eighty
ninety hundred""".split()

WAKE = ["hey ombrel", "ombrel", "computer", "hey computer", "ok computer", "okay computer",
        "hello computer", "hey jarvis", "jarvis", "hey ship", "ok ombrel", "hey assistant"]

EXTRA = ["yes", "no", "cancel", "confirm", "abort", "stop", "go left", "go right", "move up",
         "move down", "forward", "back", "full throttle", "half throttle", "quarter throttle",
         "power to shields", "power to engines", "power to weapons", "balance power", "all stop",
         "full speed", "half speed", "reverse", "hold position", "attack my target", "defend me",
         "regroup", "cover me", "form up", "follow me", "request docking", "open comms",
         "fire at will", "cease fire"]

TEMPLATES = [
    "{v} {o}", "{v} {o}", "{v} {o}", "{v} the {o}", "{v} {o} now", "{w} {v} {o}",
    "{v} {o} {n}", "{v} {n}", "{o} {n}", "set {o} to {n}", "set {o} to {n} percent",
    "{v} {o} to {n}", "fire {o} {n}", "target {o}", "{w}", "{w} {v} {o} {n}",
    "{v} {o} and {v2} {o2}", "select fire group {n}", "throttle {n} percent",
    "{v} {n} {o}", "{w} {n}",
]

WORD_OK = re.compile(r"^[a-z]+$")


def edit_distance(a, b):
    """Levenshtein distance between two sequences (strings, or lists of words)."""
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def load_words(path="/usr/share/dict/american-english"):
    words = []
    with open(path, encoding="utf-8", errors="ignore") as f:
        for line in f:
            w = line.strip()
            # Proper nouns and possessives are left out: the rest covers English spelling.
            if WORD_OK.match(w) and 2 <= len(w) <= 12:
                words.append(w)
    return words


def held_out(text):
    """About one command phrase in eight is kept out of training."""
    return hashlib.sha1(text.encode()).digest()[0] < 32


def number(rng):
    r = rng.random()
    if r < 0.6:
        return rng.choice(NUMBERS[:21])
    if r < 0.85:
        return f"{rng.choice(NUMBERS[20:28])} {rng.choice(NUMBERS[1:10])}"
    return rng.choice(NUMBERS[20:])


def command_phrase(rng):
    t = rng.choice(TEMPLATES)
    text = t.format(v=rng.choice(VERBS), o=rng.choice(OBJECTS).strip(), n=number(rng),
                    w=rng.choice(WAKE), v2=rng.choice(VERBS), o2=rng.choice(OBJECTS).strip())
    if rng.random() < 0.08:
        text = rng.choice(EXTRA).strip()
    return normalise(text)


def word_phrase(rng, words):
    n = rng.choice([1, 1, 2, 2, 3, 3, 4])
    return " ".join(rng.choice(words) for _ in range(n))


def normalise(text):
    text = text.lower().replace("the the", "the")
    text = re.sub(r"[^a-z' ]", " ", text)
    return " ".join(text.split())


def training_text(rng, words):
    """A command phrase (not held out) half the time, else a few dictionary words."""
    if rng.random() < 0.5:
        while True:
            text = command_phrase(rng)
            if not held_out(text):
                return text
    return word_phrase(rng, words)


def held_out_commands(count, seed=7):
    rng = random.Random(seed)
    out, seen = [], set()
    while len(out) < count:
        text = command_phrase(rng)
        if held_out(text) and text not in seen:
            seen.add(text)
            out.append(text)
    return out
