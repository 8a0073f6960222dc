#!/usr/bin/python3
"""Writes a damaged copy of an ONNX model, for tests of what the speech runtime is handed.

Usage:
  damage.py IN OUT drop-meta KEY            remove a metadata key
  damage.py IN OUT set-meta KEY VALUE       set (or add) a metadata key
  damage.py IN OUT rename-input I NAME      rename graph input I (its uses too)
  damage.py IN OUT input-type I TYPE        give input I another element type (ONNX number)
  damage.py IN OUT input-dims I DIMS        give input I these dimensions ("2,?,64"; ? is open)
  damage.py IN OUT output-dims I DIMS       the same for output I
  damage.py IN OUT drop-output I            remove graph output I
  damage.py IN OUT unknown-op               make the first node an operator nobody implements
  damage.py IN OUT fails-at-run [I]         route input I (0) through a Reshape that loads but
                                            fails on every run: its element count is never a
                                            multiple of 1009
  damage.py --whisper DIR MULTILINGUAL      write a Whisper-shaped encoder and decoder (metadata,
                                            inputs and outputs only; no runtime can run them)

Inputs and outputs count as in the runtime: graph inputs that are initializers are left out.
Debian's python3-onnx is what it needs, hence Debian's own interpreter.
"""

import sys

import onnx
from onnx import TensorProto, helper


def feeds(graph):
    inits = {i.name for i in graph.initializer}
    return [v for v in graph.input if v.name not in inits]


def set_dims(value, dims):
    shape = value.type.tensor_type.shape
    del shape.dim[:]
    for d in dims.split(","):
        dim = shape.dim.add()
        if d == "?":
            dim.dim_param = "open"
        else:
            dim.dim_value = int(d)


def fails_at_run(g, index):
    # x -> Reshape(x, [-1, 1009]) -> Reshape(back to Shape(x)): every check of names, types and
    # shapes still passes and the graph loads, but no input of a real length fits the first
    # Reshape. The shape comes from the input itself, so nothing can be folded at load time.
    x = feeds(g)[index].name
    bad, shape, squeezed, back = (x + "_ombrel_" + n for n in ("bad_shape", "shape", "squeezed", "back"))
    g.initializer.append(helper.make_tensor(bad, TensorProto.INT64, [2], [-1, 1009]))
    nodes = [helper.make_node("Reshape", [x, bad], [squeezed]),
             helper.make_node("Shape", [x], [shape]),
             helper.make_node("Reshape", [squeezed, shape], [back])]
    for n in g.node:
        for i, name in enumerate(n.input):
            if name == x:
                n.input[i] = back
    # Subgraphs (If branches) read outer values by name too.
    for n in g.node:
        for a in n.attribute:
            for sub in ([a.g] if a.HasField("g") else []) + list(a.graphs):
                rename_uses(sub, x, back)
    for i, n in enumerate(nodes):
        g.node.insert(i, n)


def rename_uses(g, old, new):
    for n in g.node:
        for i, name in enumerate(n.input):
            if name == old:
                n.input[i] = new
        for a in n.attribute:
            for sub in ([a.g] if a.HasField("g") else []) + list(a.graphs):
                rename_uses(sub, old, new)


def damage(model, op, args):
    g = model.graph
    if op == "drop-meta":
        keep = [p for p in model.metadata_props if p.key != args[0]]
        del model.metadata_props[:]
        model.metadata_props.extend(keep)
    elif op == "set-meta":
        for p in model.metadata_props:
            if p.key == args[0]:
                p.value = args[1]
                break
        else:
            model.metadata_props.add(key=args[0], value=args[1])
    elif op == "rename-input":
        v = feeds(g)[int(args[0])]
        old = v.name
        v.name = args[1]
        for n in g.node:
            for i, name in enumerate(n.input):
                if name == old:
                    n.input[i] = args[1]
    elif op == "input-type":
        feeds(g)[int(args[0])].type.tensor_type.elem_type = int(args[1])
    elif op == "input-dims":
        set_dims(feeds(g)[int(args[0])], args[1])
    elif op == "output-dims":
        set_dims(g.output[int(args[0])], args[1])
    elif op == "drop-output":
        del g.output[int(args[0])]
    elif op == "unknown-op":
        g.node[0].op_type = "NoSuchOperator"
        g.node[0].domain = ""
    elif op == "fails-at-run":
        fails_at_run(g, int(args[0]) if args else 0)
    else:
        sys.exit("damage.py: unknown damage " + op)


def whisper(outdir, multilingual):
    f, i64 = TensorProto.FLOAT, TensorProto.INT64

    def graph(inputs, outputs):
        # Each output copies the first input of its type: a graph, not a recogniser.
        nodes = []
        for o in outputs:
            src = next(i for i in inputs if i.type.tensor_type.elem_type == o.type.tensor_type.elem_type)
            nodes.append(helper.make_node("Identity", [src.name], [o.name]))
        return helper.make_graph(nodes, "whisper", inputs, outputs)

    meta = {"model_type": "whisper-tiny", "n_mels": "80", "n_audio_layer": "4", "n_text_layer": "4",
            "n_text_ctx": "448", "n_text_state": "384", "n_vocab": "51865", "sot": "50258",
            "eot": "50257", "blank_id": "220", "translate": "50358", "transcribe": "50359",
            "is_multilingual": "1" if multilingual else "0", "no_timestamps": "50363",
            "no_speech": "50362", "sot_sequence": "50258,50259,50359"}
    if multilingual:
        meta["all_language_tokens"] = "50259,50260,50261,50265"
        meta["all_language_codes"] = "en,zh,de,fr"
    enc = graph([helper.make_tensor_value_info("mel", f, ["N", 80, "T"])],
                [helper.make_tensor_value_info("n_layer_cross_k", f, [4, "N", 1500, 384]),
                 helper.make_tensor_value_info("n_layer_cross_v", f, [4, "N", 1500, 384])])
    dec = graph([helper.make_tensor_value_info("tokens", i64, ["N", "n"]),
                 helper.make_tensor_value_info("in_n_layer_self_k_cache", f, [4, "N", 448, 384]),
                 helper.make_tensor_value_info("in_n_layer_self_v_cache", f, [4, "N", 448, 384]),
                 helper.make_tensor_value_info("n_layer_cross_k", f, [4, "N", 1500, 384]),
                 helper.make_tensor_value_info("n_layer_cross_v", f, [4, "N", 1500, 384]),
                 helper.make_tensor_value_info("offset", i64, [1])],
                [helper.make_tensor_value_info("logits", f, ["N", "n", 51865]),
                 helper.make_tensor_value_info("out_n_layer_self_k_cache", f, [4, "N", 448, 384]),
                 helper.make_tensor_value_info("out_n_layer_self_v_cache", f, [4, "N", 448, 384])])
    for name, g, props in (("encoder.onnx", enc, meta), ("decoder.onnx", dec, {})):
        m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
        m.ir_version = 8
        for k, v in props.items():
            m.metadata_props.add(key=k, value=v)
        onnx.save(m, outdir + "/" + name)


def main(argv):
    if len(argv) >= 3 and argv[0] == "--whisper":
        whisper(argv[1], argv[2] == "1")
        return
    if len(argv) < 3:
        sys.exit(__doc__)
    model = onnx.load(argv[0])
    damage(model, argv[2], argv[3:])
    onnx.save(model, argv[1])


if __name__ == "__main__":
    main(sys.argv[1:])
