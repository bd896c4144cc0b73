#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace hv::fin
{
/** Frame geometry of the finish chain's spectra at 48 kHz: 2048-sample frames, hop 512,
    bins 0 ... 1024 at k * 23.4375 Hz. */
constexpr int frameLength = 2048;
constexpr int hopLength = 512;
constexpr int binCount = frameLength / 2 + 1;

/** The analysis and synthesis window: the square root of a periodic Hann window, so that its
    square, applied once on each side, sums to a constant 2 at 75 % overlap. */
struct Window
{
    std::vector<double> w;
    double sum = 0.0; // sum of the 2048 values, the gain of a bin-centred tone
};

/** The one window of the process, made on first use. */
const Window& window();

/** A short-time spectrum: `frames` frames of binCount bins, frame after frame. */
struct Spec
{
    std::int64_t frames = 0;
    std::vector<std::complex<double>> bins;
};

/** Short-time Fourier transform: ceil (n / 512) + 1 frames, frame i centred on sample i * 512
    (zeros outside the signal), windowed by window().w and divided by window().sum, so that a
    bin-centred cosine of amplitude A reads A / 2 in its bin. */
Spec stft (const std::vector<double>& x);

/** Weighted overlap-add resynthesis of n samples: each output sample is divided by the squared
    window its frames contributed, so istft (stft (x), x.size()) returns x within rounding.
    Samples past the last frame's reach are 0. Throws std::invalid_argument when spectrum.bins does
    not hold spectrum.frames * binCount values. */
std::vector<double> istft (const Spec& spectrum, std::size_t n);
} // namespace hv::fin
