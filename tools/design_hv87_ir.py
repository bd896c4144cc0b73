#!/usr/bin/python3
"""Designs the four HV-87 impulse responses (44.1, 48, 88.2 and 96 kHz).

The HV-87 is a U87-type large-diaphragm condenser. Its response is given as a handful of
measured magnitude points; between them the curve runs straight in dB on a log-frequency
axis (the broadest peaks through the points, so the response rings least). Above 20 kHz it
turns smoothly (half a cosine in dB) towards a level at Nyquist, solved per rate so that tap 0 of the minimum-phase response lands on the measured
value (for a minimum-phase filter h[0] is the geometric mean of |H| over the whole circle).
The minimum-phase response comes from the real cepstrum (homomorphic folding, Oppenheim &
Schafer ch. 13) on a large FFT grid; it is truncated to the table length, whose tail holds no
measurable energy, and the last tap is set to exactly 0.

Usage: design_hv87_ir.py OUTDIR   (writes u87_fir_<rate>.f32, raw little-endian float32)
"""
import sys
import numpy as np

POINTS_HZ = [50, 100, 200, 1000, 3000, 5000, 8000, 10000, 12000, 16000, 20000]
POINTS_DB = [1.07, 0.17, -0.11, -0.38, 2.12, 1.88, 1.12, 4.60, 4.00, -1.30, -1.30]
DC_DB = 20 * np.log10(1.1316)
TABLES = [(44100, 4096, 1.1199), (48000, 4096, 1.0962), (88200, 8192, 0.9820), (96000, 8192, 0.9716)]
GRID = 1 << 18


def magnitude_db(freqs, rate, nyquist_db):
    nyq = rate / 2
    # DC to 50 Hz is the plateau that the tap sum fixes; log axis needs a positive frequency.
    xs = np.log2([20.0] + POINTS_HZ)
    ys = [DC_DB] + POINTS_DB
    f = np.maximum(freqs, 20.0)
    db = np.interp(np.log2(np.minimum(f, 20000.0)), xs, ys)
    top = freqs > 20000.0
    t = (freqs[top] - 20000.0) / (nyq - 20000.0)
    db[top] = POINTS_DB[-1] + (nyquist_db - POINTS_DB[-1]) * 0.5 * (1 - np.cos(np.pi * t))
    return db


def minimum_phase(db_full):
    log_mag = db_full * np.log(10) / 20
    cep = np.fft.ifft(log_mag).real
    n = len(cep)
    fold = np.zeros(n)
    fold[0] = cep[0]
    fold[1 : n // 2] = 2 * cep[1 : n // 2]
    fold[n // 2] = cep[n // 2]
    return np.fft.ifft(np.exp(np.fft.fft(fold))).real


def design(rate, taps, tap0):
    freqs = np.arange(GRID) * rate / GRID
    freqs = np.where(freqs > rate / 2, rate - freqs, freqs)

    def response(nyq_db):
        return minimum_phase(magnitude_db(freqs, rate, nyq_db))

    lo, hi = -40.0, 20.0  # h[0] rises with the Nyquist level
    for _ in range(80):
        mid = 0.5 * (lo + hi)
        if response(mid)[0] < tap0:
            lo = mid
        else:
            hi = mid
    h = response(0.5 * (lo + hi))[:taps].copy()
    h[-1] = 0.0
    return h.astype("<f4")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for rate, taps, tap0 in TABLES:
        h = design(rate, taps, tap0)
        h.tofile(f"{out}/u87_fir_{rate}.f32")
        energy = np.cumsum(h.astype(float) ** 2) / np.sum(h.astype(float) ** 2)
        print(f"{rate}: tap0 {h[0]:.4f} sum {h.sum():.4f} taps for 99% energy {np.argmax(energy >= 0.99) + 1}")


if __name__ == "__main__":
    main()
