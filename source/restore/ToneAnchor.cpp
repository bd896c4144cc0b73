#include "ToneAnchor.h"

#include "signal/Cancel.h"
#include "signal/Fft.h"
#include "signal/OverlapAdd.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>

namespace hv
{
namespace
{
using Complex = std::complex<double>;

constexpr long long frameSize = 4096;
constexpr long long hop = 1024;
constexpr std::size_t bins = 2049;
constexpr double binHz = 11.71875;
constexpr int firstBandBin = 13; // 152 Hz
constexpr int lastBandBin = 426; // 4.99 kHz
constexpr std::size_t shortestTake = 16384;

const std::vector<double>& analysisWindow()
{
    static const std::vector<double> window = sqrtHann (frameSize);
    return window;
}

long long frameCount (std::size_t n) { return (long long) ((n + (std::size_t) hop - 1) / (std::size_t) hop) + 1; }

/** Forward transform of frame t of the first n samples of x, windowed. */
void transformFrame (const std::vector<float>& x, std::size_t n, long long t, std::vector<Complex>& buffer)
{
    const std::vector<double>& window = analysisWindow();
    const long long start = t * hop - frameSize / 2;
    for (long long q = 0; q < frameSize; ++q)
    {
        const long long s = start + q;
        const double sample = s >= 0 && s < (long long) n ? (double) x[(std::size_t) s] : 0.0;
        buffer[(std::size_t) q] = sample * window[(std::size_t) q];
    }
    fft (buffer, false);
}

/** Power spectra summed over the frames whose band energy falls into one 1-dB slot. */
struct EnergyGroup
{
    std::vector<double> power = std::vector<double> (bins, 0.0);
    double lowest = 0.0;
    double highest = 0.0;
    long long frames = 0;
};

int energySlot (double energy) { return std::isfinite (energy) ? (int) std::floor (energy) : 100000; }

/** Long-term average spectrum in dB of the active frames of the first n samples of x: frames
    whose 152 Hz - 5 kHz band energy lies less than 30 dB below the 95th-percentile frame's.

    Which frames are active is known only after the last one, so the power spectra are summed
    in 1-dB slots of band energy as they come, and each frame is transformed once. Only frames in
    the one slot that straddles the activity threshold are transformed again. */
std::vector<double> longTermSpectrum (const std::vector<float>& x, std::size_t n)
{
    const long long frames = frameCount (n);
    std::vector<Complex> buffer ((std::size_t) frameSize);
    std::vector<double> energies ((std::size_t) frames);
    std::map<int, EnergyGroup> groups;

    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        transformFrame (x, n, t, buffer);

        double band = 0.0;
        for (int k = firstBandBin; k <= lastBandBin; ++k)
            band += std::norm (buffer[(std::size_t) k]);
        const double energy = 10.0 * std::log10 (band + 1e-20);
        energies[(std::size_t) t] = energy;

        EnergyGroup& group = groups[energySlot (energy)];
        group.lowest = group.frames == 0 ? energy : std::min (group.lowest, energy);
        group.highest = group.frames == 0 ? energy : std::max (group.highest, energy);
        ++group.frames;
        for (std::size_t k = 0; k < bins; ++k)
            group.power[k] += std::norm (buffer[k]);
    }

    const double threshold = lowerPercentile (energies, 0.95) - 30.0;

    std::vector<double> sum (bins, 0.0);
    long long active = 0;
    for (const auto& [slot, group] : groups)
    {
        if (group.lowest > threshold)
        {
            for (std::size_t k = 0; k < bins; ++k)
                sum[k] += group.power[k];
            active += group.frames;
        }
        else if (group.highest > threshold)
        {
            for (long long t = 0; t < frames; ++t)
            {
                const double energy = energies[(std::size_t) t];
                if (energySlot (energy) != slot || ! (energy > threshold))
                    continue;

                transformFrame (x, n, t, buffer);
                for (std::size_t k = 0; k < bins; ++k)
                    sum[k] += std::norm (buffer[k]);
                ++active;
            }
        }
    }

    std::vector<double> spectrum (bins);
    const auto count = (double) std::max (active, 1LL);
    for (std::size_t k = 0; k < bins; ++k)
        spectrum[k] = 10.0 * std::log10 (sum[k] / count + 1e-20);
    return spectrum;
}

double octaves (double hz) { return std::log2 (std::max (hz, 1.0)); }
} // namespace

double toneTargetOffset (const std::vector<std::pair<double, double>>& toneTarget, double hz)
{
    if (toneTarget.empty())
        return 0.0;

    const double lambda = octaves (hz);
    if (std::log2 (toneTarget.front().first) >= lambda)
        return toneTarget.front().second;
    if (std::log2 (toneTarget.back().first) <= lambda)
        return toneTarget.back().second;

    for (std::size_t i = 1; i < toneTarget.size(); ++i)
    {
        const double upper = std::log2 (toneTarget[i].first);
        if (upper >= lambda)
        {
            const double lower = std::log2 (toneTarget[i - 1].first);
            const double from = toneTarget[i - 1].second;
            const double to = toneTarget[i].second;
            return from + (to - from) * (lambda - lower) / (upper - lower);
        }
    }
    return 0.0;
}

std::vector<double> toneAnchorGains (const std::vector<float>& reference, const std::vector<float>& take,
                                     const std::vector<std::pair<double, double>>& toneTarget)
{
    for (const auto& point : toneTarget)
        if (! (point.first > 0.0) || ! std::isfinite (point.first))
            throw std::invalid_argument ("tone anchor: target frequencies must be positive and finite");

    const std::size_t n = std::min (reference.size(), take.size());
    const std::vector<double> referenceSpectrum = longTermSpectrum (reference, n);
    const std::vector<double> takeSpectrum = longTermSpectrum (take, n);

    std::vector<double> lambda (bins), difference (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double hz = (double) k * binHz;
        lambda[k] = octaves (hz);
        difference[k] = referenceSpectrum[k] + toneTargetOffset (toneTarget, hz) - takeSpectrum[k];
    }

    // A third of an octave around each bin; bin 0 has no octave neighbours and stands alone.
    constexpr double halfWidth = 1.0 / 6.0;
    std::vector<double> smooth (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        std::size_t lo = k, hi = k;
        while (lo > 0 && lambda[k] - lambda[lo - 1] <= halfWidth)
            --lo;
        while (hi + 1 < bins && lambda[hi + 1] - lambda[k] <= halfWidth)
            ++hi;

        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j)
            sum += difference[j];
        smooth[k] = sum / (double) (hi - lo + 1);
    }

    // Only the shape is corrected: the overall level is left to the follow stage.
    double middle = 0.0;
    int middleBins = 0;
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double hz = (double) k * binHz;
        if (hz >= 300.0 && hz <= 3000.0)
        {
            middle += smooth[k];
            ++middleBins;
        }
    }
    middle /= (double) middleBins;

    constexpr double log2Of40 = 5.321928094887363;
    constexpr double log2Of1_5 = 0.5849625007211562;
    constexpr double log2Of19200 = 14.228818690495881;
    constexpr double log2Of1_2 = 0.2630344058337938;

    std::vector<double> gains (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double fadeLow = std::clamp ((lambda[k] - log2Of40) / log2Of1_5, 0.0, 1.0);
        const double fadeHigh = std::clamp ((log2Of19200 - lambda[k]) / log2Of1_2, 0.0, 1.0);
        gains[k] = std::pow (10.0, std::clamp (smooth[k] - middle, -6.0, 6.0) * fadeLow * fadeHigh / 20.0);
    }
    return gains;
}

std::vector<float> toneAnchor (const std::vector<float>& reference, const std::vector<float>& take,
                               const std::vector<std::pair<double, double>>& toneTarget)
{
    const std::size_t n = std::min (reference.size(), take.size());
    if (n < shortestTake)
        return take;

    // A stop request is looked at between the analysis and the synthesis and every 256 frames of
    // it, so closing the host mid-restore does not wait for the whole take.
    const std::vector<double> gains = toneAnchorGains (reference, take, toneTarget);
    throwIfStopped();

    std::vector<float> out (take.size(), 0.0f);
    OverlapAdd synthesis (analysisWindow(), hop, out.data(), (long long) n);
    std::vector<Complex> buffer ((std::size_t) frameSize);

    const long long frames = frameCount (n);
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        transformFrame (take, n, t, buffer);
        for (std::size_t k = 0; k < bins; ++k)
            buffer[k] *= gains[k];
        for (std::size_t k = 1; k + 1 < bins; ++k)
            buffer[(std::size_t) frameSize - k] = std::conj (buffer[k]);
        fft (buffer, true);

        synthesis.add (t, [&buffer] (std::size_t q) { return buffer[q].real(); });
    }
    synthesis.finish();

    return out;
}
} // namespace hv
