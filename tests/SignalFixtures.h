#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace fixtures
{
/** A sung voice at rate (48 kHz unless given): f0 (220 Hz unless given) with 5.5 Hz vibrato of
    +-3 %, up to 25 harmonics below 20 kHz falling 6 dB an octave (with formant, a bump near
    700 Hz), times envelope (t in seconds). */
template <typename Envelope>
std::vector<float> sung (size_t n, bool formant, Envelope&& envelope, double f0 = 220.0, double rate = 48000.0)
{
    std::vector<float> x (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        phase += 2.0 * M_PI * f0 * (1.0 + 0.03 * std::sin (2.0 * M_PI * 5.5 * t)) / rate;
        const double e = envelope (t);
        if (e == 0.0)
            continue;
        double s = 0.0;
        for (int h = 1; h <= 25 && h * f0 < 20000.0; ++h)
            s += (formant ? 1.0 + 2.0 * std::exp (-std::pow ((h * f0 - 700.0) / 300.0, 2.0)) : 1.0) / h * std::sin (h * phase);
        x[i] = (float) (0.2 * e * s);
    }
    return x;
}

/** A sung-vowel stand-in: 220 Hz with its formant (sung), in syllables of 0.6 s with 0.15-s gaps. */
inline std::vector<float> vocalLike (size_t n, double rate = 48000.0)
{
    return sung (
        n, true,
        [] (double t)
        {
            const double cycle = std::fmod (t, 0.75);
            return cycle < 0.6 ? std::pow (std::sin (M_PI * cycle / 0.6), 0.5) : 0.0;
        },
        220.0, rate);
}

/** Mean power of x from `from` to `to` seconds, in dB. */
inline double levelDb (const std::vector<float>& x, double from, double to, double rate = 48000.0)
{
    double sum = 0.0;
    const auto first = (std::size_t) (from * rate), last = (std::size_t) (to * rate);
    for (std::size_t i = first; i < last; ++i)
        sum += (double) x[i] * (double) x[i];
    return 10.0 * std::log10 (sum / (double) (last - first));
}

/** Uniform noise in [-1, 1) of the given type, the same on every run for a seed. */
template <typename T>
std::vector<T> uniformNoise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<T> dist ((T) -1, (T) 1);
    std::vector<T> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** White Gaussian noise scaled to the given SNR against signal (over the whole length). */
inline std::vector<float> withNoise (const std::vector<float>& signal, double snrDb, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss;
    std::vector<double> noise (signal.size());
    double ps = 0.0, pn = 0.0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        noise[i] = gauss (rng);
        ps += (double) signal[i] * signal[i];
        pn += noise[i] * noise[i];
    }
    const double scale = std::sqrt (ps / pn / std::pow (10.0, snrDb / 10.0));
    std::vector<float> y (signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        y[i] = (float) (signal[i] + scale * noise[i]);
    return y;
}

/** Scale-invariant SNR of estimate against reference over [from, to), in dB. */
inline double siSnr (const std::vector<float>& estimate, const std::vector<float>& reference, size_t from, size_t to)
{
    double dot = 0.0, rr = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        dot += (double) estimate[i] * reference[i];
        rr += (double) reference[i] * reference[i];
    }
    const double alpha = dot / rr;
    double signal = 0.0, error = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double target = alpha * reference[i];
        signal += target * target;
        error += (estimate[i] - target) * (estimate[i] - target);
    }
    return 10.0 * std::log10 (signal / error);
}

/** The RBJ cookbook high-pass (Q 0.707, 48 kHz) from its formula; at 60 Hz, the one that conditions
    every model chunk. */
inline std::vector<float> highPassed (const std::vector<float>& x, double hz = 60.0)
{
    const double w0 = 2.0 * M_PI * hz / 48000.0, alpha = std::sin (w0) / (2.0 * 0.707), c = std::cos (w0);
    const double a0 = 1.0 + alpha, b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> y (x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double v = b0 * x[i] + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = (float) v;
    }
    return y;
}

/** What the model pass hands back from an identity model: the conditioning high-pass run forwards
    and then backwards, so the phase is the take's own; at 60 Hz only the band below 100 Hz is cut. */
inline std::vector<float> zeroPhaseHighPassed (const std::vector<float>& x, double hz = 60.0)
{
    auto y = highPassed (x, hz);
    std::reverse (y.begin(), y.end());
    y = highPassed (y, hz);
    std::reverse (y.begin(), y.end());
    return y;
}
} // namespace fixtures
