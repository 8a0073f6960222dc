"""Synthetic voices built from recordings of real speakers: flite's built-in voices and
festival's diphone and HTS voices (Debian packages flite, festival, festvox-kallpc16k,
festvox-kdlpc16k, festvox-us-slt-hts; installed for training only).

They sound nearer human speech than espeak-ng's formant voices, so they bridge the voices the
recogniser knows and the recorded speaker. Some are held out of training (HELD_OUT).
"""

import os
import subprocess
import tempfile

import voices

# (engine, voice): flite's -voice names, festival's voice_NAME functions.
VOICES = [("flite", "kal"), ("flite", "kal16"), ("flite", "awb"), ("flite", "rms"),
          ("flite", "slt"), ("festival", "kal_diphone"), ("festival", "ked_diphone"),
          ("festival", "cmu_us_slt_arctic_hts")]

# Trained on: flite's built-in American voices (kal, at 8 and 16 kHz, and slt) and awb, and
# festival's kal_diphone and cmu_us_slt_arctic_hts. Every other voice is kept for hearing how
# far the others generalise: flite's rms (a man no other voice has) and festival's
# ked_diphone (another man, from festvox-kdlpc16k).
HELD_OUT = [("flite", "rms"), ("festival", "ked_diphone")]


def training_voices():
    return [v for v in VOICES if v not in HELD_OUT]


def synthesise(text, voice):
    """The engine's own WAV of text (its own rate: 8, 16 or 32 kHz), as bytes."""
    engine, name = voice
    with tempfile.TemporaryDirectory(prefix="natural-") as tmp:
        out = os.path.join(tmp, "x.wav")
        if engine == "flite":
            subprocess.run(["flite", "-voice", name, "-t", text, "-o", out],
                           capture_output=True, check=True, timeout=60)
        else:
            subprocess.run(["text2wave", "-eval", f"(voice_{name})", "-o", out],
                           input=text.encode(), capture_output=True, check=True, timeout=60)
        with open(out, "rb") as f:
            return f.read()


def speak(text, voice, effects=()):
    """text in voice, through sox effects, as float samples at 16 kHz."""
    return voices.sox(["-t", "wav", "-"], effects, synthesise(text, voice))
