"""The small character-level transducer (RNN-T).

Encoder: two stride-2 convolutions (4x subsampling, 40 ms output frames), a projection and
eight residual depthwise-separable convolution blocks over time (about +-1.1 s of context).
Prediction network: an embedding and one GRU layer, started from the blank symbol as the
runtime's NeMo transducer search does. Joiner: additive, tanh,
then the logits of the 28 characters and blank (blank last, as the runtime expects).
"""

import torch
from torch import nn

import phrases

VOCAB = len(phrases.TOKENS) + 1  # with blank
BLANK = VOCAB - 1
FEAT_DIM = 80
CONV_CHANNELS = 16
ENC_CHANNELS = 256
ENC_KERNEL = 5
ENC_DILATIONS = (1, 2, 1, 2, 4, 1, 2, 1)
ENC_OUT = 192
PRED_EMBED = 64
PRED_HIDDEN = 192
PRED_LAYERS = 1
JOIN_DIM = 160
SUBSAMPLING = 4


def encode_text(text):
    ids = []
    for ch in text:
        ids.append(0 if ch == " " else phrases.TOKENS.index(ch))
    return ids


def decode_ids(ids):
    return "".join(" " if i == 0 else phrases.TOKENS[i] for i in ids).strip()


def subsampled_lengths(lengths):
    for _ in range(2):
        lengths = torch.div(lengths - 1, 2, rounding_mode="floor") + 1
    return lengths


class Block(nn.Module):
    """Depthwise-separable convolution over time with a residual: parallel over frames, so it
    trains fast on a CPU, unlike a recurrent encoder."""

    def __init__(self, channels, kernel, dilation):
        super().__init__()
        self.depth = nn.Conv1d(channels, channels, kernel, padding=dilation * (kernel // 2),
                               dilation=dilation, groups=channels)
        self.point = nn.Conv1d(channels, channels, 1)
        self.norm = nn.BatchNorm1d(channels)
        self.drop = nn.Dropout(0.1)

    def forward(self, x):
        return x + self.drop(torch.relu(self.norm(self.point(self.depth(x)))))


class Encoder(nn.Module):
    def __init__(self, channels=None, dilations=None):
        super().__init__()
        channels = channels or ENC_CHANNELS
        dilations = dilations or ENC_DILATIONS
        self.conv = nn.Sequential(
            nn.Conv2d(1, CONV_CHANNELS, 3, stride=2, padding=1), nn.ReLU(),
            nn.Conv2d(CONV_CHANNELS, CONV_CHANNELS, 3, stride=2, padding=1), nn.ReLU())
        self.proj = nn.Conv1d(CONV_CHANNELS * (FEAT_DIM // 4), channels, 1)
        self.blocks = nn.Sequential(*[Block(channels, ENC_KERNEL, d) for d in dilations])
        self.out = nn.Conv1d(channels, ENC_OUT, 1)

    def forward(self, x, lengths):
        """x (N, 80, T) -> (N, ENC_OUT, T'), lengths (N)."""
        y = self.conv(x.transpose(1, 2).unsqueeze(1))  # N, C, T', 20
        n, c, t, f = y.shape
        y = self.proj(y.permute(0, 1, 3, 2).reshape(n, c * f, t))
        return self.out(self.blocks(y)), subsampled_lengths(lengths)


class Predictor(nn.Module):
    def __init__(self):
        super().__init__()
        self.embed = nn.Embedding(VOCAB, PRED_EMBED)
        # A GRU trains about three times faster than an LSTM here; the runtime's second
        # prediction-network state (an LSTM's cell) is passed through unchanged.
        self.rnn = nn.GRU(PRED_EMBED, PRED_HIDDEN, num_layers=PRED_LAYERS, batch_first=True)

    def forward(self, y, state=None):
        """y (N, U) ids -> (N, U, PRED_HIDDEN), state (PRED_LAYERS, N, PRED_HIDDEN)."""
        out, state = self.rnn(self.embed(y), state)
        return out, state


class Joiner(nn.Module):
    def __init__(self):
        super().__init__()
        self.enc = nn.Linear(ENC_OUT, JOIN_DIM)
        self.pred = nn.Linear(PRED_HIDDEN, JOIN_DIM)
        self.out = nn.Linear(JOIN_DIM, VOCAB)

    def forward(self, enc, pred):
        """enc (..., ENC_OUT), pred (..., PRED_HIDDEN), broadcastable -> logits (..., VOCAB)."""
        return self.out(torch.tanh(self.enc(enc) + self.pred(pred)))


class Transducer(nn.Module):
    def __init__(self, enc_channels=None, dilations=None):
        super().__init__()
        self.encoder = Encoder(enc_channels, dilations)
        self.predictor = Predictor()
        self.joiner = Joiner()

    def loss(self, feats, feat_lengths, targets, target_lengths):
        import torchaudio.functional as F
        enc, enc_lengths = self.encoder(feats, feat_lengths)
        enc = enc.transpose(1, 2)
        n = targets.shape[0]
        start = torch.full((n, 1), BLANK, dtype=torch.long)
        pred, _ = self.predictor(torch.cat([start, targets.long()], dim=1))
        logits = self.joiner(enc.unsqueeze(2), pred.unsqueeze(1))  # N, T', U+1, V
        return F.rnnt_loss(logits, targets.int(), enc_lengths.int(), target_lengths.int(),
                           blank=BLANK, reduction="mean", clamp=-1)

    def text_loss(self, targets, target_lengths):
        """The prediction network as a language model: the next character of each text, from
        the joiner with a zero encoder output and blank left out (the transducer's internal
        language model): the cross-entropy summed over each text, the mean over the texts, as
        the transducer loss is summed over each utterance."""
        n, u = targets.shape
        start = torch.full((n, 1), BLANK, dtype=torch.long)
        pred, _ = self.predictor(torch.cat([start, targets.long()[:, :-1]], dim=1))
        logits = self.joiner(torch.zeros(ENC_OUT), pred)[..., :BLANK]
        mask = torch.arange(u).unsqueeze(0) < target_lengths.unsqueeze(1)
        losses = nn.functional.cross_entropy(logits.transpose(1, 2), targets.long(),
                                             reduction="none")
        return (losses * mask).sum() / n

    @torch.no_grad()
    def greedy(self, feats):
        """feats (T, 80) -> ids, the runtime's greedy search (at most 10 symbols a frame)."""
        enc, _ = self.encoder(feats.t().unsqueeze(0), torch.tensor([feats.shape[0]]))
        enc = enc.transpose(1, 2)
        pred, state = self.predictor(torch.tensor([[BLANK]]))
        ids = []
        for t in range(enc.shape[1]):
            for _ in range(10):
                k = int(self.joiner(enc[0, t], pred[0, 0]).argmax())
                if k == BLANK:
                    break
                ids.append(k)
                pred, state = self.predictor(torch.tensor([[k]]), state)
        return ids


def count_parameters(m):
    return sum(p.numel() for p in m.parameters())
