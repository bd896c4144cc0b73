#!/usr/bin/python3
"""Trains Halvane Studio's restoration model and writes it as an ONNX file.

Usage (by hand, never in CI; about 30 minutes on one core):
  tools/model/train_restorer.py --data DIR [--steps N] [--out resources/models/smule_small.onnx]

DIR holds the training voices, fetched as data_manifest.md lists (kept outside the repository):
  DIR/vocobox/*.wav            sung notes and vowels, 44.1 kHz (full band)
  DIR/fsdd/recordings/*.wav    spoken digits, 8 kHz (band-limited to 4 kHz)
  DIR/fullband/*.wav           read speech at 44.1 or 48 kHz (full band; optional, --fullband-share)
Everything else (noise, rooms, phone bands, clipping) is synthesised here with a fixed seed, so
the voices of the shared test recordings that the quality benchmark scores against are never
seen in training.

Needs Debian's python3-torch and python3-onnx; libopenblas0-pthread makes training about five
times faster than the reference BLAS.

The network works on exactly what the host hands the model: 4096-point periodic-Hann frames,
hop 2048, of a 48 kHz chunk high-passed at 60 Hz and peaked at 1, as a float tensor
"stft" [1, 2049, T, 2]; it returns "out" of the same shape. Inside:
  1. Band energies: the power spectrum summed into 64 triangular bands, equally spaced on the
     ERB scale from 0 to 24 kHz, as log10 levels.
  2. A recurrent gain estimator shared by all bands: every band reads its own level and its
     two neighbours' on either side, with its place on the scale and the frame's mean level,
     through one bidirectional GRU that runs over time (the take is restored offline, so the
     estimator may look ahead). Sharing the weights across bands lets what is learned from
     plentiful narrow-band speech carry over to the high bands, where full-band training
     voices are scarce. A second bidirectional GRU reads all bands at once and gives every
     band the context of the whole spectrum.
  3. Band gains (floor -30 dB) spread back to the bins through the same triangles. No band's
     gain falls below its safe gain unless the network overrides it: the power-subtraction gain
     against the band's own floor (its quietest level within about 2 s). A voice standing far
     above anything steady around it, as a clean take's does, keeps its level however unsure
     the network is (with two minutes of training singing it used to pull clean sung notes down
     by 5 dB); a burst of noise stands above its floor too, and there the network overrides.
  4. Band extension: where the network hears a voice whose highs were cut (a phone's 3.4 kHz
     limit), it fills the bands above from the spectrum moved up by 3 and 6 kHz (256 and 512
     bins: an even bin shift keeps the phase of successive half-overlapped frames coherent),
     scaled to a predicted envelope. Where the highs are present, the predicted envelope is
     near zero and nothing is added.
So out = gain * stft + extension; silence in gives silence out.
"""
import argparse
import glob
import math
import os
import sys
import time
from pathlib import Path

import numpy as np
import torch
import torch.nn as nn

RATE = 48000
N_FFT = 4096
HOP = 2048
BINS = N_FFT // 2 + 1
BANDS = 64
GAIN_FLOOR = 0.03
SHIFTS = (256, 512)  # bins; even, see above
EXT_FROM_HZ = 2900.0  # extension bands start here
SEGMENT = 3 * RATE
SAFE_MARGIN = 4.0  # see Restorer.safe_gain
SAFE_REACH = 47  # frames on either side, about 2 s
SPEECH_SPEEDUP_SHARE = 0.0  # set by --speech-speedup
FULLBAND_SHARE = 0.0  # set by --fullband-share
WORDS_SHARE = 0.0  # set by --words-share
LOWPASS_SHARE = 0.0  # set by --lowpass-share
EVENT_NOISE = False  # set by --event-noise
EVENT_WEIGHT = 1  # set by --event-weight
VOICE_BABBLE = 0.0  # set by --voice-babble
RECORDED_NOISE = 0.0  # set by --recorded-noise
IMPACT_WEIGHT = 0  # set by --impact-weight
SUNG_SPEED_MAX = 1.25  # set by --sung-speed-max
SHORT_SHARE = 0.0  # set by --short-share
IMPACT_LOWEST_HZ = 1000.0  # set by --impact-lowest
SEED = 2026

HP_B = (0.9944609594354791, -1.9889219188709581, 0.9944609594354791)
HP_A = (1.0, -1.9888912468798061, 0.9889525908621098)


# ----------------------------------------------------------------------------------- bands
def erb(f):
    return 21.4 * np.log10(1 + 0.00437 * f)


def erb_inv(e):
    return (10 ** (e / 21.4) - 1) / 0.00437


def band_matrix():
    """Triangular bands equally spaced on the ERB scale; columns sum to 1 over bands (partition
    of unity), so spreading band gains back to bins through the transpose is a smooth
    interpolation."""
    f = np.arange(BINS) * RATE / N_FFT
    centres = erb_inv(np.linspace(erb(0), erb(RATE / 2), BANDS))
    w = np.zeros((BANDS, BINS))
    for b in range(BANDS):
        lo = centres[b - 1] if b > 0 else centres[0] - 1
        hi = centres[b + 1] if b + 1 < BANDS else centres[-1] + 1
        c = centres[b]
        up = (f - lo) / max(c - lo, 1e-9)
        down = (hi - f) / max(hi - c, 1e-9)
        w[b] = np.clip(np.minimum(up, down), 0, 1)
    w[0, f <= centres[0]] = 1
    w[-1, f >= centres[-1]] = 1
    w /= w.sum(axis=0, keepdims=True)
    return w.astype(np.float32), centres


# ----------------------------------------------------------------------------------- model
WIDTHS = (32, 64, 16, 32)  # local GRU, whole-spectrum GRU, context, mix: the first models' sizes
SHORT_FLOOR_FRAMES = 4.0  # see Restorer.safe_gain
PITCH_LOW, PITCH_HIGH, PITCH_STEPS = 60.0, 1200.0, 48  # candidate pitches: 60 Hz - 1.2 kHz, 1/48 octave apart
PITCH_READ_HZ = 3000.0  # the pitch is read from the harmonics below this
PITCH_TAKE = 0.85  # the highest candidate scoring this share of the best is the pitch
GUARD_FROM = 0.2  # harmonic share over noise's at which the guard starts; whole at twice that
KEEP_HARMONICS_HZ = 3000.0  # the bins on the pitch's harmonics keep their band's floor below this
CLOSE_OVERRIDE_FRAMES = 5  # an override gap of up to four frames (171 ms) between overridden frames is filled
KEPT_CLARITY = (0.10, 0.16)  # comb clarity where the kept harmonics start (noise's median reads 0.09-0.13) and are whole
CLEAR_FROM, CLEAR_AT = KEPT_CLARITY  # --keep-clarity sets them
SIBILANCE_HZ = 4000.0  # a sibilant beside a voiced sound keeps its band's floor gain above this
SIBILANCE_REACH = 3  # frames (128 ms) either side of a clear pitch where a sibilant is looked for
SIBILANCE_LOWS = (300.0, 3000.0)  # the band whose level falls away in a sibilant and holds on in a strike over a note
SIBILANCE_TILT = 0.3  # how far the highs' floor gain must stand over the lows' for the frame to count as a sibilant
SIBILANCE_DROP = (0.5, 1.0)  # bels the lows lie under their loudest within the reach: from not at all to whole
COMB_HZ = 3000.0  # the noise between the pitch's harmonics is taken down below this
COMB_GAP_POWER = 1.0  # the cut between two harmonics: a raised cosine, or narrower to the power
COMB_FROM, COMB_AT = 0.13, 0.20  # comb clarity where that starts and where it is whole (a street's pause reads 0.10-0.13)


def pitch_clear(clarity):
    """How clear the frame's pitch is for the kept harmonics and sibilants: 0 up to CLEAR_FROM,
    1 from CLEAR_AT, linear between. [B, T, 1] -> same."""
    return torch.clamp((clarity - CLEAR_FROM) / (CLEAR_AT - CLEAR_FROM), 0.0, 1.0)


def set_keep_clarity(text):
    """Sets where the kept harmonics start and are whole from "FROM,TO", as --keep-clarity gives it
    and a model file records it."""
    global CLEAR_FROM, CLEAR_AT
    low, high = (float(v) for v in text.split(","))
    if not 0.0 <= low < high:
        sys.exit(f"the kept harmonics' clarity wants two rising values, not {text}")
    CLEAR_FROM, CLEAR_AT = low, high


def candidate_pitches():
    count = int(round(math.log2(PITCH_HIGH / PITCH_LOW) * PITCH_STEPS)) + 1
    return PITCH_HIGH * 2.0 ** (-np.arange(count) / PITCH_STEPS)  # highest first


def comb(f, pitches):
    """cos(2 pi f / f0) for each pitch f0 (rows) and frequency f (columns) from three quarters of f0
    up: 1 on each harmonic, -1 halfway between, 0 below, where no harmonic of that voice lies."""
    c = np.cos(2 * np.pi * f[None, :] / pitches[:, None])
    c[f[None, :] < 0.75 * pitches[:, None]] = 0.0
    return c


class Restorer(nn.Module):
    def __init__(self, widths=WIDTHS, tonality=False, short_floor=False, harmonicity=False, guard=False,
                 keep_harmonics=False, close_override=False, comb_filter=False, keep_sibilance=False):
        """tonality: the layers also read each band's tonality; short_floor: a chunk of a few frames
        is read only part of its floor (see safe_gain); harmonicity: the layers also read how much
        of each band lies on the harmonics of the frame's pitch (needs tonality); guard: the network
        cannot override the floor of a band that lies on those harmonics (needs harmonicity);
        keep_harmonics: the bins on those harmonics below 3 kHz keep their band's floor gain in a
        frame whose pitch is clear (needs harmonicity); close_override: a band's override that lapses
        for a few frames between overridden ones is held through the gap; comb_filter: the network
        also sets, band by band, how far the bins between the pitch's harmonics are taken down below
        3 kHz in a frame whose pitch is clear (needs harmonicity); keep_sibilance: the bins above 4 kHz
        keep their band's floor gain in an unvoiced frame next to a clear pitch whose lows fell away
        and whose highs rose (a sibilant; needs harmonicity). The first models had none of them."""
        super().__init__()
        local_units, whole_units, context, mix = widths
        self.widths = tuple(widths)
        self.uses_tonality = bool(tonality)
        self.uses_harmonicity = bool(harmonicity)
        assert tonality or not harmonicity
        assert harmonicity or not guard
        assert harmonicity or not keep_harmonics
        assert harmonicity or not comb_filter
        assert harmonicity or not keep_sibilance
        extra = int(tonality) + int(harmonicity)
        w, centres = band_matrix()
        self.register_buffer("to_bands", torch.from_numpy(w.T.copy()))  # [BINS, BANDS]
        self.register_buffer("to_bins", torch.from_numpy(w.copy()))  # [BANDS, BINS]
        self.register_buffer("position", torch.linspace(-1, 1, BANDS).reshape(BANDS, 1, 1))
        ext = (centres >= EXT_FROM_HZ).astype(np.float32)
        self.register_buffer("ext_mask", torch.from_numpy(ext).reshape(1, 1, BANDS))
        self.local = nn.GRU(7 + extra, local_units, batch_first=True, bidirectional=True)
        self.whole = nn.GRU(BANDS * (1 + extra), whole_units, batch_first=True, bidirectional=True)
        if tonality:
            self.register_buffer("band_weight", torch.from_numpy(w.sum(axis=1).copy()))
        if harmonicity:
            pitches = candidate_pitches()
            f = np.arange(int(math.ceil(PITCH_READ_HZ * N_FFT / RATE))) * RATE / N_FFT
            self.register_buffer("pitch_comb", torch.from_numpy(comb(f, pitches).T.astype(np.float32).copy()))  # [read, PITCHES]
            self.register_buffer("pitches", torch.from_numpy(pitches.astype(np.float32)))
            self.register_buffer("bin_hz", torch.from_numpy((np.arange(BINS) * RATE / N_FFT).astype(np.float32)))
        if guard:
            self.register_buffer("guard", torch.tensor(GUARD_FROM))
        else:
            self.guard = None
        if keep_harmonics:
            self.register_buffer("keep_harmonics", torch.tensor(KEEP_HARMONICS_HZ))
        else:
            self.keep_harmonics = None
        if keep_sibilance:
            self.register_buffer("keep_sibilance", torch.tensor(SIBILANCE_HZ))
            self.register_buffer("band_hz", torch.from_numpy(centres.astype(np.float32)))
        else:
            self.keep_sibilance = None
        if close_override:
            self.register_buffer("close_override", torch.tensor(CLOSE_OVERRIDE_FRAMES))
        else:
            self.close_override = None
        if short_floor:
            self.register_buffer("short_floor", torch.tensor(SHORT_FLOOR_FRAMES))
        else:
            self.short_floor = None
        self.context = nn.Linear(2 * whole_units, context)
        self.mix = nn.Linear(2 * local_units + context, mix)
        self.gain = nn.Linear(mix, 1)
        self.override = nn.Linear(mix, 1)
        if comb_filter:
            self.comb_depth = nn.Linear(mix, 1)
            nn.init.zeros_(self.comb_depth.weight)
            nn.init.constant_(self.comb_depth.bias, -4.0)  # start with almost no comb: a grown model keeps its gains
            self.register_buffer("comb_hz", torch.tensor(COMB_HZ))
        else:
            self.comb_depth = None
        self.extension = nn.Linear(2 * whole_units, BANDS)
        nn.init.constant_(self.gain.bias, 3.0)  # start near unity gain: a clean take is left alone
        nn.init.constant_(self.extension.bias, -6.0)  # start with no extension
        nn.init.constant_(self.override.bias, -3.0)  # start by trusting the floor

    def forward(self, x):
        """x: [B, BINS, T, 2] -> [B, BINS, T, 2] (the host sends B = 1)."""
        re, im = x[..., 0].transpose(1, 2), x[..., 1].transpose(1, 2)  # [B, T, BINS]
        power = re * re + im * im
        band_power = power @ self.to_bands  # [B, T, BANDS]
        level = torch.log10(band_power + 1e-9)
        level = (level + 2.0) / 3.0  # roughly zero-mean, unit spread for peaked chunks
        tonal = self.tonality(power, band_power) if self.uses_tonality else None
        if self.uses_harmonicity:
            harmonic, clarity, teeth = self.harmonicity(power, band_power)
            tonal = torch.cat([tonal, harmonic], dim=-1)
        safe = self.safe_gain(band_power)
        g, ext, depth = self.gains(level, safe, tonal)
        if self.comb_depth is not None:
            # Band gains leave the noise between a voice's harmonics at the harmonics' own gain; in
            # a voiced frame at 11.7 Hz per bin the harmonics stand apart below 3 kHz and the
            # gaps between them hold little but noise (a comb filter on the pitch, as speech
            # enhancers have long used). The cut follows a raised cosine between the teeth; how
            # deep it goes the network says band by band, and only where the pitch is clear.
            # Tried (run 68 in the data manifest): trained, the network turns it off, as within
            # an 85-ms frame a voice's pitch moves and its harmonics' skirts reach into the gaps.
            clear = torch.clamp((clarity - COMB_FROM) / (COMB_AT - COMB_FROM), 0.0, 1.0)
            low = (self.bin_hz < self.comb_hz).float()
            gaps = (1.0 - torch.sqrt(torch.sqrt(teeth))) ** COMB_GAP_POWER
            g = g * (1.0 - depth * clear * low * gaps)
        if self.keep_harmonics is not None:
            # The band gain cannot tell a held note's harmonic from a strike ringing beside it in
            # the same band, and through a loud strike the network takes the whole band down. The
            # bins on the pitch's harmonics keep the floor's gain instead, where the pitch is
            # clear; below 3 kHz only, where a voice's harmonics stand apart (above, vibrato
            # smears them and a strike's many lines would fall on the teeth). The teeth are taken
            # at half their sharpness so that a harmonic's skirt and a vibrato's swing stay on them.
            clear = pitch_clear(clarity)
            low = (self.bin_hz < self.keep_harmonics).float()
            g = torch.maximum(g, clear * torch.sqrt(teeth) * low * (safe @ self.to_bins))
        if self.keep_sibilance is not None:
            g = torch.maximum(g, self.kept_sibilance(band_power, safe, clarity))
        out_re, out_im = g * re, g * im
        for s in SHIFTS:
            pad = torch.zeros_like(re[:, :, :s])
            out_re = out_re + ext * torch.cat([pad, re[:, :, :-s]], dim=2)
            out_im = out_im + ext * torch.cat([pad, im[:, :, :-s]], dim=2)
        return torch.stack([out_re, out_im], dim=-1).transpose(1, 2)

    def kept_sibilance(self, band_power, safe, clarity):
        """The gain the bins above 4 kHz keep in a sibilant: their band's floor gain, in a frame
        (1) within 128 ms of a clear pitch but not clear itself (an unvoiced consonant beside a
        vowel or a note), (2) whose lows (300 Hz - 3 kHz) lie 5 to 10 dB or more under their
        loudest within that reach (the voice stopped, where under a strike over a note it holds
        on) and (3) whose highs stand further over their floor than its lows do (a sibilant's
        energy lies above 4 kHz; a street's bursts reach down). Trained with clatter and bright
        bursts, the network takes a sibilant under hiss for one of them, and a voice without its
        s sounds lisped; a burst that lands in a consonant's place keeps its highs with it.
        [B, T, BANDS], [B, T, BANDS], [B, T, 1] -> [B, T, BINS]."""
        clear = pitch_clear(clarity)
        reach = SIBILANCE_REACH

        def nearby_max(v):  # [B, T, 1] -> the largest within the reach either side
            return nn.functional.max_pool1d(v.transpose(1, 2), 2 * reach + 1, 1, reach).transpose(1, 2)

        highs = (self.band_hz >= self.keep_sibilance).float()
        lows = ((self.band_hz >= SIBILANCE_LOWS[0]) & (self.band_hz < SIBILANCE_LOWS[1])).float()
        tilt = (safe * highs).sum(-1, keepdim=True) / highs.sum() - (safe * lows).sum(-1, keepdim=True) / lows.sum()
        low_level = torch.log10((band_power * lows).sum(-1, keepdim=True) + 1e-9)
        drop = nearby_max(low_level) - low_level
        lo, whole = SIBILANCE_DROP
        frame = (nearby_max(clear) * (1.0 - clear) * torch.clamp(tilt / SIBILANCE_TILT, 0.0, 1.0)
                 * torch.clamp((drop - lo) / (whole - lo), 0.0, 1.0))
        high_bins = (self.bin_hz >= self.keep_sibilance).float()
        return frame * high_bins * (safe @ self.to_bins)

    def safe_gain(self, band_power):
        """The gain a band keeps unless the network marks it as noise: the power-subtraction gain
        sqrt(1 - m N / P) against the band's floor N, the quietest of its three-frame averages
        within about 2 s, with a margin m = 6 dB for a floor read low. A voice standing far above
        anything steady around it, as a clean take's does over its pauses, keeps its level; a
        band near its floor is left to the network. A burst of noise also stands above its
        floor: the network overrides the floor there (see gains). [B, T, BANDS] -> same.
        With short_floor, a chunk of one frame is read no floor, and one of two to four only part of
        it: the host hands a short take over whole, and there the quietest frame is the voice
        itself (with it as the floor, a 31-ms take came out 0.7 dB down)."""
        before = torch.cat([band_power[:, :1], band_power[:, :-1]], 1)
        after = torch.cat([band_power[:, 1:], band_power[:, -1:]], 1)
        smooth = ((before + band_power + after) / 3.0).transpose(1, 2)  # [B, BANDS, T]
        floor = -nn.functional.max_pool1d(-smooth, 2 * SAFE_REACH + 1, 1, SAFE_REACH).transpose(1, 2)
        if self.short_floor is not None:
            frames = torch.ones_like(band_power[:, :, :1]).sum(dim=1, keepdim=True)  # [B, 1, 1]
            floor = floor * torch.clamp((frames - 1.0) / self.short_floor, 0.0, 1.0)
        return torch.sqrt(torch.clamp(1.0 - SAFE_MARGIN * floor / (band_power + 1e-12), 0.0, 1.0))

    def tonality(self, power, band_power):
        """How far each band's power stands above its geometric mean over the band's bins, in bels
        (the log of the inverse spectral flatness): about 0.25 for noise, a sibilant or hiss, and
        1 or more where a few lines carry the band (a struck dish ringing, a voice's harmonics).
        A band's level alone cannot tell those apart; the ringing of clatter and a sibilant fill
        a high band alike. Silence reads 0. [B, T, BINS], [B, T, BANDS] -> [B, T, BANDS]."""
        geometric = (torch.log10(power + 1e-12) @ self.to_bands) / self.band_weight
        # a pure tone over digital silence would read 10 or more: 3 (a line 30 dB over its band) says enough
        return torch.clamp(torch.log10(band_power / self.band_weight + 1e-12) - geometric, max=3.0)

    def harmonicity(self, power, band_power):
        """The share of each band's power that lies on the harmonics of the frame's pitch, less the
        share noise has there (0.27), and the pitch's clarity in the first band: a sung or spoken
        voice's harmonics sit on its pitch's comb up to where vibrato smears them, a struck dish's
        lines and other talkers' harmonics mostly do not, though by level and tonality they look
        alike. The pitch is the highest candidate whose comb, on the fourth root of the power below
        3 kHz, scores within 15 % of the best (a comb at half the pitch scores as well as the
        pitch's own). Silence reads -0.27. Also the clarity alone and the comb's teeth on
        every bin (1 on each harmonic). [B, T, BINS], [B, T, BANDS] -> [B, T, BANDS], [B, T, 1], [B, T, BINS]."""
        soft = torch.sqrt(torch.sqrt(power[:, :, :self.pitch_comb.shape[0]] + 1e-12))
        score = soft @ self.pitch_comb  # [B, T, PITCHES], highest pitch first
        best = score.max(dim=-1, keepdim=True).values
        pick = torch.argmax((score >= PITCH_TAKE * best).float(), dim=-1)  # the first (highest) that passes
        f0 = self.pitches[pick].unsqueeze(-1)  # [B, T, 1]
        on_comb = torch.cos(2.0 * math.pi * self.bin_hz / f0) * (self.bin_hz >= 0.75 * f0).float()
        teeth = ((1.0 + on_comb) * 0.5) ** 4  # [B, T, BINS], 1 on each harmonic
        on = ((power * teeth) @ self.to_bands) / (band_power + 1e-12)
        clarity = best / (soft.sum(dim=-1, keepdim=True) + 1e-9)
        return torch.cat([clarity, on[:, :, 1:] - 0.27], dim=-1), clarity, teeth

    def gains(self, level, safe, tonal=None):
        """level, safe, tonal [B, T, BANDS] -> bin gains [B, T, BINS], extension gains [B, T, BINS]."""
        b, t = level.shape[0], level.shape[1]
        lv = level.transpose(1, 2).unsqueeze(-1)  # [B, BANDS, T, 1]
        up1 = torch.cat([lv[:, 1:], lv[:, -1:]], 1)
        up2 = torch.cat([up1[:, 1:], up1[:, -1:]], 1)
        dn1 = torch.cat([lv[:, :1], lv[:, :-1]], 1)
        dn2 = torch.cat([dn1[:, :1], dn1[:, :-1]], 1)
        mean = level.mean(dim=2, keepdim=True).unsqueeze(1).expand(b, BANDS, t, 1)
        pos = self.position.unsqueeze(0).expand(b, BANDS, t, 1)
        parts = [lv, dn1, up1, dn2, up2, pos, mean]
        if tonal is not None:
            parts.append(tonal[:, :, :BANDS].transpose(1, 2).unsqueeze(-1) - 0.5)
        if self.uses_harmonicity:
            parts.append(tonal[:, :, BANDS:].transpose(1, 2).unsqueeze(-1))
        feats = torch.cat(parts, dim=-1).reshape(b * BANDS, t, len(parts))
        local, _ = self.local(feats)  # [B*BANDS, T, 2 local]
        if tonal is not None:
            tonal = torch.cat([tonal[:, :, :BANDS] - 0.5, tonal[:, :, BANDS:]], dim=-1)
        whole, _ = self.whole(level if tonal is None else torch.cat([level, tonal], dim=-1))  # [B, T, 2 whole]
        ctx = torch.relu(self.context(whole))  # [B, T, context]
        c = self.widths[2]
        ctx = ctx.unsqueeze(1).expand(b, BANDS, t, c).reshape(b * BANDS, t, c)
        h = torch.relu(self.mix(torch.cat([local, ctx], dim=-1)))
        band_gain = torch.sigmoid(self.gain(h)).reshape(b, BANDS, t).transpose(1, 2)  # [B, T, BANDS]
        override = torch.sigmoid(self.override(h)).reshape(b, BANDS, t).transpose(1, 2)
        self.last_override = override  # for the training loss's price on overriding
        if self.guard is not None:
            # A band whose power lies on the voice's harmonics keeps its floor whatever else the
            # frame holds: a strike ringing above a held note must not take the note with it.
            share = tonal[:, :, BANDS:]
            kept = torch.clamp((share - self.guard) / self.guard, 0.0, 1.0)
            kept = torch.cat([torch.zeros_like(kept[:, :, :1]), kept[:, :, 1:]], dim=-1)  # the first entry is the clarity
            override = override * (1.0 - kept)
        if self.close_override is not None:
            # In a pause over street noise the network overrides the floor in most frames and lapses
            # in a few, where a strike or a hiss swell looks like a consonant for a frame or two; the
            # band then jumps up for 50-200 ms and back, heard as chirping. A morphological closing
            # in time (the widest override over the reach, then the narrowest of that) fills such
            # lapses and leaves the edges of a longer one, a word, where they were. Tried (run 66
            # in the data manifest): most of that flicker came from the kept harmonics instead.
            k = int(CLOSE_OVERRIDE_FRAMES)
            o = override.transpose(1, 2)  # [B, BANDS, T]
            o = nn.functional.max_pool1d(o, k, 1, k // 2)
            o = -nn.functional.max_pool1d(-o, k, 1, k // 2)
            override = o.transpose(1, 2)
        band_gain = torch.maximum(GAIN_FLOOR + (1 - GAIN_FLOOR) * band_gain, safe * (1 - override))
        ext = nn.functional.softplus(self.extension(whole)) * self.ext_mask  # [B, T, BANDS]
        depth = None
        if self.comb_depth is not None:
            depth = torch.sigmoid(self.comb_depth(h)).reshape(b, BANDS, t).transpose(1, 2) @ self.to_bins
        return band_gain @ self.to_bins, ext @ self.to_bins, depth


def widths_of(state):
    """The layer sizes a checkpoint was trained with (WIDTHS order)."""
    local = state["local.weight_hh_l0"].shape[1]
    whole = state["whole.weight_hh_l0"].shape[1]
    return local, whole, state["context.weight"].shape[0], state["mix.weight"].shape[0]


def design_of(state):
    """(widths, tonality, short_floor, harmonicity, guard, keep_harmonics, close_override,
    comb_filter, keep_sibilance) of a checkpoint: the arguments of the Restorer it fits."""
    return (widths_of(state), state["local.weight_ih_l0"].shape[1] > 7, "short_floor" in state, "pitches" in state,
            "guard" in state, "keep_harmonics" in state, "close_override" in state, "comb_hz" in state,
            "keep_sibilance" in state)


def fitted(state, model):
    """A checkpoint laid out for model: grown (see grown) where its layers are narrower or it
    lacks inputs model reads, else as it is."""
    widths, tonality, _, harmonicity = design_of(state)[:4]
    if (widths, tonality, harmonicity) != (model.widths, model.uses_tonality, model.uses_harmonicity):
        return grown(state, model)
    return state


def grown(state, model):
    """A checkpoint of smaller layers set into the wider model so that it computes exactly the
    same gains: every old weight in its place, the new units free to learn but cut off from what
    the old ones compute (their outgoing weights start at zero), so training goes on from the
    smaller model's skill rather than from nothing. A GRU unit's three gates are stacked in blocks
    of its layer's width, and a bidirectional layer's output is [forward, backward]."""
    old = widths_of(state)
    fresh = model.state_dict()
    out = {}

    def rows_of(n_old, n_new, gates):
        return torch.cat([torch.arange(n_old) + g * n_new for g in range(gates)])

    def bidir_cols(n_old, n_new):
        return torch.cat([torch.arange(n_old), torch.arange(n_old) + n_new])

    def place(name, rows, cols, zero_new_cols):
        new = fresh[name].clone()
        if zero_new_cols and new.dim() == 2:
            keep = torch.zeros(new.shape[1], dtype=torch.bool)
            keep[cols] = True
            new[:, ~keep] = 0.0
        o = state[name]
        if new.dim() == 1:
            new[rows] = o
        else:
            new[rows.unsqueeze(1), cols.unsqueeze(0)] = o
        out[name] = new

    for layer, i in (("local", 0), ("whole", 1)):
        n_old, n_new = old[i], model.widths[i]
        rows = rows_of(n_old, n_new, 3)
        for suffix in ("", "_reverse"):
            # inputs the smaller model did not read (tonality) start unheard
            place(f"{layer}.weight_ih_l0{suffix}", rows, torch.arange(state[f"{layer}.weight_ih_l0{suffix}"].shape[1]), True)
            place(f"{layer}.weight_hh_l0{suffix}", rows, torch.arange(n_old), True)
            place(f"{layer}.bias_ih_l0{suffix}", rows, None, False)
            place(f"{layer}.bias_hh_l0{suffix}", rows, None, False)
    whole_cols = bidir_cols(old[1], model.widths[1])
    place("context.weight", torch.arange(old[2]), whole_cols, True)
    place("context.bias", torch.arange(old[2]), None, False)
    mix_cols = torch.cat([bidir_cols(old[0], model.widths[0]), torch.arange(old[2]) + 2 * model.widths[0]])
    place("mix.weight", torch.arange(old[3]), mix_cols, True)
    place("mix.bias", torch.arange(old[3]), None, False)
    for name in ("gain", "override"):
        place(f"{name}.weight", torch.arange(1), torch.arange(old[3]), True)
        out[f"{name}.bias"] = state[f"{name}.bias"].clone()
    place("extension.weight", torch.arange(BANDS), whole_cols, True)
    out["extension.bias"] = state["extension.bias"].clone()
    for name, value in fresh.items():
        out.setdefault(name, state.get(name, value))
    return out


# ----------------------------------------------------------------------------------- data
def resample(x, rate_in, rate_out):
    if rate_in == rate_out:
        return x.astype(np.float64)
    n_out = int(round(len(x) * rate_out / rate_in))
    pad = len(x) // 4 + 64
    xp = np.concatenate([np.zeros(pad), x, np.zeros(pad)])
    spec = np.fft.rfft(xp)
    m = int(round(len(xp) * rate_out / rate_in))
    out = np.fft.irfft(spec[:m // 2 + 1] if m < len(xp) else np.pad(spec, (0, m // 2 + 1 - len(spec))), m)
    out *= m / len(xp)
    start = int(round(pad * rate_out / rate_in))
    return out[start:start + n_out]


def read_wav(path):
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "quality"))
    import audio
    return audio.read_wav(path)


def played_at(x, speed):
    """x played speed times as fast (linear interpolation; pitch and formants move with it)."""
    return x if speed == 1.0 else np.interp(np.arange(0, len(x) - 1, speed), np.arange(len(x)), x)


class Voices:
    """Clean training voices at 48 kHz, each with the bandwidth its source carries."""

    def __init__(self, data, rng, held_out=False):
        self.rng = rng
        cache = Path(data) / "cache48k.npz"
        z = np.load(cache, allow_pickle=True) if cache.exists() else None
        if z is not None and "fullband" in z:
            sung, spoken, full = list(z["sung"]), list(z["spoken"]), list(z["fullband"])
            sung_names, spoken_names = list(z["sung_names"]), list(z["spoken_names"])
        else:
            sung, sung_names, spoken, spoken_names, full = [], [], [], [], []
            for f in sorted(glob.glob(os.path.join(data, "vocobox", "*.wav"))):
                x, r = read_wav(f)
                sung.append(resample(x, r, RATE).astype(np.float32))
                sung_names.append(os.path.basename(f))
            for f in sorted(glob.glob(os.path.join(data, "fsdd", "recordings", "*.wav"))):
                x, r = read_wav(f)
                spoken.append(resample(x, r, RATE).astype(np.float32))
                spoken_names.append(os.path.basename(f))
            for f in sorted(glob.glob(os.path.join(data, "fullband", "*.wav"))):
                x, r = read_wav(f)
                full.append(resample(x, r, RATE).astype(np.float32))
            np.savez(cache, sung=np.array(sung, dtype=object), spoken=np.array(spoken, dtype=object),
                     fullband=np.array(full, dtype=object), sung_names=sung_names, spoken_names=spoken_names)
        # Held out: every tenth sung file and one speaker of the spoken digits.
        pick = lambda i: (i % 10 == 0) == held_out
        self.sung = [x for i, x in enumerate(sung) if pick(i)]
        self.spoken = [x for x, n in zip(spoken, spoken_names) if ("yweweler" in n) == held_out]
        self.full = [x for i, x in enumerate(full) if (i % 8 == 0) == held_out]
        self.words = [x for i, x in enumerate(self.spoken_words(data)) if (i % 8 == 0) == held_out]
        # the held-out check scores against synthetic noise only
        self.noises = self.recorded_noises(data) if RECORDED_NOISE > 0 and not held_out else []

    @staticmethod
    def spoken_words(data):
        """The spoken letters, syllables and words of DIR/words (pick_words.py), at 48 kHz; cached
        apart from the other voices so that a folder without them keeps its old cache."""
        return Voices.folder_at_48k(data, "words", "words48k.npz", "words")

    @staticmethod
    def recorded_noises(data):
        """The recorded ambiences of DIR/noise (a street, a restaurant, a train, rain, wind...), at
        48 kHz, cached apart from the voices."""
        return Voices.folder_at_48k(data, "noise", "noise48k.npz", "noise")

    @staticmethod
    def folder_at_48k(data, folder, cache_name, key):
        """Every .wav of DIR/folder at 48 kHz, in name order, cached under key in DIR/cache_name
        (read from there once it exists)."""
        cache = Path(data) / cache_name
        if cache.exists():
            return list(np.load(cache, allow_pickle=True)[key])
        sounds = [resample(*read_wav(f), RATE).astype(np.float32)
                  for f in sorted(glob.glob(os.path.join(data, folder, "*.wav")))]
        if sounds:
            np.savez(cache, **{key: np.array(sounds, dtype=object)})
        return sounds

    def recorded_noise(self, n):
        """n samples of a recorded ambience from a random place in it (looped where it is shorter),
        played 0.85 to 1.15 times as fast for other engines, rooms and crowds, its rumble below
        60-150 Hz cut as a microphone's stand and the SNR's meaning ask; a third of the time over a
        synthetic noise 0 to 15 dB under it."""
        rng = self.rng
        x = played_at(self.noises[int(rng.integers(len(self.noises)))], rng.uniform(0.85, 1.15))
        start = int(rng.integers(0, len(x)))
        x = np.tile(x, (start + n) // len(x) + 1)[start:start + n].astype(np.float64)
        x = band_limit(x, rng.uniform(60, 150), 23500.0)
        x /= np.sqrt(np.mean(x ** 2)) + 1e-12
        if rng.random() < 1 / 3:
            bed = colored_noise(n, rng)
            x += bed * 10 ** (-rng.uniform(0, 15) / 20) / (np.sqrt(np.mean(bed ** 2)) + 1e-12)
        return x

    def segment(self):
        """(signal, bandwidth in Hz) of SEGMENT samples: a sung stretch or spoken digits strung
        together with pauses."""
        rng = self.rng
        out = np.zeros(SEGMENT, np.float64)
        if rng.random() < 0.5:
            pos = int(rng.integers(0, RATE // 2))
            while pos < SEGMENT:
                x = self.sung[int(rng.integers(len(self.sung)))]
                start = int(rng.integers(0, max(1, len(x) - RATE)))
                piece = x[start:start + int(rng.integers(RATE // 2, 2 * RATE))]
                if rng.random() < 0.5:
                    # Sung and played a little faster or slower: other pitches and vowel colours
                    # from the few minutes of singing there are.
                    piece = played_at(piece, rng.uniform(0.8, SUNG_SPEED_MAX))
                fade = min(2000, len(piece) // 4)
                ramp = np.ones(len(piece))
                ramp[:fade] = np.linspace(0, 1, fade)
                ramp[len(piece) - fade:] = np.linspace(1, 0, fade)
                piece = piece * ramp * 10 ** (rng.uniform(-6, 6) / 20) / (np.abs(piece).max() + 1e-9)
                n = min(len(piece), SEGMENT - pos)
                out[pos:pos + n] += piece[:n]
                pos += n + int(rng.integers(0, RATE // 2))
            return out, 20000.0
        if FULLBAND_SHARE > 0 and self.full and rng.random() < FULLBAND_SHARE * 2:
            # Read speech recorded full band: the only speech the model hears with its fricatives
            # and sibilants above 4 kHz, so the highs of a spoken take are kept as voice. There are
            # only minutes of it, so it is played a little faster or slower for other voices.
            speed = rng.uniform(0.85, 1.15)

            def sentence():
                x = self.full[int(rng.integers(len(self.full)))]
                start = int(rng.integers(0, max(1, len(x) - RATE)))
                return played_at(x[start:start + int(rng.integers(RATE, 3 * RATE))], speed)

            return self.spoken_in_turn(out, sentence), 16000.0
        if WORDS_SHARE > 0 and self.words and rng.random() < WORDS_SHARE / (0.5 - FULLBAND_SHARE):
            # Letters, syllables and words said by many speakers in many languages, recorded full
            # band: fricatives and sibilants of voices the read speech does not have.
            speed = rng.uniform(0.9, 1.1)
            word = lambda: played_at(self.words[int(rng.integers(len(self.words)))], speed)
            return self.spoken_in_turn(out, word), 14000.0
        # Spoken digits are 8-kHz recordings: nothing of speech above 4 kHz. Some segments play
        # them faster, which carries the shape of speech (its fricatives, its syllable rhythm) up
        # to 8 kHz, where the model otherwise only ever sees singing.
        speed = rng.uniform(1.2, 2.0) if rng.random() < SPEECH_SPEEDUP_SHARE else 1.0
        digit = lambda: played_at(self.spoken[int(rng.integers(len(self.spoken)))], speed)
        return self.spoken_in_turn(out, digit), 3900.0 * speed

    def spoken_in_turn(self, out, next_piece):
        """out with pieces of speech from next_piece () laid one after the other from a little
        after its start, each peaked at -6 to +6 dB with a short pause before the next."""
        rng = self.rng
        pos = int(rng.integers(0, RATE // 3))
        while pos < SEGMENT:
            x = next_piece()
            x = x * 10 ** (rng.uniform(-6, 6) / 20) / (np.abs(x).max() + 1e-9)
            n = min(len(x), SEGMENT - pos)
            out[pos:pos + n] += x[:n]
            pos += n + int(rng.integers(RATE // 40, RATE // 3))
        return out


def colored_noise(n, rng):
    events = EVENT_WEIGHT if EVENT_NOISE else 0
    kind = rng.integers(0, 7 + events + IMPACT_WEIGHT)
    if kind >= 7 + events:
        return impacts(n, rng)
    white = rng.standard_normal(n)
    spec = np.fft.rfft(white)
    f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 20.0)
    if kind == 0:  # white
        shape = np.ones_like(f)
    elif kind == 1:  # pink
        shape = 1 / np.sqrt(f)
    elif kind == 2:  # brown, as fans and rumble
        shape = 1 / f
    elif kind == 3:  # a random smooth colour: a room tone, an air conditioner
        pts = rng.uniform(-15, 15, 10)
        shape = 10 ** (np.interp(np.log(f), np.linspace(np.log(20), np.log(24000), 10), pts) / 20)
    elif kind == 4:  # hum with harmonics on a little hiss
        base = rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01)
        t = np.arange(n) / RATE
        hum = sum(rng.uniform(0.1, 1) / k * np.sin(2 * np.pi * base * k * t + rng.uniform(0, 6.3))
                  for k in range(1, 12))
        return hum + 0.05 * white
    elif kind == 5:  # babble-like: pink noise with syllable-rate modulation
        shape = 1 / np.sqrt(f)
        x = np.fft.irfft(spec * shape, n)
        mod = np.abs(np.convolve(rng.standard_normal(n // 480 + 2), np.ones(8) / 8, "same"))
        return x * np.interp(np.arange(n), np.arange(len(mod)) * 480, mod)
    elif kind == 6:  # street-like: pink noise swelling and fading over seconds, with bursts
        shape = 1 / f ** rng.uniform(0.3, 1.0)
        x = np.fft.irfft(spec * shape, n)
        k = n // 4800 + 2
        env = np.exp(np.convolve(rng.standard_normal(k), np.ones(3) / 3, "same"))
        return x * np.interp(np.arange(n), np.arange(k) * 4800, env)
    else:  # events: a quiet room tone under bursts that each have a colour of their own (a door,
        # dishes, a car passing, a hiss of brakes), as bright as a sibilant and as short as a word,
        # so that a burst of highs is not taken for speech just because it comes and goes
        x = np.fft.irfft(spec / np.sqrt(f), n)
        x /= np.sqrt(np.mean(x ** 2)) + 1e-12
        x *= 0.1
        for _ in range(int(rng.integers(3, 12)) * n // (3 * RATE) + 1):
            length = int(rng.uniform(0.04, 0.8) * RATE)
            start = int(rng.integers(0, max(1, n - length)))
            pts = rng.uniform(-20, 20, 6)
            fb = np.maximum(np.fft.rfftfreq(length, 1 / RATE), 20.0)
            colour = 10 ** (np.interp(np.log(fb), np.linspace(np.log(20), np.log(24000), 6), pts) / 20)
            burst = np.fft.irfft(np.fft.rfft(rng.standard_normal(length)) * colour, length)
            burst /= np.sqrt(np.mean(burst ** 2)) + 1e-12
            attack = max(1, int(rng.uniform(0.001, 0.1) * length))
            ramp = np.minimum(1.0, np.arange(length) / attack) * np.exp(-np.arange(length) / (length * rng.uniform(0.2, 1.0)))
            x[start:start + length] += burst * ramp * 10 ** (rng.uniform(-10, 6) / 20)
        return x
    return np.fft.irfft(spec * shape, n)


def impacts(n, rng):
    """Clatter: dishes, cutlery, keys, a latch. A struck object rings in a few inharmonic modes,
    each an exponentially damped sinusoid (modal synthesis), after a click of a millisecond or
    two; strikes come alone or in quick runs, over a quiet room tone. Unlike the coloured bursts
    they start within a sample and ring on in narrow lines up to 16 kHz (from 1 kHz, or
    --impact-lowest), where a voice's sibilants and upper harmonics also live."""
    f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 20.0)
    x = np.fft.irfft(np.fft.rfft(rng.standard_normal(n)) / np.sqrt(f), n)
    x *= rng.uniform(0.03, 0.2) / (np.sqrt(np.mean(x ** 2)) + 1e-12)
    strikes = int(rng.integers(2, 16)) * n // (3 * RATE) + 1
    t = np.arange(int(0.4 * RATE)) / RATE
    when = int(rng.integers(0, n))
    for _ in range(strikes):
        # a run of strikes tens of milliseconds apart, or a new one anywhere in the piece
        when = when + int(rng.exponential(0.08) * RATE) if rng.random() < 0.6 else int(rng.integers(0, n))
        if when >= n:
            when = int(rng.integers(0, n))
        length = min(len(t), n - when)
        modes = int(rng.integers(3, 12))
        freq = np.exp(rng.uniform(np.log(IMPACT_LOWEST_HZ), np.log(16000.0), modes))
        decay = np.exp(rng.uniform(np.log(0.005), np.log(0.15), modes))
        amp = 10 ** (rng.uniform(-20, 0, modes) / 20)
        tt = t[:length, None]
        ring = (amp * np.exp(-tt / decay) * np.sin(2 * np.pi * freq * tt + rng.uniform(0, 6.3, modes))).sum(1)
        click = rng.standard_normal(length) * np.exp(-t[:length] / rng.uniform(0.0003, 0.002))
        strike = ring / (np.sqrt(np.mean(ring[:int(0.05 * RATE)] ** 2)) + 1e-12) + rng.uniform(0, 2) * click
        x[when:when + length] += strike * 10 ** (rng.uniform(-12, 6) / 20)
    return x


def room(rng):
    """A synthetic room: direct sound, sparse early reflections and an exponential tail.
    Returns (full response, its first 50 ms)."""
    rt60 = rng.uniform(0.2, 1.2)
    n = int(min(rt60 * 1.2, 1.2) * RATE)
    t = np.arange(n) / RATE
    h = np.zeros(n)
    h[0] = 1.0
    for _ in range(int(rng.integers(4, 14))):
        d = int(rng.uniform(0.002, 0.05) * RATE)
        h[d] += rng.uniform(-0.6, 0.6) * np.exp(-6.9 * d / RATE / rt60)
    tail = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    tail[: int(0.005 * RATE)] = 0
    # Highs die faster than lows in real rooms: a gentle low-pass of the tail.
    spec = np.fft.rfft(tail)
    f = np.fft.rfftfreq(n, 1 / RATE)
    tail = np.fft.irfft(spec / np.sqrt(1 + (f / rng.uniform(3000, 9000)) ** 2), n)
    h += tail * rng.uniform(0.05, 0.5) / np.sqrt(np.mean(tail[: RATE // 10] ** 2) * RATE / 100 + 1e-12)
    return h, h[: int(0.05 * RATE)]


def fft_convolve(x, h):
    n = len(x) + len(h) - 1
    m = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, m) * np.fft.rfft(h, m), m)[: len(x)]


def band_limit(x, lo, hi, order=4):
    n = len(x)
    m = 1 << (n + 4096 - 1).bit_length()
    f = np.maximum(np.fft.rfftfreq(m, 1 / RATE), 1e-3)
    shape = 1 / np.sqrt(1 + (lo / f) ** (2 * order)) / np.sqrt(1 + (f / hi) ** (2 * order))
    return np.fft.irfft(np.fft.rfft(x, m) * shape, m)[:n]


def high_pass_60(x):
    """The host's conditioning high-pass (cookbook 60 Hz, Q 0.707), applied through its exact
    frequency response on a zero-padded transform."""
    n = len(x)
    m = 1 << (n + 4096 - 1).bit_length()
    z = np.exp(-1j * 2 * np.pi * np.fft.rfftfreq(m))
    h = (HP_B[0] + HP_B[1] * z + HP_B[2] * z * z) / (HP_A[0] + HP_A[1] * z + HP_A[2] * z * z)
    return np.fft.irfft(np.fft.rfft(x, m) * h, m)[:n]


def active_power(x):
    frames = x[: len(x) // 480 * 480].reshape(-1, 480)
    e = np.mean(frames ** 2, axis=1) + 1e-12
    act = e > e.max() * 1e-3
    return float(np.mean(e[act]))


def example(voices, rng, phone_share=0.25, noise_share=0.7, snr_max=35.0):
    """(degraded input, target, bandwidth): both conditioned and scaled as the host does."""
    clean, bandwidth = voices.segment()
    x, target = clean.copy(), clean.copy()
    r = rng.random()
    if r < 0.3:
        h, early = room(rng)
        x, target = fft_convolve(clean, h), fft_convolve(clean, early)
    if rng.random() < phone_share:
        x = band_limit(x, rng.uniform(200, 400), rng.uniform(3000, 3600))
        tilt = rng.uniform(-6, 6)
        x = x * 10 ** (tilt / 20)
    if rng.random() < noise_share:
        if VOICE_BABBLE > 0 and rng.random() < VOICE_BABBLE:
            # Babble: three to six other voices talking at once. The take's own voice is the one
            # to keep; the others are noise, though every frame of them looks like speech.
            noise = sum(voices.segment()[0] * 10 ** (rng.uniform(-6, 6) / 20)
                        for _ in range(int(rng.integers(3, 7))))
        elif voices.noises and rng.random() < RECORDED_NOISE:
            noise = voices.recorded_noise(len(x))
        else:
            noise = colored_noise(len(x), rng)
        snr = rng.uniform(-5, snr_max)
        noise *= math.sqrt(active_power(x) / 10 ** (snr / 10) / (np.mean(noise ** 2) + 1e-20))
        x = x + noise
    if LOWPASS_SHARE > 0 and rng.random() < LOWPASS_SHARE:
        # Recorded at 8, 16, 22.05 or 32 kHz (or through a codec that cuts there): the noise stops
        # at the same edge as the voice, which noise added at 48 kHz never does. The model is not
        # asked for the missing band; the band extension after it makes that.
        cutoff = float(rng.choice([4000.0, 8000.0, 11025.0, 16000.0])) * rng.uniform(0.92, 1.0)
        x, target = band_limit(x, 1.0, cutoff, order=16), band_limit(target, 1.0, cutoff, order=16)
        bandwidth = min(bandwidth, cutoff)
    if rng.random() < 0.08:
        hot = rng.uniform(1.3, 3.0) / (np.abs(x).max() + 1e-9)
        x, target = np.clip(x * hot, -1, 1), target * hot
    x, target = high_pass_60(x), high_pass_60(target)
    peak = np.abs(x).max() + 1e-9
    return (x / peak).astype(np.float32), (target / peak).astype(np.float32), bandwidth


def stft(x):
    window = torch.hann_window(N_FFT, periodic=True, dtype=torch.float32)
    s = torch.stft(x, N_FFT, HOP, window=window, center=True, pad_mode="reflect", return_complex=True)
    return torch.view_as_real(s)  # [B, BINS, T, 2]


def batch(voices, rng, size, shares):
    xs, ts, masks = [], [], []
    bins_hz = np.arange(BINS) * RATE / N_FFT
    for _ in range(size):
        x, t, bw = example(voices, rng, *shares)
        xs.append(x)
        ts.append(t)
        masks.append((bins_hz <= bw).astype(np.float32))
    if SHORT_SHARE > 0 and rng.random() < SHORT_SHARE:
        # A take of one to four frames: the host hands it over whole, peaked at 1. With no pause
        # to tell the voice from, the network has to leave such a take nearly as it is.
        length = int(rng.integers(N_FFT // 2 + 256, 4 * HOP))  # longer than stft's reflected edge
        for i in range(size):
            # around the voice's loudest sample, so that the take is voiced
            start = int(np.clip(np.argmax(np.abs(ts[i])) - rng.integers(0, length), 0, SEGMENT - length))
            peak = np.abs(xs[i][start:start + length]).max() + 1e-9
            xs[i], ts[i] = xs[i][start:start + length] / peak, ts[i][start:start + length] / peak
    return np.stack(xs), np.stack(ts), np.stack(masks)


_worker_voices = None


def _worker_batch(job):
    """Runs in the data process: mixtures are made on the second core while the first trains."""
    global _worker_voices
    data, seed, size, shares = job
    rng = np.random.default_rng([SEED, seed])
    if _worker_voices is None:
        _worker_voices = Voices(data, rng)
    _worker_voices.rng = rng
    return batch(_worker_voices, rng, size, shares)


def compress(z):
    """The magnitude of complex bins [..., 2] raised to 0.3, and the bins scaled to it."""
    mag = torch.sqrt(z[..., 0] ** 2 + z[..., 1] ** 2 + 1e-10)
    c = mag ** 0.3
    return c, z * (c / mag).unsqueeze(-1)


def loss_fn(y, t, mask, complex_weight=0.3):
    """Compressed-magnitude and compressed-complex spectral distance over the bins the voice's
    source carries. The band extension is trained on magnitude alone: its phase is borrowed from
    lower down and cannot match the voice's own, so a phase-aware term would only teach it to
    stay silent."""
    cy, zy = compress(y)
    ct, zt = compress(t)
    m = mask.unsqueeze(-1)  # [B, BINS, 1]
    mag = ((cy - ct) ** 2 * m).sum() / (m.sum() * y.shape[2])
    cpx = (((zy - zt) ** 2).sum(-1) * m).sum() / (m.sum() * y.shape[2])
    return mag + complex_weight * cpx


def sdr_loss(y, t, mask):
    """Mean over the batch of log10 (error power / voice power) over the voice's bins, uncompressed:
    the strong voiced bins count as much as they weigh in what a listener (and SI-SDR) hears, so
    band gains that move a little on a loud vowel cost more than faint noise left in."""
    m = mask.unsqueeze(-1).unsqueeze(-1)  # [B, BINS, 1, 1]
    err = (((y - t) ** 2) * m).sum(dim=(1, 2, 3))
    energy = ((t ** 2) * m).sum(dim=(1, 2, 3))
    return torch.log10(err / (energy + 1e-8) + 1e-6).mean()


def pauses(t, mask):
    """[B, T] 1 where the voice pauses (its level 50 dB or more under the loudest frame of its
    mixture), and the loudest frame's power [B, 1]."""
    et = ((t ** 2).sum(-1) * mask.unsqueeze(-1)).sum(1)  # [B, T]
    peak = et.max(dim=1, keepdim=True).values + 1e-12
    return (et < peak * 1e-5).float(), peak


def dulling_loss(y, t, mask):
    """The compressed-magnitude distance of loss_fn counted again where the output falls short of the
    voice only: at low SNR the network takes a band the noise covers down with the voice in it, and
    a listener hears a voice turned dull and muffled as worse than a little more noise left under
    it (speech distortion weighed over residual noise, as speech enhancement has long done)."""
    m = mask.unsqueeze(-1)  # [B, BINS, 1]
    short = torch.relu(compress(t)[0] - compress(y)[0])
    return (short ** 2 * m).sum() / (m.sum() * y.shape[2])


def pause_loss(y, t, mask):
    """Mean over the frames where the voice pauses (its level 50 dB or more under the loudest frame
    of its mixture) of the output's level there, in bels under that frame, floored 40 dB down: every
    step the noise left between phrases goes down counts alike, as a listener hears it, where the
    spectral terms care little for noise that is already faint. Zero when no mixture pauses."""
    pause, peak = pauses(t, mask)
    ey = ((y ** 2).sum(-1) * mask.unsqueeze(-1)).sum(1)  # [B, T]
    level = torch.log10(ey / peak + 1e-4)
    return (level * pause).sum() / pause.sum().clamp(min=1.0)


def steady_loss(y, s, t, mask, to_bands):
    """Mean over pairs of frames where the voice pauses (as in pause_loss) of how far each band's
    gain, the output's power over the mixture's in bels, moves from one frame to the next: a gain
    that flickers where nothing is sung leaves the noise's rest as chirping blobs, which a listener
    hears more than a steady rest a few dB louder. Zero when no mixture pauses."""
    m = mask.unsqueeze(-1)  # [B, BINS, 1]
    pause, peak = pauses(t, mask)
    both = pause[:, 1:] * pause[:, :-1]
    band = lambda z: torch.einsum("bft,fk->btk", (z ** 2).sum(-1) * m, to_bands)  # [B, T, BANDS]
    tiny = 1e-9 * peak.unsqueeze(-1)
    gain = torch.log10(band(y) + tiny) - torch.log10(band(s) + tiny)
    move = torch.abs(gain[:, 1:] - gain[:, :-1]).mean(dim=-1)  # [B, T - 1]
    return (move * both).sum() / both.sum().clamp(min=1.0)


def run_model(model, s):
    return model(s)


def istft(s):
    window = torch.hann_window(N_FFT, periodic=True, dtype=torch.float32)
    return torch.istft(torch.view_as_complex(s.contiguous()), N_FFT, HOP, window=window, center=True)


def si_sdr(est, ref):
    a = float(np.dot(est, ref) / (np.dot(ref, ref) + 1e-12))
    e = a * ref
    return 10 * math.log10(np.sum(e ** 2) / (np.sum((est - e) ** 2) + 1e-12) + 1e-12)


def evaluate(model, voices, seed, count=24, snr=5.0):
    """Median SI-SDR gain on held-out voices in coloured noise at snr dB; with snr None, the median
    SI-SDR of the clean voices after the model (how much of a clean take it leaves alone)."""
    rng = np.random.default_rng(seed)
    voices.rng = rng
    gains = []
    with torch.no_grad():
        for _ in range(count):
            clean, _ = voices.segment()
            noise = colored_noise(len(clean), rng)
            noise *= math.sqrt(active_power(clean) / 10 ** ((snr or 0.0) / 10) / np.mean(noise ** 2))
            x = high_pass_60(clean + noise if snr is not None else clean)
            ref = high_pass_60(clean)
            peak = np.abs(x).max()
            s = stft(torch.from_numpy((x / peak).astype(np.float32))[None])
            y = istft(model(s))[0].numpy() * peak
            n = min(len(y), len(ref))
            gains.append(si_sdr(y[:n], ref[:n]) - (si_sdr(x[:n], ref[:n]) if snr is not None else 0.0))
    return float(np.median(gains))


def export(model, path):
    model.eval()
    dummy = torch.zeros(1, BINS, 7, 2)
    torch.onnx.export(model, dummy, path, input_names=["stft"], output_names=["out"],
                      dynamic_axes={"stft": {2: "frames"}, "out": {2: "frames"}}, opset_version=17,
                      do_constant_folding=True)
    import onnx
    import onnx.helper
    m = onnx.load(path)
    m.doc_string = "Halvane Studio restoration model; trained by tools/model/train_restorer.py"
    if tuple(model.widths) != WIDTHS or model.uses_tonality or model.short_floor is not None:
        # read back by onnx_to_checkpoint.py
        props = {"widths": ",".join(str(w) for w in model.widths), "tonality": str(int(model.uses_tonality)),
                 "short_floor": str(int(model.short_floor is not None))}
        if model.uses_harmonicity:
            props["harmonicity"] = "1"
        if model.guard is not None:
            props["guard"] = "1"
        if model.keep_harmonics is not None:
            props["keep_harmonics"] = "1"
        if (model.keep_harmonics is not None or model.keep_sibilance is not None) and (CLEAR_FROM, CLEAR_AT) != KEPT_CLARITY:
            # both read the pitch's clarity through it
            props["keep_clarity"] = f"{CLEAR_FROM!r},{CLEAR_AT!r}"
        if model.close_override is not None:
            props["close_override"] = "1"
        if model.comb_depth is not None:
            props["comb_filter"] = "1"
        if model.keep_sibilance is not None:
            props["keep_sibilance"] = "1"
        onnx.helper.set_model_props(m, props)
    onnx.checker.check_model(m, full_check=True)
    onnx.save(m, path)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--data", required=True)
    p.add_argument("--steps", type=int, default=3000)
    p.add_argument("--batch", type=int, default=8)
    p.add_argument("--lr", type=float, default=2e-3)
    p.add_argument("--phone-share", type=float, default=0.25, help="share of mixtures cut to a phone band")
    p.add_argument("--noise-share", type=float, default=0.7, help="share of mixtures with noise added")
    p.add_argument("--snr-max", type=float, default=35.0, help="SNRs are drawn from -5 dB to this")
    p.add_argument("--speech-speedup", type=float, default=0.0,
                   help="share of spoken segments played 1.2 to 2 times as fast (speech shapes up to 8 kHz)")
    p.add_argument("--fullband-share", type=float, default=0.0,
                   help="share of segments cut from the full-band read speech in DIR/fullband (taken from the spoken share)")
    p.add_argument("--words-share", type=float, default=0.0,
                   help="share of segments strung from the full-band spoken words in DIR/words (taken from the spoken share)")
    p.add_argument("--lowpass-share", type=float, default=0.0,
                   help="share of mixtures cut off, noise and all, at 4, 8, 11 or 16 kHz (a low-rate recording)")
    p.add_argument("--event-noise", action="store_true",
                   help="add short coloured noise events (doors, dishes, traffic) to the noise kinds")
    p.add_argument("--event-weight", type=int, default=1,
                   help="how many times as often as each other noise kind the events are drawn")
    p.add_argument("--sung-speed-max", type=float, default=1.25,
                   help="the fastest the sung pieces are played (2.0: an octave up, a woman's pitch from one man's singing)")
    p.add_argument("--short-share", type=float, default=0.0,
                   help="share of batches cut to takes of one to four frames")
    p.add_argument("--impact-lowest", type=float, default=1000.0,
                   help="lowest ringing mode of the clatter, Hz (above a sung voice's strongest harmonics)")
    p.add_argument("--impact-weight", type=int, default=0,
                   help="how many times as often as each other noise kind clatter (struck objects ringing) is drawn")
    p.add_argument("--voice-babble", type=float, default=0.0,
                   help="share of noisy mixtures whose noise is other training voices talking at once")
    p.add_argument("--recorded-noise", type=float, default=0.0,
                   help="share of noisy mixtures whose noise is a recorded ambience from DIR/noise")
    p.add_argument("--override-price", type=float, default=0.0,
                   help="loss added per unit of mean override of the safe floor (makes the network keep what it cannot tell from noise)")
    p.add_argument("--steady-weight", type=float, default=0.0,
                   help="weight of a loss term on how much the band gains move from frame to frame where the voice pauses")
    p.add_argument("--pause-weight", type=float, default=0.0,
                   help="weight of the level the output keeps where the voice pauses (in bels); 0 leaves it to the spectral terms")
    p.add_argument("--dulling-weight", type=float, default=0.0,
                   help="weight of the spectral distance counted again where the output falls short of the voice (see dulling_loss)")
    p.add_argument("--sdr-weight", type=float, default=0.0,
                   help="weight of an uncompressed signal-to-distortion term in the loss (see sdr_loss)")
    p.add_argument("--extension-only", action="store_true",
                   help="train only the band extension of a resumed model (its gains stay as they are)")
    p.add_argument("--widths", default=None,
                   help="local GRU, whole-spectrum GRU, context and mix widths, as 32,64,16,32 (default: the resumed model's, "
                        "else those); wider than the resumed model grows it, computing the same gains at first")
    p.add_argument("--tonality", action="store_true",
                   help="the layers also read each band's tonality (a resumed model without it starts deaf to it)")
    p.add_argument("--harmonicity", action="store_true",
                   help="the layers also read how much of each band lies on the frame's pitch's harmonics (with --tonality; "
                        "a resumed model without it starts deaf to it)")
    p.add_argument("--guard", action="store_true",
                   help="the network cannot override the floor of a band lying on the pitch's harmonics (with --harmonicity)")
    p.add_argument("--keep-harmonics", action="store_true",
                   help="the bins on the pitch's harmonics below 3 kHz keep their band's floor gain where the pitch is clear "
                        "(with --harmonicity; no training needed)")
    p.add_argument("--keep-clarity", default=None,
                   help="the comb clarity where the kept harmonics start and where they are whole, as 0.16,0.24 (default "
                        f"{KEPT_CLARITY[0]},{KEPT_CLARITY[1]}; a chance comb in a street's pause reads 0.10-0.13, read speech 0.16-0.24, "
                        "a held note 0.25-0.43); not kept in the checkpoint, so give it again to resume")
    p.add_argument("--keep-sibilance", action="store_true",
                   help="a sibilant beside a voiced sound keeps its floor gain above 4 kHz (with --harmonicity; see kept_sibilance)")
    p.add_argument("--close-override", action="store_true",
                   help="a band's override that lapses for up to four frames between overridden frames is held through "
                        "the lapse (no training needed)")
    p.add_argument("--comb-filter", action="store_true",
                   help="the network also sets how far the bins between the pitch's harmonics are taken down below 3 kHz "
                        "(with --harmonicity; a resumed model without it starts with almost none)")
    p.add_argument("--short-floor", action="store_true",
                   help="a chunk of one to four frames is read only part of its floor (no training needed; --steps 0 adds it)")
    p.add_argument("--first-step", type=int, default=1, help="seeds the mixtures of a resumed run apart from the first run's")
    p.add_argument("--out", default=str(Path(__file__).resolve().parent.parent.parent / "resources" / "models" / "smule_small.onnx"))
    p.add_argument("--checkpoint", default=None)
    p.add_argument("--resume", default=None)
    args = p.parse_args()
    global SPEECH_SPEEDUP_SHARE, FULLBAND_SHARE, WORDS_SHARE, LOWPASS_SHARE, EVENT_NOISE, EVENT_WEIGHT, VOICE_BABBLE, IMPACT_WEIGHT, SUNG_SPEED_MAX, SHORT_SHARE, IMPACT_LOWEST_HZ, RECORDED_NOISE
    if args.keep_clarity:
        set_keep_clarity(args.keep_clarity)
    SPEECH_SPEEDUP_SHARE = args.speech_speedup
    FULLBAND_SHARE = args.fullband_share
    WORDS_SHARE = args.words_share
    LOWPASS_SHARE = args.lowpass_share
    EVENT_NOISE = args.event_noise
    EVENT_WEIGHT = args.event_weight
    VOICE_BABBLE = args.voice_babble
    IMPACT_WEIGHT = args.impact_weight
    SUNG_SPEED_MAX = args.sung_speed_max
    SHORT_SHARE = args.short_share
    IMPACT_LOWEST_HZ = args.impact_lowest
    RECORDED_NOISE = args.recorded_noise

    torch.manual_seed(SEED)
    torch.set_num_threads(1)
    rng = np.random.default_rng(SEED)
    state = torch.load(args.resume) if args.resume else None
    resumed = design_of(state) if state else (WIDTHS, False, False, False, False, False, False, False, False)
    widths, tonality, short_floor, harmonicity, guard, keep_harmonics, close_override, comb_filter, keep_sibilance = resumed
    if args.widths:
        widths = tuple(int(w) for w in args.widths.split(","))
    hears_pitch = (harmonicity or args.harmonicity or args.guard or args.keep_harmonics or args.comb_filter
                   or args.keep_sibilance)
    model = Restorer(widths, tonality or args.tonality or hears_pitch, short_floor or args.short_floor,
                     hears_pitch, guard or args.guard, keep_harmonics or args.keep_harmonics,
                     close_override or args.close_override, comb_filter or args.comb_filter,
                     keep_sibilance or args.keep_sibilance)
    if state is not None:
        # strict=False: a model trained before the floor's override existed resumes with it new
        model.load_state_dict(fitted(state, model), strict=False)
    print(f"layer widths (local, whole, context, mix): {model.widths}; tonality {model.uses_tonality}; "
          f"harmonicity {model.uses_harmonicity}; guard {model.guard is not None}; "
          f"kept harmonics {model.keep_harmonics is not None} (clarity {CLEAR_FROM}-{CLEAR_AT}); closed override {model.close_override is not None}; "
          f"comb filter {model.comb_depth is not None}; kept sibilance {model.keep_sibilance is not None}; "
          f"short floor {model.short_floor is not None}", flush=True)
    params = model.parameters()
    if args.extension_only:
        # The extension starts far below its useful range (it was trained to stay off while the
        # gains learned); from there its gradient is too small to move it, so it restarts nearer.
        nn.init.constant_(model.extension.bias, -2.0)
        for q in model.parameters():
            q.requires_grad_(False)
        params = list(model.extension.parameters())
        for q in params:
            q.requires_grad_(True)
    if args.steps == 0:  # the resumed model written out with this version's graph
        export(model, args.out)
        print(f"wrote {args.out}")
        return
    held = Voices(args.data, None, held_out=True)
    opt = torch.optim.Adam(params, lr=args.lr)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps, pct_start=0.05)
    checkpoint = args.checkpoint or str(Path(args.data) / "restorer.pt")
    print(f"held-out SI-SDR gain at 5 dB SNR before training: {evaluate(model, held, 7):+.2f} dB", flush=True)
    extension_bins = torch.from_numpy((np.arange(BINS) * RATE / N_FFT >= EXT_FROM_HZ).astype(np.float32))
    start, running = time.time(), None
    import multiprocessing
    pool = multiprocessing.get_context("fork").Pool(1)
    jobs = pool.imap(_worker_batch, ((args.data, args.first_step + step, args.batch, (args.phone_share, args.noise_share, args.snr_max))
                                        for step in range(args.steps)))
    for step, (x, t, mask) in enumerate(jobs, start=1):
        model.train()
        s, t, mask = stft(torch.from_numpy(x)), stft(torch.from_numpy(t)), torch.from_numpy(mask)
        if args.extension_only:
            mask = mask * extension_bins  # the extension only reaches these; the rest would dilute it
        y = run_model(model, s)
        loss = loss_fn(y, t, mask, 0.0 if args.extension_only else 0.3)
        if args.override_price > 0.0:
            loss = loss + args.override_price * model.last_override.mean()
        if args.sdr_weight > 0.0:
            loss = loss + args.sdr_weight * sdr_loss(y, t, mask)
        if args.dulling_weight > 0.0:
            loss = loss + args.dulling_weight * dulling_loss(y, t, mask)
        if args.pause_weight > 0.0:
            loss = loss + args.pause_weight * pause_loss(y, t, mask)
        if args.steady_weight > 0.0:
            loss = loss + args.steady_weight * steady_loss(y, s, t, mask, model.to_bands)
        opt.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        sched.step()
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 50 == 0:
            print(f"step {step} loss {running:.4f} ({time.time() - start:.0f} s)", flush=True)
        if step % 250 == 0 or step == args.steps:
            model.eval()
            torch.save(model.state_dict(), checkpoint)
            export(model, checkpoint.replace(".pt", ".onnx"))
            print(f"held-out SI-SDR gain at 5 dB SNR: {evaluate(model, held, 7):+.2f} dB; "
                  f"clean voices kept at {evaluate(model, held, 7, snr=None):.1f} dB SI-SDR", flush=True)
    pool.close()
    Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    export(model, args.out)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
