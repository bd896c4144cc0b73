#!/usr/bin/python3
"""Picks the spoken letters, syllables and words that can serve as clean full-band training voices.

Reads every .ogg under SRC (KDE's KLettres and KTuberling data, as fetch_data.sh unpacks them),
and writes those recorded at 44.1 or 48 kHz whose loudest frames reach within 60 dB of their
voice band up to at least 14 kHz and stand at least 40 dB above their quietest frames (no
audible hiss or room tone under the voice) to DEST as mono WAV, named after their path.
Many of these recordings were made by volunteers on whatever microphone they had: some are cut
off at 7 to 12 kHz by their encoder or stand over a noisy room, and those would teach the model
that a voice has no highs or that hiss is voice.

    pick_words.py SRC DEST
"""
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "quality"))
import audio  # noqa: E402

MIN_BANDWIDTH_HZ = 14000.0
MIN_QUIET_DB = 40.0


def measure(x, rate):
    """(bandwidth in Hz, loud-over-quiet frames in dB) of a recording."""
    n, hop = 2048, 512
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::hop] * np.hanning(n)
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    f = np.fft.rfftfreq(n, 1.0 / rate)
    level = 10 * np.log10(power.sum(axis=1) + 1e-12)
    loud = level >= np.percentile(level, 80)
    quiet_gap = np.median(level[loud]) - np.median(level[level <= np.percentile(level, 10)])
    spectrum = 10 * np.log10(power[loud].mean(axis=0) + 1e-20)
    voice = spectrum[(f > 300) & (f < 3000)].max()
    reached = np.nonzero(spectrum > voice - 60)[0]
    return (f[reached[-1]] if len(reached) else 0.0), quiet_gap


def main():
    src, dest = Path(sys.argv[1]), Path(sys.argv[2])
    dest.mkdir(parents=True, exist_ok=True)
    kept = seconds = 0
    with tempfile.TemporaryDirectory() as tmp:
        for ogg in sorted(src.rglob("*.ogg")):
            wav = Path(tmp) / "x.wav"
            if subprocess.run(["oggdec", "-Q", "-o", str(wav), str(ogg)]).returncode != 0:
                continue
            try:
                x, rate = audio.read_wav(wav, channel=None)
            except ValueError:
                continue
            if rate not in (44100, 48000) or len(x) < rate // 3:
                continue
            bandwidth, quiet_gap = measure(x, rate)
            if bandwidth < MIN_BANDWIDTH_HZ or quiet_gap < MIN_QUIET_DB:
                continue
            name = "__".join(ogg.relative_to(src).with_suffix(".wav").parts)
            audio.write_wav(dest / name, x, rate)
            kept += 1
            seconds += len(x) / rate
    print(f"{kept} recordings, {seconds / 60:.1f} minutes, in {dest}")


if __name__ == "__main__":
    main()
