#!/usr/bin/python3
"""Writes Halvane Studio's default restoration model, an ONNX graph of classical DSP.

Usage: make_default_model.py OUT.onnx

The model is not a trained network. It is a fixed spectral-gain restorer written with
standard ONNX operators (opset 17, IR 8), so that the host runs it through the same ONNX
Runtime path as any trained model. Output is byte-identical from run to run.

Tensor contract (set by the host):
  in  "stft": float32 [1, 2049, T, 2], T >= 1 frames (dim "frames"); (k, t, 0/1) is the
       real/imaginary part of bin k of frame t: unscaled 4096-point FFT of a periodic-Hann
       frame, hop 2048, 48 kHz, of a chunk high-passed at 60 Hz and peaked at 1.
  out  "out": same shape and layout; the host inverts it with weighted overlap-add.

What it does: out = stft * G, with one real gain G per bin and frame, so phase is kept.
  1. Stationary noise. The noise floor of each bin is the mean of its lowest tenth of
     frames over the whole chunk (at least one frame), after a light smoothing across
     frequency; then the lowest value within +-4 bins is taken and smoothed again, so a
     harmonic held through the whole chunk reads the floor between harmonics, not itself.
     A bias factor makes the estimate unbiased for Gaussian noise. A chunk of only a few
     frames (under half a second) has no pause to learn from, so its floor is trusted less
     and less down to 4 frames, and not at all below. The gain is power
     subtraction with over-subtraction on powers smoothed over 5 bins x 3 frames,
     floored at -20 dB; the smoothing keeps isolated noise peaks (musical noise) down.
  2. Late reverberation. Late reverberant power is predicted from the power above the
     noise floor 2..12 frames back (frames that share no samples with the current one)
     through the fixed exponential decay of a 0.6 s room. The prediction is compared with
     the current power to read how fast the bin is fading: held notes, swells and slow
     diminuendos (under 1 dB per frame) are left alone; fades of 2 dB per frame or more,
     in the bin and in the +-380 Hz band around it, are cut to -16.5 dB, except where the
     next frames drop far faster than any room could (a dry note's own release).
  3. The two gains are multiplied, floored at -20 dB overall, and smoothed across 3 bins.

What it does not do: it does not restore highs lost to band-limiting, repair clipping,
remove tonal or impulsive noise (hum, clicks, traffic), or follow noise whose level
changes within the chunk. It does not estimate the room: reverberation under a held note
stays, and a dry fade as fast as a room's decay (some consonant transitions in speech)
is cut like a tail. On a dry sung take every voiced frame stays within half a dB.
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 48000
FFT_SIZE = 4096
HOP = 2048
BINS = FFT_SIZE // 2 + 1
OPSET = 17
IR_VERSION = 8

EPS = 1e-12  # power floor against 0/0; a full-scale sine peaks near 1e6 in power

# Noise floor
NOISE_SMOOTH_BINS = 5  # tames the chi-square spread of single bins before ranking frames
NOISE_FRACTION_DIV = 10  # lowest tenth of frames: speech and song pause often enough
NOISE_GUARD_BINS = 4  # +-47 Hz: clears a harmonic's main lobe, short of the next one above ~90 Hz
NOISE_BIAS = 4.5  # measured: the steps above read ~0.22 of the power of white Gaussian noise
# A chunk of a few frames holds no pause: its quietest frame is the voice itself. The floor is
# trusted from TRUST_FULL frames (0.5 s) on, not at all up to TRUST_NONE, linearly between.
NOISE_TRUST_NONE = 4
NOISE_TRUST_FULL = 12

# Noise gain
SNR_SMOOTH_BINS = 5  # with SNR_SMOOTH_FRAMES, averages ~15 cells: few isolated noise peaks
SNR_SMOOTH_FRAMES = 3  # one frame either side; more blurs syllable onsets
OVER_SUBTRACTION = 2.0  # removes twice the noise estimate: keeps residual peaks under the floor
NOISE_GAIN_FLOOR = 0.1  # -20 dB: a residual floor masks leftover peaks and avoids gating

# Late reverberation
ROOM_T60 = 0.6  # seconds; a typical untreated room, between booth and living room
REVERB_FIRST_FRAME = 2  # first frame back that shares no samples with the current one
REVERB_LAST_FRAME = 12  # 0.5 s back; taps fall as a^(2d), the last weighs ~3e-10
REVERB_SMOOTH_BINS = 7  # spans vibrato's bin-to-bin wander up to ~1.5 kHz
REVERB_WIDE_BINS = 65  # +-380 Hz: a held note with wide vibrato keeps its energy in this band
SLOW_DECAY_DB = 1.0  # dB per frame (23 dB/s); a sung diminuendo fades slower: never cut
TAIL_DECAY_DB = 2.0  # dB per frame, half the room's 4.3: a tail still mixed with the fading note
DRY_FALL = 0.02  # next frames 17 dB below the room's decay: a dry release, leave it
TAIL_FALL = 0.1  # next frames within 10 dB of the room's decay: a real tail
REVERB_GAIN_FLOOR = 0.15  # -16.5 dB: leaves a little room, so cut tails do not sound gated

# Output
TOTAL_GAIN_FLOOR = 0.1  # -20 dB for both effects together
GAIN_SMOOTH_BINS = 3  # softens gain edges across frequency


class GraphBuilder:
    """Collects nodes and constant initialisers with unique, readable names."""

    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.counter = 0

    def fresh(self, stem):
        self.counter += 1
        return f"{stem}_{self.counter}"

    def const(self, value, dtype=np.float32, stem="c"):
        name = self.fresh(stem)
        self.initializers.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, stem=None, **attrs):
        out = self.fresh(stem or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out, **attrs))
        return out


def average_pool(g, x, bins, frames):
    """Mean over a bins x frames neighbourhood of a [1, C, F, T] tensor; edges use the cells present."""
    return g.op("AveragePool", [x], kernel_shape=[bins, frames],
                pads=[bins // 2, frames // 2, bins // 2, frames // 2], count_include_pad=0)


def min_over_bins_of_negated(g, neg, bins):
    """Minimum over +-bins//2 along frequency of x, given -x as [1, 1, F, 1] (MaxPool skips pads)."""
    pooled = g.op("MaxPool", [neg], kernel_shape=[bins, 1], pads=[bins // 2, 0, bins // 2, 0])
    return g.op("Neg", [pooled])


def power(g, stft):
    """|X|^2 as [1, 1, F, T] (the pooling layout)."""
    p = g.op("ReduceSumSquare", [stft], axes=[3], keepdims=1)  # [1, F, T, 1]
    return g.op("Transpose", [p], perm=[0, 3, 1, 2], stem="power")


def quiet_frame_count(g, stft):
    """max(1, T // NOISE_FRACTION_DIV) as the 1-element int64 tensor TopK wants."""
    frames = g.op("Shape", [stft], start=2, end=3)
    k = g.op("Div", [frames, g.const([NOISE_FRACTION_DIV], np.int64)])
    return g.op("Max", [k, g.const([1], np.int64)], stem="quiet_frames")


def noise_floor(g, p, stft):
    """Per-bin noise power [1, 1, F, 1]: mean of the quietest frames, guarded across frequency."""
    smoothed = average_pool(g, p, NOISE_SMOOTH_BINS, 1)
    neg = g.op("Neg", [smoothed])
    quietest = g.op("TopK", [neg, quiet_frame_count(g, stft)], axis=3, largest=1, sorted=0)
    # TopK has two outputs (values, indices); name the second and ignore it.
    g.nodes[-1].output.append(g.fresh("topk_indices"))
    neg_level = g.op("ReduceMean", [quietest], axes=[3], keepdims=1)
    guard = 2 * NOISE_GUARD_BINS + 1
    floor = average_pool(g, min_over_bins_of_negated(g, neg_level, guard), guard, 1)
    frames = g.op("Cast", [g.op("Shape", [stft], start=2, end=3)], to=TensorProto.FLOAT)
    trust = ramp(g, frames, NOISE_TRUST_NONE, NOISE_TRUST_FULL)
    return g.op("Mul", [floor, g.op("Mul", [trust, g.const(NOISE_BIAS)])], stem="noise")


def noise_gain(g, p, noise):
    """sqrt(max(1 - a N / P_smoothed, floor^2)): power subtraction, floored."""
    smoothed = average_pool(g, p, SNR_SMOOTH_BINS, SNR_SMOOTH_FRAMES)
    ratio = g.op("Div", [noise, g.op("Add", [smoothed, g.const(EPS)])])
    kept = g.op("Sub", [g.const(1.0), g.op("Mul", [ratio, g.const(OVER_SUBTRACTION)])])
    kept = g.op("Max", [kept, g.const(NOISE_GAIN_FLOOR ** 2)])
    return g.op("Sqrt", [kept], stem="noise_gain")


def room_decay_per_frame():
    """Power decay of the room over one hop: 60 dB per ROOM_T60."""
    return 10.0 ** (-6.0 * HOP / (ROOM_T60 * SAMPLE_RATE))


def reverb_taps():
    """Weights w[d], d = REVERB_FIRST_FRAME..REVERB_LAST_FRAME, of the late-reverb predictor.

    w[d] falls as a^(2d): nearer frames predict better. The scale makes sum w[d] a^-d = 1,
    so a tail that decays exactly at the room's rate is predicted exactly; for a steady
    signal the prediction is sum w[d] of its power (about 0.10).
    """
    a = room_decay_per_frame()
    d = np.arange(REVERB_FIRST_FRAME, REVERB_LAST_FRAME + 1, dtype=np.float64)
    w = a ** (2 * d)
    return w / np.sum(w * a ** (-d))


def late_reverb(g, signal_power):
    """Causal prediction R[t] = sum_d w[d] P[t - d] as a Conv along time."""
    taps = np.zeros(REVERB_LAST_FRAME + 1)
    taps[: REVERB_LAST_FRAME + 1 - REVERB_FIRST_FRAME] = reverb_taps()[::-1]
    kernel = g.const(taps.reshape(1, 1, 1, -1), stem="reverb_kernel")
    return g.op("Conv", [signal_power, kernel], pads=[0, REVERB_LAST_FRAME, 0, 0], stem="late_reverb")


def log_ratio(g, num, den):
    return g.op("Sub", [g.op("Log", [g.op("Add", [num, g.const(EPS)])]),
                        g.op("Log", [g.op("Add", [den, g.const(EPS)])])])


def ramp(g, x, lo, hi):
    """0 at x <= lo, 1 at x >= hi, straight between."""
    scaled = g.op("Div", [g.op("Sub", [x, g.const(float(lo))]), g.const(float(hi - lo))])
    return g.op("Clip", [scaled, g.const(0.0), g.const(1.0)])


def predicted_ratio(decay_db):
    """Predicted over observed power for a signal fading steadily by decay_db per frame."""
    d = np.arange(REVERB_FIRST_FRAME, REVERB_LAST_FRAME + 1, dtype=np.float64)
    return float(np.sum(reverb_taps() * 10.0 ** (decay_db * d / 10.0)))


def fades_like_a_tail(g, predicted, observed):
    """0 where the power fades by SLOW_DECAY_DB per frame or less (held or swelling notes,
    diminuendos), 1 where it fades by TAIL_DECAY_DB or more, straight in log ratio between."""
    return ramp(g, log_ratio(g, predicted, observed),
                np.log(predicted_ratio(SLOW_DECAY_DB)), np.log(predicted_ratio(TAIL_DECAY_DB)))


def not_a_dry_release(g, pr):
    """1 unless power one or two frames later falls far below the room's decay.

    A room cannot fall faster than its own decay, so such a fall marks a dry signal.
    Frames past the end read as silence, so the last two frames are never suppressed.
    """
    ahead = np.zeros((2, 1, 1, 3))
    ahead[0, 0, 0, 1] = 1.0  # P[t + 1]
    ahead[1, 0, 0, 2] = 1.0  # P[t + 2]
    future = g.op("Conv", [pr, g.const(ahead, stem="ahead_kernel")], pads=[0, 0, 0, 2])
    a = room_decay_per_frame()
    expected = g.op("Mul", [pr, g.const(np.array([a, a * a]).reshape(1, 2, 1, 1))])
    fall = g.op("ReduceMin", [log_ratio(g, future, expected)], axes=[1], keepdims=1)
    return ramp(g, fall, float(np.log(DRY_FALL)), float(np.log(TAIL_FALL)))


def reverb_gain(g, p, noise):
    """1 - (1 - floor) * tail, where tail in [0, 1] says how much the bin looks like late reverb.

    Works on the power above the noise floor, so noise does not read as reverberation.
    """
    above_noise = g.op("Relu", [g.op("Sub", [p, noise])])
    pr = average_pool(g, above_noise, REVERB_SMOOTH_BINS, 1)
    predicted = late_reverb(g, pr)
    # The fade must show in the bin and in the band around it: vibrato moves energy between
    # neighbouring bins but not out of the band. (Pooling commutes with the Conv along time.)
    in_bin = fades_like_a_tail(g, predicted, pr)
    in_band = fades_like_a_tail(g, average_pool(g, predicted, REVERB_WIDE_BINS, 1),
                                average_pool(g, pr, REVERB_WIDE_BINS, 1))
    tail = g.op("Mul", [g.op("Mul", [in_bin, in_band]), not_a_dry_release(g, pr)])
    cut = g.op("Mul", [tail, g.const(1.0 - REVERB_GAIN_FLOOR)])
    return g.op("Sub", [g.const(1.0), cut], stem="reverb_gain")


def build_graph():
    g = GraphBuilder()
    p = power(g, "stft")
    noise = noise_floor(g, p, "stft")
    gain = g.op("Mul", [noise_gain(g, p, noise), reverb_gain(g, p, noise)])
    gain = g.op("Max", [gain, g.const(TOTAL_GAIN_FLOOR)])
    gain = average_pool(g, gain, GAIN_SMOOTH_BINS, 1)
    gain = g.op("Transpose", [gain], perm=[0, 2, 3, 1], stem="gain")  # [1, F, T, 1]
    g.nodes.append(helper.make_node("Mul", ["stft", gain], ["out"], name="apply_gain"))

    shape = [1, BINS, "frames", 2]
    return helper.make_graph(
        g.nodes, "halvane_default_restorer",
        [helper.make_tensor_value_info("stft", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, shape)],
        initializer=g.initializers)


def build_model():
    model = helper.make_model(build_graph(), opset_imports=[helper.make_opsetid("", OPSET)],
                              ir_version=IR_VERSION, producer_name="halvane-make-default-model",
                              doc_string="Classical noise and late-reverb suppression gains.")
    onnx.checker.check_model(model, full_check=True)
    return model


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    with open(argv[1], "wb") as f:
        f.write(build_model().SerializeToString())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
