"""Small audio helpers for the quality benchmark, numpy only: WAV reading and writing,
band-limited resampling, FFT convolution and zero-phase filters."""
import struct

import numpy as np


def read_wav(path, channel=0):
    """Returns (samples as float64 in [-1, 1], rate) of one channel of a PCM or float WAV file, or
    of the mean of all its channels when channel is None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
            if fmt[0] == 0xFFFE:  # extensible: the real format is the sub-format's first two bytes
                fmt = (struct.unpack("<H", chunk[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    code, channels, rate, _, block, bits = fmt
    frames = len(body) // block
    body = body[:frames * block]
    if code == 3 and bits == 32:
        x = np.frombuffer(body, "<f4").astype(np.float64)
    elif code == 3 and bits == 64:
        x = np.frombuffer(body, "<f8").copy()
    elif code == 1 and bits == 16:
        x = np.frombuffer(body, "<i2") / 32768.0
    elif code == 1 and bits == 32:
        x = np.frombuffer(body, "<i4") / 2147483648.0
    elif code == 1 and bits == 24:
        b = np.frombuffer(body, np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0
    else:
        raise ValueError(f"{path}: unsupported WAV format {code}/{bits} bit")
    x = x.reshape(frames, channels)
    return (x.mean(axis=1) if channel is None else x[:, channel]).astype(np.float64), float(rate)


def write_wav(path, x, rate):
    """Writes mono 32-bit float WAV, so nothing is clipped or quantised on the way to the renderer."""
    body = np.asarray(x, "<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, int(rate), int(rate) * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def resample(x, rate_in, rate_out):
    """Band-limited resampling through the spectrum; the signal is padded so the circular wrap is silent."""
    if rate_in == rate_out:
        return np.asarray(x, np.float64).copy()
    n = len(x)
    pad = int(0.1 * rate_in)
    m = n + 2 * pad
    spectrum = np.fft.rfft(np.concatenate([np.zeros(pad), x, np.zeros(pad)]))
    m_out = int(round(m * rate_out / rate_in))
    bins = m_out // 2 + 1
    out = np.zeros(bins, complex)
    keep = min(bins, len(spectrum))
    out[:keep] = spectrum[:keep]
    y = np.fft.irfft(out, m_out) * (m_out / m)
    start = int(round(pad * rate_out / rate_in))
    return y[start:start + int(round(n * rate_out / rate_in))]


def convolve(x, h):
    """Full linear convolution by FFT (length len(x) + len(h) - 1)."""
    n = len(x) + len(h) - 1
    size = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:n]


def band_filter(x, rate, lo_hz=None, hi_hz=None, order=8):
    """Zero-phase band limit with Butterworth-shaped magnitude edges (applied in the spectrum)."""
    n = len(x)
    pad = int(0.1 * rate)
    size = 1 << (n + 2 * pad - 1).bit_length()
    f = np.fft.rfftfreq(size, 1.0 / rate)
    gain = np.ones_like(f)
    if hi_hz:
        gain /= np.sqrt(1 + (f / hi_hz) ** (2 * order))
    if lo_hz:
        gain /= np.sqrt(1 + (lo_hz / np.maximum(f, 1e-3)) ** (2 * order))
    y = np.fft.irfft(np.fft.rfft(np.concatenate([np.zeros(pad), x]), size) * gain, size)
    return y[pad:pad + n]
