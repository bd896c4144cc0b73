#!/usr/bin/python3
"""Fits the band extension's envelope predictor and writes it as a C++ table.

A take cut off above an edge frequency fc (a phone line, an 8 or 16 kHz recording) gets its
missing band back from a translated copy of the octave below fc, shaped to a predicted envelope.
The envelope is a linear prediction, per frame, of the mean power per bin in six third-octave
bands above fc from the shape of eight third-octave bands below it (all in dB relative to the band
just below the edge), the edge's place (octaves from 4 kHz) and the frame's voice-band level
(dB from the take's 95th percentile, at most 35 dB down). Relative levels make the prediction
independent of the take's gain, and bands placed relative to fc let one table serve any edge
between 3 and 10 kHz. Frame by frame the high band is hard to foresee (a sibilant's level is not
written in the vowel before it): the held-out error is about 8 dB, against 40 dB and more for a
band left empty.

The frames are 2048-point square-root Hann frames, hop 512, at 48 kHz (short enough to follow a
sibilant): the same framing and the
same band borders as source/restore/BandExtension.cpp, which reads the table this writes.

Usage: tools/bandext/fit_envelope.py --data DIR [--out source/restore/BandExtensionTable.h]
DIR is the restoration model's training folder (tools/model/data_manifest.md): the full-band read
speech in DIR/fullband and the sung notes and vowels in DIR/vocobox. The spoken digits (8 kHz)
carry no band to learn from and are not used. Every eighth file is held out and scored.
"""
import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "quality"))
import audio  # noqa: E402

RATE = 48000
SIZE, HOP = 2048, 512
BIN_HZ = RATE / SIZE
FEATURES = 8  # third-octave bands below the edge; the first is the reference band
TARGETS = 6   # third-octave bands above the edge, up to two octaves
GAP = 1.0 / 6.0  # the top sixth of an octave below the edge may already be in the filter's skirt
EDGES = (3400.0, 4000.0, 5000.0, 6000.0, 7000.0, 8000.0)
ACTIVE_DB = 35.0
VOICE_BINS = (7, 129)  # 152 Hz - 3 kHz: below every edge the table serves
RIDGE = 1.0
COLUMNS = 1 + (FEATURES - 1) + 2  # constant, relative band levels, edge place, frame level


def bins_between(lo_hz, hi_hz):
    """Bins k with lo <= k * BIN_HZ < hi, as the C++ side counts them."""
    lo = int(np.ceil(lo_hz / BIN_HZ))
    hi = int(np.ceil(hi_hz / BIN_HZ))
    return lo, max(hi, lo + 1)


def feature_band(fc, i):
    top = fc * 2 ** (-GAP - i / 3)
    return bins_between(top * 2 ** (-1 / 3), top)


def target_band(fc, j):
    return bins_between(fc * 2 ** (j / 3), fc * 2 ** ((j + 1) / 3))


def power_frames(x):
    window = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * np.arange(SIZE) / SIZE))
    padded = np.concatenate([np.zeros(SIZE // 2), x, np.zeros(SIZE)])
    count = 1 + len(x) // HOP
    idx = np.arange(SIZE)[None, :] + HOP * np.arange(count)[:, None]
    return np.abs(np.fft.rfft(padded[idx] * window, axis=1)) ** 2


def band_db(power, band):
    lo, hi = band
    return 10 * np.log10(power[:, lo:hi].mean(axis=1) + 1e-20)


def examples(power, fc):
    """(features, targets) of every active frame for an edge at fc; targets may be NaN above 20 kHz.
    Features are the table's columns: 1, the relative band levels, the edge place, the frame level."""
    voice = 10 * np.log10(power[:, VOICE_BINS[0]:VOICE_BINS[1]].sum(axis=1) + 1e-20)
    level = voice - np.percentile(voice, 95)
    active = level > -ACTIVE_DB
    p = power[active]
    ref = band_db(p, feature_band(fc, 0))
    feats = np.stack([np.ones(len(p))] + [band_db(p, feature_band(fc, i)) - ref for i in range(1, FEATURES)]
                     + [np.full(len(p), np.log2(fc / 4000.0)), np.minimum(level[active], 0.0)], axis=1)
    targets = []
    for j in range(TARGETS):
        lo, hi = target_band(fc, j)
        targets.append(band_db(p, (lo, hi)) - ref if hi <= SIZE // 2 else np.full(len(p), np.nan))
    return feats, np.stack(targets, axis=1)


def load(path):
    x, rate = audio.read_wav(path)
    return audio.resample(x, rate, RATE)


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--data", type=Path, required=True)
    a.add_argument("--out", type=Path, default=Path(__file__).resolve().parents[2] / "source/restore/BandExtensionTable.h")
    args = a.parse_args()

    files = sorted((args.data / "fullband").glob("*.wav")) + sorted((args.data / "vocobox").glob("*.wav"))
    if not files:
        sys.exit(f"no voices in {args.data}/fullband or {args.data}/vocobox")
    train, held = ([], []), ([], [])
    for n, path in enumerate(files):
        power = power_frames(load(path))
        for fc in EDGES:
            f, t = examples(power, fc)
            side = held if n % 8 == 0 else train
            side[0].append(f)
            side[1].append(t)
    F, T = np.concatenate(train[0]), np.concatenate(train[1])
    Fh, Th = np.concatenate(held[0]), np.concatenate(held[1])

    weights = np.zeros((TARGETS, COLUMNS))
    X, Xh = F, Fh
    print(f"{len(F)} training frames, {len(Fh)} held out, {len(files)} files")
    print("band above edge   held-out RMS error dB: predicted / mean only")
    for j in range(TARGETS):
        ok = ~np.isnan(T[:, j])
        reg = RIDGE * np.eye(COLUMNS)
        reg[0, 0] = 0.0
        w = np.linalg.solve(X[ok].T @ X[ok] + reg, X[ok].T @ T[ok, j])
        weights[j] = w
        okh = ~np.isnan(Th[:, j])
        err = Xh[okh] @ w - Th[okh, j]
        base = Th[okh, j] - T[ok, j].mean()
        print(f"  {j}: {2 ** (j / 3):.2f}-{2 ** ((j + 1) / 3):.2f} fc    {np.sqrt(np.mean(err ** 2)):6.2f} / {np.sqrt(np.mean(base ** 2)):6.2f}")

    rows = ",\n".join("    { " + ", ".join(f"{v:.6f}" for v in w) + " }" for w in weights)
    args.out.write_text(f"""#pragma once

// Written by tools/bandext/fit_envelope.py from the full-band read speech and sung notes of the
// restoration model's training voices (tools/model/data_manifest.md); do not edit by hand.

namespace hv::bandext
{{
constexpr int featureBands = {FEATURES};
constexpr int targetBands = {TARGETS};
constexpr int columns = {COLUMNS};

/** Row j predicts the mean power per bin of the j-th third-octave band above the edge, in dB
    relative to the band just below the edge, as the sum of the row's weights times: 1; the levels
    of feature bands 1 to {FEATURES - 1} relative to band 0; log2 (edge / 4 kHz); the frame's 152 Hz - 3 kHz
    level in dB relative to the take's 95th percentile (at most 0, and frames more than
    {ACTIVE_DB:.0f} dB down were not seen in the fit). */
constexpr double weights[targetBands][columns] = {{
{rows}
}};
}} // namespace hv::bandext
""")
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
