#!/usr/bin/python3
"""Writes the small ONNX models the tests run through the restorer:

  identity.onnx     "stft" -> "out" unchanged (checks framing and resynthesis exactly)
  half.onnx         "out" = 0.5 * "stft"      (checks that the model's output is what is used)
  wrong_names.onnx  "x" -> "y": a model that does not honour the tensor contract
  few_bins.onnx     "out" holds only the first 1024 bins: a shape the runner must refuse
  double_out.onnx   "out" as 64-bit floats: an element type the runner must refuse

Usage: make_test_models.py OUTDIR
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def spectrum_value(name, bins=2049, element=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, element, [1, bins, "frames", 2])


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8,
                              producer_name="halvane-tests")
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out = sys.argv[1]
    save(helper.make_graph([helper.make_node("Identity", ["stft"], ["out"])], "identity",
                           [spectrum_value("stft")], [spectrum_value("out")]), f"{out}/identity.onnx")
    half = numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half")
    save(helper.make_graph([helper.make_node("Mul", ["stft", "half"], ["out"])], "half",
                           [spectrum_value("stft")], [spectrum_value("out")], [half]), f"{out}/half.onnx")
    save(helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "wrong_names",
                           [spectrum_value("x")], [spectrum_value("y")]), f"{out}/wrong_names.onnx")

    slice_args = [numpy_helper.from_array(np.array(v, dtype=np.int64), n)
                  for v, n in (([0], "starts"), ([1024], "ends"), ([1], "axes"))]
    save(helper.make_graph([helper.make_node("Slice", ["stft", "starts", "ends", "axes"], ["out"])], "few_bins",
                           [spectrum_value("stft")], [spectrum_value("out", 1024)], slice_args),
         f"{out}/few_bins.onnx")
    save(helper.make_graph([helper.make_node("Cast", ["stft"], ["out"], to=TensorProto.DOUBLE)], "double_out",
                           [spectrum_value("stft")], [spectrum_value("out", element=TensorProto.DOUBLE)]),
         f"{out}/double_out.onnx")


if __name__ == "__main__":
    main()
