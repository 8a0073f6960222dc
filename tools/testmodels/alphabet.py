"""The tone alphabet of the synthetic test models.

Each token is a pure tone at the centre frequency of one band of the 80-band Kaldi fbank that
the speech runtime computes for streaming models (HTK mel scale, 20-7600 Hz, 16 kHz). Text is
"spoken" as a tone per character with a short gap between tones, so a recogniser built on these
bands hears the text back exactly, while real speech, whose energy is spread over many bands,
is never taken for a token.

The feature banks are simulated here (numpy) only to pick, for each model family, which band a
tone lands in and how loud and how isolated it is; the models then use thresholds well inside
what the tones give and well outside what speech gives.
"""

import numpy as np

SAMPLE_RATE = 16000
WORD_SEPARATOR = "\u2581"  # the runtime shows it as a space
# Class order: the order of tokens in every model's tokens file (after any leading blank).
TOKENS = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [WORD_SEPARATOR]
# Every other Kaldi band from 22 (about 741 Hz) to 74 (about 6225 Hz).
KALDI_BANDS = [22 + 2 * i for i in range(len(TOKENS))]

TONE_SECONDS = 0.150
GAP_SECONDS = 0.060
RAMP_SECONDS = 0.005  # raised-cosine edges keep clicks out of the other bands
AMPLITUDE = 0.25

NUM_BINS = 80
FRAME = 400  # 25 ms
FFT = 512
HIGH_FREQ = 7600.0  # Nyquist less 400 Hz, the runtime's default


def _htk_mel(f):
    return 1127.0 * np.log(1.0 + np.asarray(f, dtype=float) / 700.0)


def _htk_hz(m):
    return 700.0 * (np.exp(np.asarray(m, dtype=float) / 1127.0) - 1.0)


def _slaney_mel(f):
    f = np.asarray(f, dtype=float)
    return np.where(f <= 1000, f * 3 / 200,
                    15 + 27 * np.log(np.maximum(f, 1e-9) / 1000) / np.log(6.4))


def _slaney_hz(m):
    m = np.asarray(m, dtype=float)
    return np.where(m <= 15, 200 / 3 * m, 1000 * np.exp((m - 15) * np.log(6.4) / 27))


def _kaldi_bank():
    """Streaming models: Kaldi triangles in the HTK mel domain, 20-7600 Hz."""
    lo, hi = _htk_mel(20.0), _htk_mel(HIGH_FREQ)
    delta = (hi - lo) / (NUM_BINS + 1)
    mel = _htk_mel(np.arange(FFT // 2 + 1) * SAMPLE_RATE / FFT)
    bank = np.zeros((NUM_BINS, FFT // 2 + 1))
    for b in range(NUM_BINS):
        left, centre, right = lo + b * delta, lo + (b + 1) * delta, lo + (b + 2) * delta
        rising = (mel - left) / (centre - left)
        falling = (right - mel) / (right - centre)
        bank[b] = np.where((mel > left) & (mel < right), np.minimum(rising, falling), 0)
    return bank


def _librosa_bank():
    """Offline NeMo models: Slaney-scale triangles in Hz with Slaney norm, 0-7600 Hz."""
    lo, hi = _slaney_mel(0.0), _slaney_mel(HIGH_FREQ)
    delta = (hi - lo) / (NUM_BINS + 1)
    hz = np.arange(FFT // 2 + 1) * SAMPLE_RATE / FFT
    bank = np.zeros((NUM_BINS, FFT // 2 + 1))
    for b in range(NUM_BINS):
        left, centre, right = (_slaney_hz(lo + i * delta) for i in (b, b + 1, b + 2))
        rising = (hz - left) / (centre - left)
        falling = (right - hz) / (right - centre)
        tri = np.where((hz > left) & (hz < right), np.minimum(rising, falling), 0)
        bank[b] = tri * 2 / (right - left)
    return bank


def _log_fbank(frame, bank, remove_dc):
    x = np.asarray(frame, dtype=float).copy()
    if remove_dc:
        x -= x.mean()
    y = x.copy()
    y[1:] -= 0.97 * x[:-1]
    y[0] -= 0.97 * x[0]
    y *= (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / (FRAME - 1))) ** 0.85  # Povey
    power = np.abs(np.fft.rfft(y, FFT)) ** 2
    return np.log(np.maximum(bank @ power, np.finfo(np.float32).eps))


def tone_frequency(token):
    """The tone of a token: the centre of its Kaldi band."""
    lo, hi = _htk_mel(20.0), _htk_mel(HIGH_FREQ)
    delta = (hi - lo) / (NUM_BINS + 1)
    band = KALDI_BANDS[TOKENS.index(token)]
    return float(_htk_hz(lo + (band + 1) * delta))


# Bands closer than this to a token's band are its own (the tone leaks into them); the rest
# must be far quieter for a frame to count as that token.
NEAR_BANDS = 3


class Calibration:
    """Which band each token lands in for one feature bank, and the thresholds to use."""

    def __init__(self, bands, loud, margin, isolation):
        self.bands = bands          # feature index per token, in class order
        self.near = NEAR_BANDS
        self.loud = loud            # log energy the token's band must exceed
        self.margin = margin        # over the next-loudest token band
        self.isolation = isolation  # over every band farther than NEAR_BANDS from it


def _calibrate(bank, remove_dc):
    t = np.arange(FRAME) / SAMPLE_RATE
    bands, own, margins, isolations = [], [], [], []
    energies = []
    for token in TOKENS:
        e = _log_fbank(AMPLITUDE * np.sin(2 * np.pi * tone_frequency(token) * t + 0.3), bank,
                       remove_dc)
        energies.append(e)
        bands.append(int(np.argmax(e)))
    if len(set(bands)) != len(bands):
        raise SystemExit("tone alphabet: two tokens share a feature band")
    for i, e in enumerate(energies):
        b = bands[i]
        own.append(e[b])
        margins.append(e[b] - max(e[bands[j]] for j in range(len(TOKENS)) if j != i))
        isolations.append(e[b] - max(e[j] for j in range(NUM_BINS) if abs(j - b) > NEAR_BANDS))
    # Tones give margins of 4.7 nats and more and isolations of 8.7 and more; espeak-ng speech
    # stays under 3 and 2.1. Frames at a tone's edges are quieter, hence the wide loudness room.
    cal = Calibration(bands, loud=min(own) - 3.0, margin=3.0, isolation=5.0)
    if min(margins) < cal.margin + 1.0 or min(isolations) < cal.isolation + 2.0:
        raise SystemExit("tone alphabet: tones are not separable in this feature bank")
    return cal


def streaming_calibration():
    return _calibrate(_kaldi_bank(), remove_dc=True)


def nemo_calibration():
    return _calibrate(_librosa_bank(), remove_dc=False)


def text_tokens(text):
    """The tokens that speak text: letters (case ignored) and spaces as word separators."""
    tokens = []
    for ch in text:
        if ch == " ":
            tokens.append(WORD_SEPARATOR)
        elif ch.upper() in TOKENS and ch.upper() != WORD_SEPARATOR:
            tokens.append(ch.upper())
        else:
            raise ValueError(f"no tone for {ch!r}: use letters A-Z and spaces")
    return tokens


def synthesize(text, lead_seconds=0.3, tail_seconds=0.5):
    """16 kHz int16 samples speaking text in tones."""
    tone_n = int(round(TONE_SECONDS * SAMPLE_RATE))
    gap_n = int(round(GAP_SECONDS * SAMPLE_RATE))
    ramp_n = int(round(RAMP_SECONDS * SAMPLE_RATE))
    envelope = np.ones(tone_n)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(ramp_n) / ramp_n)
    envelope[:ramp_n] = ramp
    envelope[-ramp_n:] = ramp[::-1]
    t = np.arange(tone_n) / SAMPLE_RATE
    parts = [np.zeros(int(round(lead_seconds * SAMPLE_RATE)))]
    for i, token in enumerate(text_tokens(text)):
        if i:
            parts.append(np.zeros(gap_n))
        parts.append(AMPLITUDE * envelope * np.sin(2 * np.pi * tone_frequency(token) * t))
    parts.append(np.zeros(int(round(tail_seconds * SAMPLE_RATE))))
    samples = np.concatenate(parts)
    return np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
