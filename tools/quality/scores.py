"""Scores of a restored take against its clean reference, numpy only.

Every function takes mono float arrays at one rate. `score` gives the whole row the benchmark
prints; the single measures are usable on their own (for example from a training tool).

Definitions:
- Active frames: 20 ms frames where the reference is within 40 dB of its loudest frame.
  Pause frames: those more than 50 dB below it (the gap between leaves word edges out of both).
- SI-SDR (dB): scale-invariant signal-to-distortion ratio over the whole take, after aligning
  the estimate to the reference by cross-correlation, of both through a zero-phase 40 Hz
  high-pass (see voice_band); capped at 60 dB (an untouched clean take would otherwise score
  hundreds).
- LSD: log-spectral distance in bels, mean over active frames of
  sqrt(mean over bins of (log10 P_ref - log10 P_est)^2), 2048-point Hann frames, hop 512, after
  scaling the estimate by its least-squares gain (level is scored on its own). Powers are floored
  at 80 dB below the reference's strongest bin so that empty bins do not dominate. Only the bins
  from 40 Hz (as for SI-SDR: below it the host's high-pass alone put a clean take's LSD at 0.11,
  from its two lowest bins) up to the reference's own bandwidth (below) count: a 16 kHz recording
  has nothing above 8 kHz to score a restored band against, and counting it there would score
  every band extension as distortion and every empty estimate as perfect.
  0 is identical; a 3.4 kHz phone band limit of full-band speech is about 1.
- Noise floor (dBFS): mean power of the estimate over the pause frames; -120 is digital silence.
- Bandwidth (kHz): over active frames, the long-term spectra of reference and gain-matched
  estimate in third-octave bands from 500 Hz; the upper edge of the highest band where the
  estimate is no more than 10 dB below the reference, among the bands where the reference
  itself is within 60 dB of its strongest band. A phone band limit at 3.4 kHz scores 4.0 kHz.
  Broadband noise counts as energy too: read it beside the noise floor.
- Level change (dB): active-frame level of the estimate minus that of the input.
- Voice level (dB): how loud the clean voice is in the estimate against the reference, from the
  least-squares scale of the reference in the estimate (both through the voice band, as for
  SI-SDR); 0 is as loud. Noise removed leaves it where it was and a voice turned down lowers it,
  where the level change reads both alike.
"""
import numpy as np

FRAME_SECONDS = 0.02
ACTIVE_DB = 40.0
PAUSE_DB = 50.0
BANDWIDTH_DROP_DB = 10.0
SI_SDR_CAP_DB = 60.0
SILENCE_DB = -120.0
VOICE_FROM_HZ = 40.0


def _smooth_size(n):
    """The smallest 2^a 3^b 5^c at or above n: fast for the FFT, and about half a power of two's waste."""
    best = 1 << (n - 1).bit_length()
    p5 = 1
    while p5 < best:
        p35 = p5
        while p35 < best:
            size = p35
            while size < n:
                size *= 2
            best = min(best, size)
            p35 *= 3
        p5 *= 5
    return best


def frame_levels(x, rate):
    """Power in dB of consecutive 20 ms frames."""
    hop = int(FRAME_SECONDS * rate)
    count = len(x) // hop
    frames = np.asarray(x[:count * hop]).reshape(count, hop)
    return 10 * np.log10(np.mean(frames ** 2, axis=1) + 1e-20)


def activity(reference, rate):
    """Boolean masks (active, pause) over the 20 ms frames of the reference."""
    levels = frame_levels(reference, rate)
    top = levels.max()
    return levels > top - ACTIVE_DB, levels < top - PAUSE_DB


def level_db(x, mask, rate):
    """Mean power in dB over the masked 20 ms frames."""
    levels = frame_levels(x, rate)
    k = min(len(levels), len(mask))
    if not mask[:k].any():
        return float("nan")
    return float(10 * np.log10(np.mean(10 ** (levels[:k][mask[:k]] / 10)) + 1e-20))


def si_sdr(reference, estimate):
    r = reference - reference.mean()
    e = estimate - estimate.mean()
    target = r * (np.dot(e, r) / (np.dot(r, r) + 1e-20))
    residual = e - target
    ratio = 10 * np.log10((np.dot(target, target) + 1e-20) / (np.dot(residual, residual) + 1e-20))
    return float(min(SI_SDR_CAP_DB, ratio))


def voice_band(x, rate):
    """x through a zero-phase high-pass at 40 Hz (a second-order Butterworth run forwards and
    backwards: -6 dB at 40 Hz, -1.2 dB at 65 Hz, the lowest note a bass sings). No voice has
    anything below it, but a recording's rumble there can hold a fifth of a take's power (the
    benchmark's spoken `xmas` take: 0-40 Hz 20 dB under the whole), and the host's 60 Hz
    high-pass takes it out by design; scored as distortion, it capped that clean take's SI-SDR
    at 19 dB."""
    n = len(x)
    size = _smooth_size(n + rate // 4)  # room for the filter's tails on both sides
    f = np.fft.rfftfreq(size, 1.0 / rate)
    f4 = f ** 4
    return np.fft.irfft(np.fft.rfft(x, size) * (f4 / (f4 + VOICE_FROM_HZ ** 4)), size)[:n]


def least_squares_gain(reference, estimate):
    return float(np.dot(estimate, reference) / (np.dot(estimate, estimate) + 1e-20))


def power_frames(x, size=2048, hop=512):
    """Power spectra of Hann frames (frames x bins)."""
    count = max(1, 1 + (len(x) - size) // hop)
    idx = np.arange(size)[None, :] + hop * np.arange(count)[:, None]
    padded = np.concatenate([x, np.zeros(size)])
    return np.abs(np.fft.rfft(padded[idx] * np.hanning(size), axis=1)) ** 2


class Reference:
    """A clean reference with everything about it that every rendition's score reuses."""

    def __init__(self, signal, rate, max_lag_seconds=0.05):
        self.x = np.asarray(signal, np.float64)
        self.rate = rate
        self.voice = voice_band(self.x, rate)
        self.active, self.pause = activity(self.x, rate)
        self.max_lag = int(max_lag_seconds * rate)
        self.fft_size = _smooth_size(len(self.x) + self.max_lag)
        self.spectrum = np.conj(np.fft.rfft(self.x, self.fft_size))
        self.power = power_frames(self.x)
        self.power_floor = self.power.max() * 1e-8
        self.freqs = np.fft.rfftfreq(2048, 1.0 / rate)
        # 2048-point frames whose centre lies in an active 20 ms frame
        frame_hop = int(FRAME_SECONDS * rate)
        centres = (np.arange(len(self.power)) * 512 + 1024) // frame_hop
        self.active_frames = self.active[np.minimum(centres, len(self.active) - 1)]
        self.top_hz = 1000.0 * self.bandwidth_khz(self.power)

    def align(self, estimate):
        """The estimate shifted by the lag (within the maximum) that best matches the reference, cut
        or zero-padded to the reference's length; and the lag in samples (positive: estimate late)."""
        n = len(self.x)
        est = np.asarray(estimate[:n], np.float64)
        corr = np.fft.irfft(np.fft.rfft(est, self.fft_size) * self.spectrum, self.fft_size)
        lags = np.concatenate([np.arange(0, self.max_lag + 1), np.arange(-self.max_lag, 0)])
        lag = int(lags[np.argmax(corr[lags])])
        shifted = np.zeros(n)
        seg = estimate[lag:lag + n] if lag >= 0 else estimate[:n + lag]
        shifted[max(0, -lag):max(0, -lag) + len(seg)] = seg
        return shifted, lag

    def lsd(self, estimate_power, lo_hz=VOICE_FROM_HZ, hi_hz=None):
        """Log-spectral distance (bels) over active frames, from the estimate's gain-matched power frames."""
        band = (self.freqs >= lo_hz) & (self.freqs < min(hi_hz or self.rate, self.top_hz))
        if not band.any():
            return float("nan")
        d = np.log10(np.maximum(self.power[:, band], self.power_floor)) - np.log10(
            np.maximum(estimate_power[:, band], self.power_floor))
        per_frame = np.sqrt(np.mean(d ** 2, axis=1))
        return float(np.mean(per_frame[self.active_frames])) if self.active_frames.any() else float("nan")

    def bandwidth_khz(self, estimate_power):
        """Restored bandwidth from the estimate's gain-matched power frames; see the definitions."""
        pr = self.power[self.active_frames].mean(axis=0)
        pe = estimate_power[self.active_frames].mean(axis=0)
        edges = 500.0 * 2 ** (np.arange(0, 40) / 3)
        edges = edges[edges < self.rate / 2]
        ref_bands, est_bands = [], []
        for lo, hi in zip(edges[:-1], edges[1:]):
            sel = (self.freqs >= lo) & (self.freqs < hi)
            ref_bands.append(10 * np.log10(pr[sel].sum() + 1e-20))
            est_bands.append(10 * np.log10(pe[sel].sum() + 1e-20))
        ref_bands, est_bands = np.array(ref_bands), np.array(est_bands)
        present = ref_bands >= ref_bands.max() - 60
        within = present & (est_bands >= ref_bands - BANDWIDTH_DROP_DB)
        return float(edges[np.nonzero(within)[0].max() + 1] / 1000) if within.any() else float(edges[0] / 1000)

    def score(self, estimate, input_take):
        """The benchmark's row for one rendition of one take: a dict of the measures above. The
        estimate is aligned to the reference first; the input is taken as aligned."""
        est, lag = self.align(estimate)
        power = power_frames(est) * least_squares_gain(self.x, est) ** 2
        # nan, not digital silence, when the reference has no pause to measure (a recording that
        # has its noise from the first sample to the last)
        floor = level_db(est, self.pause, self.rate)
        voice = voice_band(est, self.rate)
        scale = np.dot(voice, self.voice) / (np.dot(self.voice, self.voice) + 1e-20)
        return {
            "si_sdr": si_sdr(self.voice, voice),
            "lsd": self.lsd(power),
            "lsd_4_8k": self.lsd(power, 4000.0, 8000.0),
            "floor_db": max(SILENCE_DB, floor) if np.isfinite(floor) else floor,
            "bandwidth_khz": self.bandwidth_khz(power),
            "level_db": level_db(est, self.active, self.rate) - level_db(input_take[:len(self.x)], self.active, self.rate),
            "voice_db": float(20 * np.log10(abs(scale) + 1e-10)),
            "lag_ms": 1000.0 * lag / self.rate,
        }


def score(reference, estimate, input_take, rate):
    """One rendition's row against a reference given as samples."""
    return Reference(reference, rate).score(estimate, input_take)
