#include "HarmonicCopy.h"

#include "signal/Cancel.h"
#include "signal/Fft.h"
#include "signal/Windows.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hv
{
namespace
{
constexpr long long frameSize = 2048;
constexpr long long hop = 512;
constexpr double rate = 48000.0;
constexpr double binHz = rate / (double) frameSize;
constexpr double lowestPitch = 60.0, highestPitch = 1400.0;
constexpr double voicedCorrelation = 0.6;
// The multiple of the pitch is kept while it stays within this range of the fixed shift: wider,
// and the copies' source reaches down into the voice's lower harmonics or the copies crowd.
constexpr double narrowest = 0.6, widest = 1.2;

const std::vector<double>& window()
{
    static const std::vector<double> w = sqrtHann ((std::size_t) frameSize);
    return w;
}

double wrapped (double phase) { return phase - 2.0 * M_PI * std::floor (phase / (2.0 * M_PI)); }
} // namespace

double framePitch (const std::vector<float>& take, long long t, std::vector<std::complex<double>>& scratch)
{
    const auto& w = window();
    scratch.assign (2 * w.size(), {});
    const long long start = t * hop - frameSize / 2, n = (long long) take.size();
    for (std::size_t q = 0; q < w.size(); ++q)
        if (const long long s = start + (long long) q; s >= 0 && s < n)
            scratch[q] = (double) take[(std::size_t) s] * w[q];
    fft (scratch, false);
    for (auto& z : scratch)
        z = std::norm (z);
    fft (scratch, true);
    const double energy = scratch[0].real();
    if (! (energy > 1e-20))
        return 0.0;
    const auto shortest = (std::size_t) std::floor (rate / highestPitch);
    const auto longest = (std::size_t) std::ceil (rate / lowestPitch);
    static const auto c = windowAutocorrelation (window(), longest + 1);
    const auto r = [&] (std::size_t lag) { return scratch[lag].real() / energy / c[lag]; };
    double highest = 0.0;
    for (std::size_t lag = shortest; lag <= longest; ++lag)
        highest = std::max (highest, r (lag));
    if (highest < voicedCorrelation)
        return 0.0;
    for (std::size_t lag = shortest + 1; lag < longest; ++lag)
    {
        const double here = r (lag), before = r (lag - 1), after = r (lag + 1);
        if (here >= 0.9 * highest && here >= before && here >= after)
        {
            // A parabola through the peak and its neighbours places the period between samples.
            const double curve = before - 2.0 * here + after;
            const double offset = curve < 0.0 ? std::clamp (0.5 * (before - after) / curve, -0.5, 0.5) : 0.0;
            return rate / ((double) lag + offset);
        }
    }
    return 0.0;
}

HarmonicCopy::HarmonicCopy (const std::vector<float>& take, std::size_t top, std::size_t fixedShift)
    : sourceTop (top),
      analytic ((std::size_t) frameSize),
      summed ((std::size_t) frameSize),
      modulation ((std::size_t) frameSize),
      phaseAt ((std::size_t) frameSize + 1)
{
    const auto frames = (long long) ((take.size() + (std::size_t) hop - 1) / (std::size_t) hop) + 1;
    std::vector<double> pitches ((std::size_t) frames);
    std::vector<Complex> scratch;
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        pitches[(std::size_t) t] = framePitch (take, t, scratch);
    }

    // A median over three frames drops a lone frame read an octave off, or voiced in a pause.
    const double fixedHz = (double) fixedShift * binHz;
    shifts.assign ((std::size_t) frames, fixedHz);
    double multiple = 0.0;
    for (std::size_t t = 0; t < shifts.size(); ++t)
    {
        std::array<double, 3> around { pitches[t > 0 ? t - 1 : t], pitches[t], pitches[std::min (t + 1, shifts.size() - 1)] };
        std::nth_element (around.begin(), around.begin() + 1, around.end());
        const double pitch = around[1];
        const double held = t > 0 ? shifts[t - 1] : fixedHz;
        const auto fits = [&] (double m) { return m * pitch >= narrowest * fixedHz && m * pitch <= widest * fixedHz; };
        if (pitch > 0.0 && ! (multiple > 0.0 && fits (multiple)))
            multiple = std::max (1.0, std::round (fixedHz / pitch));
        shifts[t] = pitch > 0.0 && fits (multiple) ? multiple * pitch : held;
    }

    phases.assign ((std::size_t) frames, 0.0);
    for (std::size_t t = 1; t < phases.size(); ++t)
    {
        double phase = phases[t - 1];
        for (long long s = (long long) (t - 1) * hop; s < (long long) t * hop; ++s)
            phase += step (s);
        phases[t] = wrapped (phase);
    }
}

double HarmonicCopy::step (long long s) const
{
    // The shift at each sample runs in a straight line from one frame's centre to the next.
    const auto last = (long long) shifts.size() - 1;
    const long long j = std::clamp (s >= 0 ? s / hop : 0LL, 0LL, last);
    const double a = shifts[(std::size_t) j], b = shifts[(std::size_t) std::min (j + 1, last)];
    const double along = std::clamp ((double) (s - j * hop) / (double) hop, 0.0, 1.0);
    return 2.0 * M_PI * (a + (b - a) * along) / rate;
}

void HarmonicCopy::fill (long long t, const std::vector<Complex>& spectrum, std::size_t firstBin, std::size_t lastBin,
                         std::vector<Complex>& added)
{
    const auto half = (std::size_t) frameSize / 2;
    const long long centre = t * hop, start = centre - frameSize / 2;

    // The modulation's phase over the frame, stepped out from its centre sample by sample as every
    // other frame steps it, so that overlapping frames agree on it.
    phaseAt[half] = phases[(std::size_t) t];
    for (std::size_t q = half; q < (std::size_t) frameSize; ++q)
        phaseAt[q + 1] = phaseAt[q] + step (start + (long long) q);
    for (std::size_t q = half; q-- > 0;)
        phaseAt[q] = phaseAt[q + 1] - step (start + (long long) q);
    // Exact every 16 samples and turned by an even step between: the phase runs so nearly straight
    // that the two part by less than a thousandth of a radian.
    constexpr std::size_t stride = 16;
    for (std::size_t q = 0; q < (std::size_t) frameSize; q += stride)
    {
        Complex z = std::polar (1.0, phaseAt[q]);
        const Complex turn = std::polar (1.0, (phaseAt[q + stride] - phaseAt[q]) / (double) stride);
        for (std::size_t i = q; i < q + stride; ++i, z *= turn)
            modulation[i] = z;
    }

    // The source, the frame's band from one shift below sourceTop up to it, as an analytic signal:
    // positive frequencies only, so that a modulation moves it up without a mirror image moving
    // down. Copy q is the source modulated q times over; the copies fill bands of their own, so
    // all of them are summed and transformed at once.
    const double shift = shifts[(std::size_t) t] / binHz; // in bins
    const auto from = (std::size_t) std::max (1.0, std::ceil ((double) sourceTop - shift));
    std::fill (analytic.begin(), analytic.end(), Complex());
    std::copy (spectrum.begin() + (long) from, spectrum.begin() + (long) std::min (sourceTop, half),
               analytic.begin() + (long) from);
    fft (analytic, true);

    const auto copies = (std::size_t) std::floor ((double) (lastBin - 1 - sourceTop) / shift) + 1;
    std::fill (summed.begin(), summed.end(), Complex());
    for (std::size_t copy = 1; copy <= copies; ++copy)
        for (std::size_t q = 0; q < analytic.size(); ++q)
        {
            analytic[q] *= modulation[q];
            summed[q] += analytic[q];
        }
    fft (summed, false);
    std::copy (summed.begin() + (long) firstBin, summed.begin() + (long) lastBin, added.begin() + (long) firstBin);
}
} // namespace hv
