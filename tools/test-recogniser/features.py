"""The speech runtime's front end for the NeMo transducer model type, in numpy.

The runtime (kaldi-native-fbank, as configured for "nemo_transducer") computes 80 log-mel
bins at 16 kHz: 25 ms frames every 10 ms, frames centred on the shift with reflected edges
(snip_edges false), no dither, no DC removal, pre-emphasis 0.97, the Povey window, a 512-point
FFT of the power spectrum, librosa's Slaney mel filters from 0 to 7600 Hz, and
log(max(energy, FLT_EPSILON)). With the model's "normalize_type" set to "per_feature" it then
normalises every bin over the whole utterance: (x - mean) / (std + 1e-5), population std.

check_features.py proves these match the runtime's own: it runs a WAV through the product's
recogniser with a model whose encoder spells chosen feature values out as digits.
"""

import numpy as np

SAMPLE_RATE = 16000
FRAME_LENGTH = 400
FRAME_SHIFT = 160
N_FFT = 512
NUM_BINS = 80
LOW_FREQ = 0.0
HIGH_FREQ = 7600.0
PREEMPH = 0.97
FLT_EPSILON = np.finfo(np.float32).eps


def _hz_to_mel(f):
    # Slaney: linear below 1 kHz, logarithmic above.
    f = np.asarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep,
                    mels)


def _mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    freqs = f_sp * m
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)


def mel_filters():
    """(80, 257): librosa.filters.mel(sr=16000, n_fft=512, n_mels=80, fmin=0, fmax=7600)."""
    fftfreqs = np.linspace(0, SAMPLE_RATE / 2, 1 + N_FFT // 2)
    mel_f = _mel_to_hz(np.linspace(_hz_to_mel(LOW_FREQ), _hz_to_mel(HIGH_FREQ), NUM_BINS + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    weights = np.zeros((NUM_BINS, len(fftfreqs)))
    for i in range(NUM_BINS):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_f[2:NUM_BINS + 2] - mel_f[:NUM_BINS])
    weights *= enorm[:, None]
    return weights.astype(np.float32)


_MEL = mel_filters()
_WINDOW = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME_LENGTH) / (FRAME_LENGTH - 1))) ** 0.85


def num_frames(n):
    return (n + FRAME_SHIFT // 2) // FRAME_SHIFT


def fbank(samples):
    """samples: float in [-1, 1] at 16 kHz -> (T, 80) float32 log-mel."""
    x = np.asarray(samples, dtype=np.float64)
    n = len(x)
    t = num_frames(n)
    if t == 0:
        return np.zeros((0, NUM_BINS), dtype=np.float32)
    starts = np.arange(t) * FRAME_SHIFT + FRAME_SHIFT // 2 - FRAME_LENGTH // 2
    idx = starts[:, None] + np.arange(FRAME_LENGTH)[None, :]
    # Reflection at both ends, as the runtime's frame extraction does.
    while True:
        neg = idx < 0
        big = idx >= n
        if not neg.any() and not big.any():
            break
        idx = np.where(neg, -idx - 1, idx)
        idx = np.where(big, 2 * n - 1 - idx, idx)
    frames = x[idx]
    pre = frames.copy()
    pre[:, 1:] -= PREEMPH * frames[:, :-1]
    pre[:, 0] -= PREEMPH * frames[:, 0]
    pre *= _WINDOW
    spec = np.fft.rfft(pre, n=N_FFT, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(np.float32)
    mel = power @ _MEL.T
    return np.log(np.maximum(mel, FLT_EPSILON)).astype(np.float32)


def normalize_per_feature(feats):
    """(T, 80) -> each bin to zero mean, unit (population) std over the utterance."""
    mean = feats.mean(axis=0, keepdims=True)
    std = np.sqrt(np.maximum(((feats - mean) ** 2).mean(axis=0, keepdims=True), 0))
    return ((feats - mean) / (std + 1e-5)).astype(np.float32)


def features(samples):
    return normalize_per_feature(fbank(samples))
