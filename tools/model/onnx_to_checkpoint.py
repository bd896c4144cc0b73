#!/usr/bin/python3
"""Reads a model file written by train_restorer.py back into the tool's checkpoint, so a run can
continue from the committed model (--resume) without the checkpoint of the run that made it.

Usage: tools/model/onnx_to_checkpoint.py MODEL.onnx OUT.pt

The export transposes the linear layers and reorders and stacks the recurrent layers' gates, so
rather than undo each of those by hand, every learned weight of a fresh model is given a value of
its own, the fresh model is exported, and where each value lands in the exported initializers
says where to read it back from in MODEL.onnx. Exporting the recovered model must give MODEL.onnx's
initializers back exactly; the tool checks that and fails otherwise."""
import importlib.util
import sys
import tempfile
from pathlib import Path

import numpy as np
import onnx
import torch
from onnx import numpy_helper

spec = importlib.util.spec_from_file_location("train_restorer", Path(__file__).resolve().parent / "train_restorer.py")
tr = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tr)


def initializers(path):
    return {i.name: numpy_helper.to_array(i) for i in onnx.load(path).graph.initializer}


def paired(probe, real, source):
    """probe's initializer names mapped to real's. The exporter numbers its unnamed initializers
    after the graph's nodes, so a model written before the graph gained a node elsewhere has the
    same initializers under other numbers: they are then paired in order, shape by shape."""
    if set(probe) <= set(real):
        return {n: n for n in probe}
    if len(probe) == len(real) and all(a.shape == b.shape for a, b in zip(probe.values(), real.values())):
        return dict(zip(probe, real))
    missing = next(n for n in probe if n not in real)
    sys.exit(f"{source} was not written by this version of the tool: no initializer {missing}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    source, out = sys.argv[1], sys.argv[2]
    props = {p.key: p.value for p in onnx.load(source).metadata_props}
    widths = tuple(int(w) for w in props["widths"].split(",")) if "widths" in props else tr.WIDTHS
    if "keep_clarity" in props:  # baked into the graph, not a weight
        tr.set_keep_clarity(props["keep_clarity"])
    model = tr.Restorer(widths, props.get("tonality") == "1", props.get("short_floor") == "1",
                        props.get("harmonicity") == "1", props.get("guard") == "1",
                        props.get("keep_harmonics") == "1", props.get("close_override") == "1",
                        props.get("comb_filter") == "1", props.get("keep_sibilance") == "1")
    # Distinct values, exact in float32: 1 + k / 2^22 for k = 1, 2, ... over all weights.
    where, count = {}, 0
    with torch.no_grad():
        for name, p in model.named_parameters():
            values = 1.0 + (torch.arange(p.numel(), dtype=torch.float64) + 1 + count) * 2.0 ** -22
            p.copy_(values.float().reshape(p.shape))
            for k, v in enumerate(values.float().tolist()):
                where[np.float32(v).tobytes()] = (name, k)
            count += p.numel()
    probe_path = tempfile.mktemp(suffix=".onnx")
    tr.export(model, probe_path)
    probe, real = initializers(probe_path), initializers(source)
    name_in_real = paired(probe, real, source)

    state = {n: p.detach().clone().flatten() for n, p in model.named_parameters()}
    found = {n: np.zeros(p.numel(), bool) for n, p in model.named_parameters()}
    for name, arr in probe.items():
        r = real[name_in_real[name]].astype(np.float32).ravel()
        for j, v in enumerate(arr.astype(np.float32).ravel()):
            hit = where.get(np.float32(v).tobytes())
            if hit:
                state[hit[0]][hit[1]] = float(r[j])
                found[hit[0]][hit[1]] = True
    for n, f in found.items():
        if not f.all():
            sys.exit(f"{n}: {int((~f).sum())} of {f.size} weights not found in the export")

    recovered = model.state_dict()
    for n, p in model.named_parameters():
        recovered[n] = state[n].reshape(p.shape)
    model.load_state_dict(recovered)
    tr.export(model, probe_path)
    again = initializers(probe_path)
    worst = max(float(np.abs(again[k].astype(np.float64) - real[name_in_real[k]]).max()) for k in again)
    if worst != 0.0:
        sys.exit(f"the recovered model exports differently (largest difference {worst})")
    torch.save(model.state_dict(), out)
    print(f"wrote {out}: exports to the same initializers as {source}")


if __name__ == "__main__":
    main()
