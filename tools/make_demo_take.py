#!/usr/bin/python3
"""Synthesises the demo take: a short sung phrase, degraded the way a phone voice memo in an
untreated room degrades it, so that `scripts/run` has something to restore with no downloads.

The voice is additive: a glottal-like harmonic series (1/h roll-off) with vibrato and a slight
pitch scoop into each note, shaped by three vowel formants. The degradation, in order: a small
room (exponentially decaying noise response, RT60 0.45 s, plus a few early reflections), steady
room/phone noise at about 15 dB SNR, a phone's band limit (300 Hz to 3.4 kHz-ish, 8th-order-like
by repeated one-pole filters), an automatic-gain boost into hard clipping, and 16-bit WAV at 44.1 kHz.
Fixed seeds: the file is the same on every run.

Usage: make_demo_take.py OUT.wav
"""
import sys
import wave

import numpy as np

RATE = 44100
NOTES = [(57, 0.55), (60, 0.55), (62, 0.8), (64, 0.45), (62, 0.45), (60, 1.1), (None, 0.35), (60, 0.5), (62, 0.5),
         (57, 1.3)]
VOWELS = [(700, 1220, 2600), (400, 1900, 2550), (300, 870, 2250)]  # "ah", "eh", "oo"


def formant_gain(freq, formants):
    gain = 0.05
    for i, centre in enumerate(formants):
        width = 80 + 40 * i
        gain += (1.0 / (i + 1)) / (1 + ((freq - centre) / width) ** 2)
    return gain


def sing():
    out = []
    for index, (midi, seconds) in enumerate(NOTES):
        n = int(seconds * RATE)
        if midi is None:
            out.append(np.zeros(n))
            continue
        t = np.arange(n) / RATE
        f0 = 440 * 2 ** ((midi - 69) / 12)
        scoop = 1 - 0.03 * np.exp(-t / 0.06)
        vibrato = 1 + 0.012 * np.sin(2 * np.pi * 5.4 * t) * np.clip(t / 0.3, 0, 1)
        phase = 2 * np.pi * np.cumsum(f0 * scoop * vibrato) / RATE
        formants = VOWELS[index % len(VOWELS)]
        note = sum(formant_gain(h * f0, formants) / h * np.sin(h * phase) for h in range(1, 40) if h * f0 < 9000)
        envelope = np.minimum(1, t / 0.04) * np.minimum(1, (seconds - t) / 0.08)
        out.append(note * envelope)
    voice = np.concatenate(out)
    return 0.3 * voice / np.max(np.abs(voice))


def one_pole_lowpass(x, cutoff):
    a = np.exp(-2 * np.pi * cutoff / RATE)
    y = np.empty_like(x)
    state = 0.0
    for i, v in enumerate(x):
        state = (1 - a) * v + a * state
        y[i] = state
    return y


def degrade(voice, rng):
    n_ir = int(0.6 * RATE)
    t = np.arange(n_ir) / RATE
    room = rng.standard_normal(n_ir) * np.exp(-6.91 * t / 0.45) * 0.08
    room[0] = 1.0
    for delay, gain in ((0.011, 0.5), (0.017, 0.4), (0.023, 0.3)):
        room[int(delay * RATE)] += gain
    wet = np.convolve(voice, room)[: len(voice)]
    noise = rng.standard_normal(len(wet))
    noise = one_pole_lowpass(noise, 2000)
    noise *= np.sqrt(np.mean(wet**2) / np.mean(noise**2) / 10 ** (15 / 10))
    x = wet + noise
    for _ in range(4):  # the phone's top end
        x = one_pole_lowpass(x, 3400)
    x = x - one_pole_lowpass(x, 300)  # and its missing bottom
    x = x / np.max(np.abs(x)) * 1.6  # automatic gain drives it into the converter's rails
    return np.clip(x, -1.0, 1.0)


def main():
    rng = np.random.default_rng(87)
    take = degrade(sing(), rng)
    pcm = np.round(take * 32767).astype("<i2")
    with wave.open(sys.argv[1], "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(pcm.tobytes())


if __name__ == "__main__":
    main()
