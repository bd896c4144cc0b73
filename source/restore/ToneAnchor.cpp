#include "ToneAnchor.h"
#include "KeptShare.h"

#include "signal/Cancel.h"
#include "signal/Frames.h"
#include "signal/OverlapAdd.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <complex>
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
constexpr double quietShare = 0.15;   // of the frames, the quietest, read as the take's background
constexpr double pauseMarginDb = 2.0; // how far under the median frame those lie in a take with pauses

const std::vector<double>& analysisWindow()
{
    static const std::vector<double> window = sqrtHann (frameSize);
    return window;
}

Frames framing() { return Frames (analysisWindow(), hop); }

double octaves (double hz) { return std::log2 (std::max (hz, 1.0)); }

/** The mean of values over the third of an octave around each bin; bin 0 has no octave
    neighbours and stands alone. */
std::vector<double> thirdOctaveMeans (const std::vector<double>& values)
{
    constexpr double halfWidth = 1.0 / 6.0;
    std::vector<double> lambda (bins), means (bins);
    for (std::size_t k = 0; k < bins; ++k)
        lambda[k] = octaves ((double) k * binHz);

    for (std::size_t k = 0; k < bins; ++k)
    {
        std::size_t lo = k, hi = k;
        while (lo > 0 && lambda[k] - lambda[lo - 1] <= halfWidth)
            --lo;
        while (hi + 1 < bins && lambda[hi + 1] - lambda[k] <= halfWidth)
            ++hi;

        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j)
            sum += values[j];
        means[k] = sum / (double) (hi - lo + 1);
    }
    return means;
}

/** Long-term average spectra in dB of the reference and the take over the reference's active
    frames: frames whose 152 Hz - 5 kHz band energy lies less than 30 dB below the
    95th-percentile frame's.

    The reference's spectrum counts only what the take carries too: per bin |sum R T*|^2 / sum
    |T|^2, the power of the reference's part that is coherent with the take. Noise that the
    restoration took out is not in the take, so it no longer reads as the voice's own brightness
    and is not turned back up; where the take is a filtered copy of the reference (a dulled or
    brightened voice), the reading is the reference's whole spectrum, as before. Noise the
    restoration only turned down is read through the gain the take gives its voice (below). */
struct LongTermSpectra
{
    std::vector<double> reference, take;
};

LongTermSpectra longTermSpectra (const std::vector<float>& reference, const std::vector<float>& take, std::size_t n)
{
    const Frames framer = framing();
    const long long frames = framer.count (n);
    std::vector<Complex> r ((std::size_t) frameSize);
    std::vector<double> energies ((std::size_t) frames);
    LongTermSpectra spectra { std::vector<double> (bins, 0.0), std::vector<double> (bins, 0.0) };

    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyse (reference, (long long) n, t, r);
        double band = 0.0;
        for (int k = firstBandBin; k <= lastBandBin; ++k)
            band += std::norm (r[(std::size_t) k]);
        energies[(std::size_t) t] = 10.0 * std::log10 (band + 1e-20);
    }
    const double threshold = lowerPercentile (energies, 0.95) - 30.0;

    // The reference's steady background, per bin: the mean power of its quietest frames, its
    // pauses. A hiss the restoration turned down evenly, in a band where the voice has nothing,
    // stays coherent with the reference and is kept in the same share in every cell, just as a
    // voice the restoration dulled; the active frames' power less this background bounds the
    // voice's without that ambiguity. A take without pauses (one unbroken sound) has no
    // background to read: its quietest frames are its voice, barely under its median frame.
    const double quietThreshold = lowerPercentile (energies, quietShare);
    const bool hasPauses = quietThreshold < lowerPercentile (energies, 0.5) - pauseMarginDb;

    std::vector<Complex> cross (bins);
    std::vector<double> powerRef (bins, 0.0), powerTake (bins, 0.0), powerQuiet (bins, 0.0);
    std::vector<KeptShare> shares (bins);
    long long active = 0, quiet = 0;
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        const bool isActive = energies[(std::size_t) t] > threshold;
        const bool isQuiet = hasPauses && energies[(std::size_t) t] <= quietThreshold;
        if (! isActive && ! isQuiet)
            continue;
        framer.analyseTwo (t, Frames::within (reference, (long long) n), Frames::within (take, (long long) n), r);
        for (std::size_t k = 0; k < bins; ++k)
        {
            Complex a, b;
            Frames::split (r, k, 0.5, a, b);
            if (isQuiet)
                powerQuiet[k] += std::norm (a);
            if (isActive)
            {
                cross[k] += a * std::conj (b);
                powerRef[k] += std::norm (a);
                powerTake[k] += std::norm (b);
                shares[k].add (std::norm (a), std::norm (b));
            }
        }
        active += isActive ? 1 : 0;
        quiet += isQuiet ? 1 : 0;
    }

    const auto count = (double) std::max (active, 1LL);
    // A background is smooth; read over a third of an octave, a few dozen quiet frames give it
    // without the scatter of each bin's own.
    const std::vector<double> background = quiet > 0 ? thirdOctaveMeans (powerQuiet) : powerQuiet;
    for (std::size_t k = 0; k < bins; ++k)
    {
        double coherent = powerTake[k] > 0.0 ? std::min (powerRef[k], std::norm (cross[k]) / powerTake[k]) : 0.0;
        // Where the noise stands far above the voice and the take holds only the voice, the
        // coherent reading scatters by a few dB around the take's power; it is not read below
        // the lesser of the two signals' own powers, or the reading below would keep only its
        // low half. A take louder than its reference still reads the reference's power.
        coherent = std::max (coherent, std::min (powerTake[k], powerRef[k]));
        // A noise turned down rather than out stays coherent with the reference, so the
        // coherent reading still counts it nearly whole; the take's power undone by the gain it
        // gives the cells it keeps most of does not. For a take that is a filtered copy the two
        // readings agree; where they differ, the lower one has less of the removed noise in it.
        if (const double share = shares[k].mean(); share > 0.0)
            coherent = std::min (coherent, powerTake[k] / share);
        // The background's bound only holds a lift back: it never reads the voice below the take.
        if (quiet > 0)
        {
            const double voice = powerRef[k] - background[k] / (double) quiet * count;
            coherent = std::min (coherent, std::max (voice, powerTake[k]));
        }
        spectra.reference[k] = 10.0 * std::log10 (coherent / count + 1e-20);
        spectra.take[k] = 10.0 * std::log10 (powerTake[k] / count + 1e-20);
    }
    return spectra;
}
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
    const LongTermSpectra spectra = longTermSpectra (reference, take, n);

    std::vector<double> lambda (bins), difference (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double hz = (double) k * binHz;
        lambda[k] = octaves (hz);
        difference[k] = spectra.reference[k] + toneTargetOffset (toneTarget, hz) - spectra.take[k];
    }

    const std::vector<double> smooth = thirdOctaveMeans (difference);

    // Only the shape is corrected: the overall level is left to the follow stage. So the
    // correction is offset by the change it would make to the take's power over 300 Hz - 3 kHz,
    // not by its mean in dB there: a take the restoration left dull over 1 - 3 kHz, which holds
    // most of those bins but little of the voice's power, had that mean pull its whole voice down
    // (a spoken take under hiss at 0 dB SNR came out 6 dB quieter, one at 10 dB 2 dB).
    double before = 0.0, after = 0.0;
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double hz = (double) k * binHz;
        if (hz >= 300.0 && hz <= 3000.0)
        {
            before += std::pow (10.0, spectra.take[k] / 10.0);
            after += std::pow (10.0, (spectra.take[k] + smooth[k]) / 10.0);
        }
    }
    const double middle = before > 0.0 ? 10.0 * std::log10 (after / before) : 0.0;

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

    const Frames framer = framing();
    const long long frames = framer.count (n);
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyse (take, (long long) n, t, buffer);
        for (std::size_t k = 0; k < bins; ++k)
            buffer[k] *= gains[k];
        framer.synthesise (buffer, t, synthesis);
    }
    synthesis.finish();

    return out;
}
} // namespace hv
