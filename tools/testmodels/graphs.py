"""ONNX graphs of the synthetic tone-alphabet transducers.

Every encoder classifies each feature frame: the token whose band is the loudest of the token
bands, loud enough, clearly above the runner-up and far above every band not next to it; no
token otherwise. A token is emitted once per tone, at its first frame (an onset), so doubled
letters separated by a gap come out twice.

- Streaming (the runtime's LSTM transducer interface): the encoder keeps the last frame's class
  in its "h" state across chunks and outputs onsets; the joiner turns an onset into its token
  and anything else into blank (the streaming search emits at most one symbol per frame).
- Offline (the runtime's NeMo transducer interface): the encoder also outputs the running count
  of onsets; the decoder counts emitted symbols in its state; the joiner emits the onset's token
  only while fewer symbols than onsets have been emitted, so the search, which joins a frame
  again after every symbol, stops after one.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
BIG = 1.0e4
EMIT_LOGIT = 20.0
BLANK_LOGIT = 10.0


class _Builder:
    def __init__(self, prefix):
        self.nodes = []
        self.inits = []
        self.n = 0
        self.prefix = prefix

    def name(self, hint):
        self.n += 1
        return f"{self.prefix}{hint}_{self.n}"

    def const(self, value, dtype=np.float32, hint="c"):
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, hint=None, outputs=None, **attrs):
        outs = outputs or [self.name(hint or op_type.lower())]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0] if len(outs) == 1 else outs


def _classify(b, feats, cal, num_bins=80):
    """feats (N, T, 80) -> one-hot class per frame (N, T, K), zero where no token."""
    k = len(cal.bands)
    sel = b.op("Gather", [feats, b.const(cal.bands, np.int64)], axis=2)
    top = b.op("ReduceMax", [sel], axes=[2], keepdims=1)
    arg = b.op("ArgMax", [sel], axis=2, keepdims=1)
    onehot = b.op("Cast", [b.op("Equal", [arg, b.const(np.arange(k), np.int64)])],
                  to=TensorProto.FLOAT)
    second = b.op("ReduceMax", [b.op("Sub", [sel, b.op("Mul", [onehot, b.const(BIG)])])],
                  axes=[2], keepdims=1)
    # Per token, the loudest band farther than NEAR_BANDS from its own.
    mask = np.zeros((k, num_bins), dtype=np.float32)
    for i, band in enumerate(cal.bands):
        lo, hi = max(0, band - cal.near), min(num_bins, band + cal.near + 1)
        mask[i, lo:hi] = -BIG
    spread = b.op("Unsqueeze", [feats, b.const([2], np.int64)])
    far = b.op("ReduceMax", [b.op("Add", [spread, b.const(mask)])], axes=[3], keepdims=0)
    isolation = b.op("ReduceSum", [b.op("Mul", [onehot, b.op("Sub", [sel, far])]),
                                   b.const([2], np.int64)], keepdims=1)
    loud = b.op("Greater", [top, b.const(cal.loud)])
    clear = b.op("Greater", [b.op("Sub", [top, second]), b.const(cal.margin)])
    alone = b.op("Greater", [isolation, b.const(cal.isolation)])
    valid = b.op("Cast", [b.op("And", [b.op("And", [loud, clear]), alone])],
                 to=TensorProto.FLOAT)
    return b.op("Mul", [onehot, valid], hint="cls")


def _model(b, inputs, outputs, meta, name):
    graph = helper.make_graph(b.nodes, name, inputs, outputs, initializer=b.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="ombrel-testmodels")
    model.ir_version = 8
    for key, value in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    return model


def _vec(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


# ---- Streaming LSTM-type transducer ----------------------------------------------------------

CHUNK_FRAMES = 16  # feature frames per encoder run; no look-ahead
# The runtime takes a streaming encoder's output frames as 40 ms apart (its keyword spotter
# and endpoint rules count trailing blanks that way), so onsets are pooled four frames to one.
# Tones are far more than four frames apart, so no two onsets share an output frame.
SUBSAMPLING = 4


def streaming_encoder(cal, silent_classes=()):
    """x (N, T, 80), h (1, N, K), c (1, N, 1) -> onsets (N, T / 4, K), h', c'.

    Classes in silent_classes are heard (they still end the previous tone) but never emitted.
    """
    k = len(cal.bands)
    b = _Builder("enc_")
    cls = _classify(b, "x", cal)
    prev_last = b.op("Transpose", ["h"], perm=[1, 0, 2])
    before = b.op("Slice", [cls, b.const([0], np.int64), b.const([-1], np.int64),
                            b.const([1], np.int64)])
    prev = b.op("Concat", [prev_last, before], axis=1)
    onset = b.op("Mul", [cls, b.op("Sub", [b.const(1.0), prev])])
    keep = np.ones(k, dtype=np.float32)
    for i in silent_classes:
        keep[i] = 0
    kept = b.op("Mul", [onset, b.const(keep)])
    out_frames = CHUNK_FRAMES // SUBSAMPLING
    pooled = b.op("Reshape", [kept, b.const([-1, out_frames, SUBSAMPLING, k], np.int64)])
    b.op("ReduceMax", [pooled], axes=[2], keepdims=0, outputs=["encoder_out"])
    last = b.op("Slice", [cls, b.const([-1], np.int64), b.const([2**62], np.int64),
                          b.const([1], np.int64)])
    b.op("Transpose", [last], perm=[1, 0, 2], outputs=["next_h"])
    b.op("Identity", ["c"], outputs=["next_c"])
    meta = {"model_type": "lstm", "num_encoder_layers": 1, "T": CHUNK_FRAMES,
            "decode_chunk_len": CHUNK_FRAMES, "rnn_hidden_size": 1, "d_model": k}
    return _model(b,
                  [_vec("x", TensorProto.FLOAT, ["N", CHUNK_FRAMES, 80]),
                   _vec("h", TensorProto.FLOAT, [1, "N", k]),
                   _vec("c", TensorProto.FLOAT, [1, "N", 1])],
                  [_vec("encoder_out", TensorProto.FLOAT, ["N", CHUNK_FRAMES // SUBSAMPLING, k]),
                   _vec("next_h", TensorProto.FLOAT, [1, "N", k]),
                   _vec("next_c", TensorProto.FLOAT, [1, "N", 1])],
                  meta, "tone_streaming_encoder")


def streaming_decoder(vocab_size, context_size=2):
    """y (N, context) int64 -> decoder_out (N, 1); the joiner needs nothing from it."""
    b = _Builder("dec_")
    total = b.op("ReduceSum", [b.op("Cast", ["y"], to=TensorProto.FLOAT),
                               b.const([1], np.int64)], keepdims=1)
    b.op("Mul", [total, b.const(0.0)], outputs=["decoder_out"])
    return _model(b, [_vec("y", TensorProto.INT64, ["N", context_size])],
                  [_vec("decoder_out", TensorProto.FLOAT, ["N", 1])],
                  {"vocab_size": vocab_size, "context_size": context_size},
                  "tone_streaming_decoder")


def streaming_joiner(num_classes):
    """encoder_out (N, K), decoder_out (N, 1) -> logit (N, K + 1), blank first."""
    b = _Builder("join_")
    blank = b.op("Add", [b.op("Mul", ["decoder_out", b.const(0.0)]), b.const(BLANK_LOGIT)])
    tokens = b.op("Mul", ["encoder_out", b.const(EMIT_LOGIT)])
    b.op("Concat", [blank, tokens], axis=1, outputs=["logit"])
    return _model(b, [_vec("encoder_out", TensorProto.FLOAT, ["N", num_classes]),
                      _vec("decoder_out", TensorProto.FLOAT, ["N", 1])],
                  [_vec("logit", TensorProto.FLOAT, ["N", num_classes + 1])], {},
                  "tone_streaming_joiner")


# ---- Offline NeMo transducer -----------------------------------------------------------------

def nemo_encoder(cal):
    """audio_signal (N, 80, T), length (N) -> outputs (N, K + 1, T), encoded_lengths (N)."""
    k = len(cal.bands)
    b = _Builder("enc_")
    feats = b.op("Transpose", ["audio_signal"], perm=[0, 2, 1])
    cls = _classify(b, feats, cal)
    first = b.op("Slice", [cls, b.const([0], np.int64), b.const([1], np.int64),
                           b.const([1], np.int64)])
    before = b.op("Slice", [cls, b.const([0], np.int64), b.const([-1], np.int64),
                            b.const([1], np.int64)])
    prev = b.op("Concat", [b.op("Mul", [first, b.const(0.0)]), before], axis=1)
    onset = b.op("Mul", [cls, b.op("Sub", [b.const(1.0), prev])])
    count = b.op("CumSum", [b.op("ReduceSum", [onset, b.const([2], np.int64)], keepdims=1),
                            b.const(1, np.int64)])
    both = b.op("Concat", [onset, count], axis=2)
    b.op("Transpose", [both], perm=[0, 2, 1], outputs=["outputs"])
    b.op("Identity", ["length"], outputs=["encoded_lengths"])
    meta = {"vocab_size": k, "subsampling_factor": 1, "normalize_type": "NA",
            "pred_rnn_layers": 1, "pred_hidden": 1, "feat_dim": 80,
            "model_type": "EncDecRNNTBPEModel"}
    return _model(b,
                  [_vec("audio_signal", TensorProto.FLOAT, ["N", 80, "T"]),
                   _vec("length", TensorProto.INT64, ["N"])],
                  [_vec("outputs", TensorProto.FLOAT, ["N", k + 1, "T"]),
                   _vec("encoded_lengths", TensorProto.INT64, ["N"])],
                  meta, "tone_nemo_encoder")


def nemo_decoder(blank_id):
    """targets (N, 1) int32, target_length (N) int32, states (1, N, 1) x2 -> the symbol count."""
    b = _Builder("dec_")
    symbol = b.op("Cast", [b.op("Not", [b.op("Equal", ["targets", b.const(blank_id, np.int32)])])],
                  to=TensorProto.FLOAT)
    b.op("Add", ["states.1", symbol], outputs=["states"])
    b.op("Transpose", ["states"], perm=[1, 2, 0], outputs=["decoder_output"])
    b.op("Identity", ["target_length"], outputs=["target_length_out"])
    b.op("Identity", ["onnx::Slice_3"], outputs=["c_out"])
    return _model(b,
                  [_vec("targets", TensorProto.INT32, ["N", 1]),
                   _vec("target_length", TensorProto.INT32, ["N"]),
                   _vec("states.1", TensorProto.FLOAT, [1, "N", 1]),
                   _vec("onnx::Slice_3", TensorProto.FLOAT, [1, "N", 1])],
                  [_vec("decoder_output", TensorProto.FLOAT, ["N", 1, 1]),
                   _vec("target_length_out", TensorProto.INT32, ["N"]),
                   _vec("states", TensorProto.FLOAT, [1, "N", 1]),
                   _vec("c_out", TensorProto.FLOAT, [1, "N", 1])],
                  {}, "tone_nemo_decoder")


def nemo_joiner(num_classes):
    """encoder_output (1, K + 1, 1), decoder_output (1, 1, 1) -> logits (1, 1, 1, K + 1)."""
    k = num_classes
    b = _Builder("join_")
    frame = b.op("Reshape", ["encoder_output", b.const([1, k + 1], np.int64)])
    onset = b.op("Slice", [frame, b.const([0], np.int64), b.const([k], np.int64),
                           b.const([1], np.int64)])
    onsets = b.op("Slice", [frame, b.const([k], np.int64), b.const([k + 1], np.int64),
                            b.const([1], np.int64)])
    emitted = b.op("Reshape", ["decoder_output", b.const([1, 1], np.int64)])
    owed = b.op("Min", [b.op("Max", [b.op("Sub", [onsets, emitted]), b.const(0.0)]),
                        b.const(1.0)])
    tokens = b.op("Mul", [onset, b.op("Mul", [owed, b.const(EMIT_LOGIT)])])
    blank = b.op("Add", [b.op("Mul", [emitted, b.const(0.0)]), b.const(BLANK_LOGIT)])
    logits = b.op("Concat", [tokens, blank], axis=1)
    b.op("Reshape", [logits, b.const([1, 1, 1, k + 1], np.int64)], outputs=["logits"])
    return _model(b,
                  [_vec("encoder_output", TensorProto.FLOAT, [1, k + 1, 1]),
                   _vec("decoder_output", TensorProto.FLOAT, [1, 1, 1])],
                  [_vec("logits", TensorProto.FLOAT, [1, 1, 1, k + 1])], {},
                  "tone_nemo_joiner")
