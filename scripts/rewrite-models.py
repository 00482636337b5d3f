#!/usr/bin/python3
"""Rewrites the PP-OCR models (as the npm package ships them) into graphs that
OpenCV 4.6's DNN importer reads and runs at any input size.

Usage: rewrite-models.py ASSETS_DIR OUT_DIR
Writes OUT_DIR/det.onnx, rec.onnx, cls.onnx and ppocr_keys_v1.txt.

What OpenCV 4.6 does not take, and what becomes of it here:
  * Clip with min/max as inputs: only the one-input form with attributes is read.
  * Shape chains feeding Reshape targets over dynamic dims: evaluated here at two
    reference sizes; dims that agree become constants, the one that follows the
    input width becomes -1.
  * Squeeze: imported with the output shape fixed at import time; becomes a
    Reshape with an explicit target.
  * Mul by a per-channel constant over the last axis of (1, L, C): the Scale layer
    cannot broadcast there; becomes MatMul with diag(gamma).
  * ReduceMean over the last axis: imported as a Pooling whose kernel is fixed at
    import time; becomes MatMul with a column of 1/C.
  * ConvTranspose followed by Add(bias) [and BatchNormalization]: OpenCV fuses
    them again at every new input size, and from the second size on the output
    is silently all zeros; they are folded into the weights here instead.
  * The recognition network's Squeezes bake in a batch of one; the classifier
    takes batches.
  * Depthwise convolutions of 5x5: OpenCV 4.6 runs them some thirty times slower
    than those of 3x3 (which it has a vectorised path for); each becomes four
    3x3 ones and their Sum, the same sums in another order.
  * Symbolic input dims: the first reference shape is declared; other sizes are
    still accepted at run time.
And passes over a tensor OpenCV 4.6 runs one by one, folded away:
  * A Conv followed by Mul and Add of one-element constants (the learnable
    affine blocks): folded into its weights and bias.
  * Div by a constant followed by Mul by one: one Mul.
  * Mul and Add of one-element constants followed by a 1x1 Conv without
    padding: folded into its weights and bias.
  * The recognition network's last Softmax, over all 6625 classes at every
    step: dropped; the engine works out the probability of the one class it
    keeps where it keeps one.
Needs only python3-onnx and python3-numpy.
"""
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference

SOURCES = {
    "det": "ch_PP-OCRv4_det_infer.onnx",
    "rec": "ch_PP-OCRv4_rec_infer.onnx",
    "cls": "ch_ppocr_mobile_v2.0_cls_infer.onnx",
}
KEYS = "ppocr_keys_v1.txt"

# Two input shapes per model that differ only where the model is size-free.
REF_SHAPES = {
    "det": ([1, 3, 640, 640], [1, 3, 960, 736]),
    "rec": ([1, 3, 48, 320], [1, 3, 48, 640]),
    "cls": ([1, 3, 48, 192], [1, 3, 48, 192]),
}

NP_TYPES = {1: np.float32, 6: np.int32, 7: np.int64, 11: np.float64}


def attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def copy(model):
    m = onnx.ModelProto()
    m.CopyFrom(model)
    return m


def constants_to_initializers(model):
    g = model.graph
    keep = []
    for n in g.node:
        if n.op_type == "Constant" and len(n.attribute) == 1 and n.attribute[0].name == "value":
            t = onnx.TensorProto()
            t.CopyFrom(n.attribute[0].t)
            t.name = n.output[0]
            g.initializer.append(t)
        else:
            keep.append(n)
    del g.node[:]
    g.node.extend(keep)


def clip_inputs_to_attributes(model):
    init = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    for n in model.graph.node:
        if n.op_type != "Clip" or len(n.input) == 1:
            continue
        extra = []
        for name, index in (("min", 1), ("max", 2)):
            if len(n.input) > index and n.input[index]:
                if n.input[index] not in init:
                    sys.exit(f"Clip {n.name}: {name} is not a constant")
                extra.append(helper.make_attribute(name, float(init[n.input[index]])))
        del n.input[1:]
        n.attribute.extend(extra)


def static_shapes(model, input_shape):
    m = copy(model)
    for d, v in zip(m.graph.input[0].type.tensor_type.shape.dim, input_shape):
        d.Clear()
        d.dim_value = v
    m = shape_inference.infer_shapes(m)
    shapes = {}
    for vi in list(m.graph.value_info) + list(m.graph.input) + list(m.graph.output):
        shapes[vi.name] = [d.dim_value if d.HasField("dim_value") else None
                           for d in vi.type.tensor_type.shape.dim]
    return shapes


def evaluate_shape_chains(model, shapes):
    """The values of every node computable from initializers and static Shapes."""
    vals = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    computed = {}
    for n in model.graph.node:
        a, op = attrs(n), n.op_type
        if op == "Shape":
            s = shapes.get(n.input[0])
            if not s or any(not v for v in s):
                continue
            out = np.array(s, dtype=np.int64)
        else:
            if not n.input or not all(x in vals for x in n.input if x):
                continue
            ins = [vals[x] if x else None for x in n.input]
            if op == "Cast":
                out = ins[0].astype(NP_TYPES[a["to"]])
            elif op == "Slice":
                if "starts" in a:
                    starts, ends, axes = a["starts"], a["ends"], a.get("axes")
                else:
                    starts, ends = ins[1].tolist(), ins[2].tolist()
                    axes = ins[3].tolist() if len(ins) > 3 and ins[3] is not None else None
                axes = axes if axes is not None else list(range(len(starts)))
                cut = [slice(None)] * ins[0].ndim
                for ax, s0, e0 in zip(axes, starts, ends):
                    cut[ax] = slice(s0, min(e0, ins[0].shape[ax]))
                out = ins[0][tuple(cut)]
            elif op == "Gather":
                out = np.take(ins[0], ins[1], axis=a.get("axis", 0))
            elif op == "Concat":
                out = np.concatenate([np.atleast_1d(x) for x in ins], axis=a["axis"])
            elif op == "Unsqueeze":
                out = ins[0]
                for ax in sorted(a["axes"]):
                    out = np.expand_dims(out, ax)
            elif op == "Squeeze":
                out = np.squeeze(ins[0], axis=tuple(a["axes"]))
            elif op in ("Mul", "Add", "Sub", "Div") and ins[0].dtype.kind == "i":
                f = {"Mul": np.multiply, "Add": np.add, "Sub": np.subtract,
                     "Div": np.floor_divide}[op]
                out = f(ins[0], ins[1])
            else:
                continue
        vals[n.output[0]] = out
        computed[n.output[0]] = out
    return computed


def reshape_targets_at(model, input_shape):
    """Reshape targets at one input size, with the model whose targets are set to
    them. Shape inference stops at a computed target, so this goes one layer of
    Reshapes at a time until nothing changes."""
    m = copy(model)
    g = m.graph
    targets = {}
    while True:
        vals = evaluate_shape_chains(m, static_shapes(m, input_shape))
        known = {t.name for t in g.initializer}
        progress = False
        for n in g.node:
            if n.op_type == "Reshape" and n.input[1] not in known and n.input[1] in vals:
                name = n.input[1]
                targets[name] = vals[name].astype(np.int64)
                g.initializer.append(numpy_helper.from_array(targets[name], name + "_at_ref"))
                n.input[1] = name + "_at_ref"
                progress = True
        if not progress:
            return targets, m


def size_free(a, b, what):
    """a where a and b agree, -1 at the one place they differ."""
    target = np.array(a, np.int64)
    moving = [i for i in range(len(a)) if a[i] != b[i]]
    if len(moving) > 1:
        sys.exit(f"{what}: more than one dim follows the input size")
    for i in moving:
        target[i] = -1
    return target


def squeeze_to_reshape(model, kind):
    outs = {}
    for ref in REF_SHAPES[kind]:
        _, folded = reshape_targets_at(model, ref)
        shapes = static_shapes(folded, ref)
        for n in model.graph.node:
            if n.op_type == "Squeeze":
                outs.setdefault(n.output[0], []).append(shapes.get(n.output[0]))
    for n in model.graph.node:
        if n.op_type != "Squeeze":
            continue
        a, b = outs[n.output[0]]
        if not a or None in a or not b or None in b:
            sys.exit(f"Squeeze {n.name}: output shape unknown")
        name = n.output[0] + "_shape"
        model.graph.initializer.append(numpy_helper.from_array(size_free(a, b, n.name), name))
        n.op_type = "Reshape"
        del n.attribute[:]
        n.input.append(name)


def fold_reshape_targets(model, kind):
    first, _ = reshape_targets_at(model, REF_SHAPES[kind][0])
    second, _ = reshape_targets_at(model, REF_SHAPES[kind][1])
    known = {t.name for t in model.graph.initializer}
    for n in model.graph.node:
        if n.op_type != "Reshape" or n.input[1] in known:
            continue
        name = n.input[1]
        if name not in first or name not in second:
            sys.exit(f"Reshape {n.name}: target {name} could not be evaluated")
        target = size_free(first[name], second[name], n.name)
        if kind == "cls" and target[0] == 1:
            # The classifier's one Reshape flattens (N, 200, 1, 1): keep its
            # batch dim from the input, so that lines are classified in batches.
            target[0] = 0
        new = name + "_folded"
        model.graph.initializer.append(numpy_helper.from_array(target, new))
        n.input[1] = new
        known.add(new)


def channel_scale_to_matmul(model):
    init = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    for n in model.graph.node:
        if n.op_type != "Mul":
            continue
        consts = [x for x in n.input if x in init and init[x].ndim == 1 and init[x].size > 1]
        if len(consts) != 1:
            continue
        c = consts[0]
        x = [i for i in n.input if i != c][0]
        diag = c + "_diag"
        model.graph.initializer.append(
            numpy_helper.from_array(np.diag(init[c]).astype(np.float32), diag))
        n.op_type = "MatMul"
        del n.input[:]
        n.input.extend([x, diag])


def reduce_mean_to_matmul(model, kind):
    ref = REF_SHAPES[kind][0]
    _, folded = reshape_targets_at(model, ref)
    shapes = static_shapes(folded, ref)
    for n in model.graph.node:
        if n.op_type != "ReduceMean":
            continue
        a, s = attrs(n), shapes.get(n.input[0])
        if not s or a.get("keepdims", 1) != 1 or list(a.get("axes", [])) not in ([-1], [len(s) - 1]):
            sys.exit(f"ReduceMean {n.name}: only a mean over the last axis is handled")
        c = s[-1]
        name = n.name + "_avg"
        model.graph.initializer.append(
            numpy_helper.from_array(np.full((c, 1), 1.0 / c, np.float32), name))
        n.op_type = "MatMul"
        del n.attribute[:]
        n.input.append(name)


def fold_into_conv_transpose(model):
    g = model.graph
    init = {t.name: t for t in g.initializer}
    consumers = {}
    for n in g.node:
        for x in n.input:
            consumers.setdefault(x, []).append(n)
    drop = []
    for n in g.node:
        if n.op_type != "ConvTranspose" or len(consumers.get(n.output[0], [])) != 1:
            continue
        add = consumers[n.output[0]][0]
        if add.op_type != "Add" or len(n.input) > 2:
            continue
        bias_name = [x for x in add.input if x != n.output[0]][0]
        if bias_name not in init:
            continue
        w = numpy_helper.to_array(init[n.input[1]]).copy()  # (Cin, Cout/group, kh, kw)
        b = numpy_helper.to_array(init[bias_name]).reshape(-1).astype(np.float32)
        out = add.output[0]
        drop.append(add)
        following = consumers.get(out, [])
        if len(following) == 1 and following[0].op_type == "BatchNormalization":
            bn = following[0]
            eps = attrs(bn).get("epsilon", 1e-5)
            gamma, beta, mean, var = (numpy_helper.to_array(init[x]) for x in bn.input[1:5])
            scale = gamma / np.sqrt(var + eps)
            group = attrs(n).get("group", 1)
            cin, cout = w.shape[0] // group, w.shape[1]
            for gi in range(group):
                w[gi * cin:(gi + 1) * cin] *= scale[gi * cout:(gi + 1) * cout][None, :, None, None]
            b = ((b - mean) * scale + beta).astype(np.float32)
            out = bn.output[0]
            drop.append(bn)
        g.initializer.append(numpy_helper.from_array(w.astype(np.float32), n.name + "_w_folded"))
        g.initializer.append(numpy_helper.from_array(b, n.name + "_b_folded"))
        x = n.input[0]
        del n.input[:]
        n.input.extend([x, n.name + "_w_folded", n.name + "_b_folded"])
        n.output[0] = out
    for d in drop:
        g.node.remove(d)


def index(graph):
    """The graph's initializers by name, the nodes that use each value, and the
    names of its outputs."""
    uses = {}
    for n in graph.node:
        for x in n.input:
            uses.setdefault(x, []).append(n)
    return {t.name: t for t in graph.initializer}, uses, {o.name for o in graph.output}


def conv_weights(init, conv):
    """A Conv's weights and bias (zeros where it has none)."""
    w = numpy_helper.to_array(init[conv.input[1]]).astype(np.float32)
    b = (numpy_helper.to_array(init[conv.input[2]]).astype(np.float32)
         if len(conv.input) > 2 else np.zeros(w.shape[0], np.float32))
    return w, b


def scalar_of(init, name):
    """The value of a one-element constant, else None."""
    if name not in init:
        return None
    v = numpy_helper.to_array(init[name])
    return float(v.reshape(-1)[0]) if v.size == 1 else None


def fold_affine_into_conv(model):
    """Conv followed by Mul and Add of one-element constants (the learnable
    affine blocks) becomes the Conv with its weights and bias scaled and
    shifted: two passes over the tensor fewer, the same sums."""
    g = model.graph
    init, uses, outputs = index(g)
    drop = []
    for conv in g.node:
        if conv.op_type != "Conv" or conv.input[1] not in init:
            continue
        if len(conv.input) > 2 and conv.input[2] not in init:
            continue
        mul = uses.get(conv.output[0], [])
        if len(mul) != 1 or mul[0].op_type != "Mul" or conv.output[0] in outputs:
            continue
        mul = mul[0]
        scale_name = next((i for i in mul.input if i != conv.output[0]), None)
        scale = scalar_of(init, scale_name)
        add = uses.get(mul.output[0], [])
        if scale is None or len(add) != 1 or add[0].op_type != "Add" or mul.output[0] in outputs:
            continue
        add = add[0]
        shift = scalar_of(init, next((i for i in add.input if i != mul.output[0]), ""))
        if shift is None:
            continue
        w, b = conv_weights(init, conv)
        g.initializer.append(numpy_helper.from_array((w * scale).astype(np.float32),
                                                     conv.name + "_w_affine"))
        g.initializer.append(numpy_helper.from_array((b * scale + shift).astype(np.float32),
                                                     conv.name + "_b_affine"))
        x = conv.input[0]
        del conv.input[:]
        conv.input.extend([x, conv.name + "_w_affine", conv.name + "_b_affine"])
        conv.output[0] = add.output[0]
        drop.extend([mul, add])
    for d in drop:
        g.node.remove(d)


def fold_division_into_scale(model):
    """Div by a one-element constant whose only use is a Mul by another
    one-element constant: a single Mul by their quotient."""
    g = model.graph
    init, uses, outputs = index(g)
    drop = []
    for div in g.node:
        if div.op_type != "Div" or div.output[0] in outputs:
            continue
        divisor = scalar_of(init, div.input[1])
        mul = uses.get(div.output[0], [])
        if divisor is None or divisor == 0 or len(mul) != 1 or mul[0].op_type != "Mul":
            continue
        mul = mul[0]
        scale_name = next((i for i in mul.input if i != div.output[0]), None)
        scale = scalar_of(init, scale_name)
        if scale is None:
            continue
        name = mul.name + "_over_divisor"
        g.initializer.append(numpy_helper.from_array(np.array([scale / divisor], np.float32), name))
        del mul.input[:]
        mul.input.extend([div.input[0], name])
        drop.append(div)
    for d in drop:
        g.node.remove(d)


def fold_affine_into_pointwise_conv(model):
    """Mul and Add of one-element constants whose only use is a 1x1 Conv
    without padding: folded into its weights and bias (each output sums
    w * (s x + b) over its inputs, so the shift becomes b times the sum of
    its weights)."""
    g = model.graph
    init, uses, outputs = index(g)
    drop = []
    for mul in g.node:
        if mul.op_type != "Mul" or len(mul.input) != 2 or mul.output[0] in outputs:
            continue
        x = next((i for i in mul.input if scalar_of(init, i) is None), None)
        scale = next((scalar_of(init, i) for i in mul.input if i != x), None)
        add = uses.get(mul.output[0], [])
        if x is None or scale is None or len(add) != 1 or add[0].op_type != "Add":
            continue
        add = add[0]
        shift = scalar_of(init, next((i for i in add.input if i != mul.output[0]), ""))
        conv = uses.get(add.output[0], [])
        if shift is None or len(conv) != 1 or conv[0].op_type != "Conv" or add.output[0] in outputs:
            continue
        conv = conv[0]
        a = attrs(conv)
        if (conv.input[0] != add.output[0] or conv.input[1] not in init
                or (len(conv.input) > 2 and conv.input[2] not in init)
                or a.get("group", 1) != 1 or any(p != 0 for p in a.get("pads", [0]))):
            continue
        w, b = conv_weights(init, conv)
        if list(w.shape[2:]) != [1, 1]:
            continue
        g.initializer.append(numpy_helper.from_array((w * scale).astype(np.float32),
                                                     conv.name + "_w_input_affine"))
        g.initializer.append(numpy_helper.from_array(
            (b + shift * w.sum(axis=(1, 2, 3))).astype(np.float32), conv.name + "_b_input_affine"))
        del conv.input[:]
        conv.input.extend([x, conv.name + "_w_input_affine", conv.name + "_b_input_affine"])
        drop.extend([mul, add])
    for d in drop:
        g.node.remove(d)


def drop_final_softmax(model):
    g = model.graph
    last = next((n for n in g.node if n.output[0] == g.output[0].name), None)
    if last is None or last.op_type != "Softmax":
        return
    g.output[0].name = last.input[0]
    g.node.remove(last)


def split_depthwise_5x5(model):
    """Each 5x5 depthwise Conv becomes four 3x3 depthwise Convs, padded so that
    together they cover the 5x5 window once, and their Sum."""
    g = model.graph
    init = {t.name: t for t in g.initializer}
    nodes = []
    for n in g.node:
        a = attrs(n)
        w = None
        if n.op_type == "Conv" and n.input[1] in init:
            w = numpy_helper.to_array(init[n.input[1]])
        if (w is None or a.get("group", 1) == 1 or w.shape[0] != a["group"] or w.shape[1] != 1
                or list(w.shape[2:]) != [5, 5] or list(a.get("pads", [])) != [2, 2, 2, 2]
                or any(d != 1 for d in a.get("dilations", [1, 1]))):
            nodes.append(n)
            continue
        # Rows -2..0 of the window, padded 2 above; rows 1..2, padded 2 below
        # (their first row, the window's middle, is the first part's). The same
        # for the columns.
        parts = []
        for by, top in enumerate((2, 0)):
            for bx, left in enumerate((2, 0)):
                k = w[:, :, 2 * by:2 * by + 3, 2 * bx:2 * bx + 3].copy()
                if by:
                    k[:, :, 0, :] = 0
                if bx:
                    k[:, :, :, 0] = 0
                name = "%s_part%d%d" % (n.name, by, bx)
                g.initializer.append(numpy_helper.from_array(k.astype(np.float32), name + "_w"))
                inputs = [n.input[0], name + "_w"]
                if by == 0 and bx == 0 and len(n.input) > 2:
                    inputs.append(n.input[2])
                nodes.append(helper.make_node(
                    "Conv", inputs, [name], name=name, group=a["group"], kernel_shape=[3, 3],
                    pads=[top, left, 2 - top, 2 - left], strides=a.get("strides", [1, 1])))
                parts.append(name)
        nodes.append(helper.make_node("Sum", parts, [n.output[0]], name=n.name + "_sum"))
    del g.node[:]
    g.node.extend(nodes)


def prune(model):
    g = model.graph
    needed = {o.name for o in g.output}
    keep = []
    for n in reversed(list(g.node)):
        if any(o in needed for o in n.output):
            keep.append(n)
            needed.update(x for x in n.input if x)
    keep.reverse()
    del g.node[:]
    g.node.extend(keep)
    inits = [t for t in g.initializer if t.name in needed]
    del g.initializer[:]
    g.initializer.extend(inits)
    del g.value_info[:]


def rewrite(src, dst, kind):
    model = onnx.load(src)
    constants_to_initializers(model)
    clip_inputs_to_attributes(model)
    if kind == "rec":
        squeeze_to_reshape(model, kind)
    fold_reshape_targets(model, kind)
    if kind == "det":
        fold_into_conv_transpose(model)
    if kind == "rec":
        channel_scale_to_matmul(model)
        reduce_mean_to_matmul(model, kind)
        drop_final_softmax(model)
    fold_affine_into_conv(model)
    fold_division_into_scale(model)
    fold_affine_into_pointwise_conv(model)
    split_depthwise_5x5(model)
    prune(model)
    for d, v in zip(model.graph.input[0].type.tensor_type.shape.dim, REF_SHAPES[kind][0]):
        d.Clear()
        d.dim_value = v
    # Written beside and renamed, so an interrupted build leaves no half file.
    onnx.save(model, dst + ".part")
    os.replace(dst + ".part", dst)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: rewrite-models.py ASSETS_DIR OUT_DIR")
    assets, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for kind, name in SOURCES.items():
        rewrite(os.path.join(assets, name), os.path.join(out, kind + ".onnx"), kind)
    shutil.copyfile(os.path.join(assets, KEYS), os.path.join(out, KEYS))


if __name__ == "__main__":
    main()
