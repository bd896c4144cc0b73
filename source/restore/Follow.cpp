#include "Follow.h"
#include "VoiceEnvelope.h"

#include "signal/Cancel.h"
#include "signal/Statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace hv
{
namespace
{
constexpr long long envelopeStep = 480;      // 10 ms
constexpr long long envelopeHalfSpan = 9600; // 0.2 s either side
constexpr std::size_t shortestTake = 19200;
constexpr int smoothingHalfWidth = 7;
constexpr double amplitudePerDb = 0.11512925464970229; // ln 10 / 20: 10^(g / 20) = exp (g ln 10 / 20)
} // namespace

namespace
{
/** Running sums at the envelope's 10-ms steps of the products a[i] b[i] of each pair of signals,
    all in one pass over the first n samples: entry j sums samples [0, min (480 j, n)). The
    windows start and end on these steps (or at n), so a window's sum is one difference, and the
    sums take a few hundred kilobytes for a long take instead of a double per sample. */
template <std::size_t Count>
std::array<std::vector<double>, Count> prefixSums (const std::array<std::pair<const float*, const float*>, Count>& pairs,
                                                   std::size_t n)
{
    const std::size_t steps = (n + (std::size_t) envelopeStep - 1) / (std::size_t) envelopeStep;
    std::array<std::vector<double>, Count> prefix;
    prefix.fill (std::vector<double> (steps + 1, 0.0));
    std::array<double, Count> running {};
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 65536 == 0)
            throwIfStopped();
        for (std::size_t p = 0; p < Count; ++p)
            running[p] += (double) pairs[p].first[i] * (double) pairs[p].second[i];
        if ((i + 1) % (std::size_t) envelopeStep == 0 || i + 1 == n)
            for (std::size_t p = 0; p < Count; ++p)
                prefix[p][(i + (std::size_t) envelopeStep) / (std::size_t) envelopeStep] = running[p];
    }
    return prefix;
}

/** The envelope's windows over [0, n): level (from, to) for each of its ceil (n / 480) values,
    with from and to as indices into prefixSums. */
template <typename Level>
std::vector<double> overWindows (std::size_t n, Level&& level)
{
    const auto length = (long long) n;
    const std::size_t count = (n + (std::size_t) envelopeStep - 1) / (std::size_t) envelopeStep;
    const auto stepOf = [] (long long sample) { return (std::size_t) ((sample + envelopeStep - 1) / envelopeStep); };
    std::vector<double> envelope (count);
    for (std::size_t f = 0; f < count; ++f)
    {
        const long long centre = (long long) f * envelopeStep;
        envelope[f] = level (stepOf (std::clamp (centre - envelopeHalfSpan, 0LL, length)),
                             stepOf (std::clamp (centre + envelopeHalfSpan, 0LL, length)));
    }
    return envelope;
}

double windowLevel (double sum) { return 10.0 * std::log10 (sum / (double) (2 * envelopeHalfSpan) + 1e-12); }

/** The level envelope from a signal's prefix sums of squares. */
std::vector<double> levelsOf (const std::vector<double>& squares, std::size_t n)
{
    // A difference of large running sums can dip a hair below zero over silence.
    return overWindows (n, [&] (std::size_t from, std::size_t to)
                        { return windowLevel (std::max (0.0, squares[to] - squares[from])); });
}

/** The reference's coherent envelope and the take's level envelope, from one pass over both. */
std::pair<std::vector<double>, std::vector<double>> followEnvelopes (const std::vector<float>& reference,
                                                                     const std::vector<float>& take, std::size_t n)
{
    n = std::min ({ n, reference.size(), take.size() });
    const auto sums = prefixSums<3> (
        { { { reference.data(), take.data() }, { take.data(), take.data() }, { reference.data(), reference.data() } } }, n);
    const std::vector<double>& cross = sums[0];
    const std::vector<double>& takeSquares = sums[1];
    const std::vector<double>& referenceSquares = sums[2];

    auto coherent = overWindows (n,
                                 [&] (std::size_t from, std::size_t to)
                                 {
                                     const double c = cross[to] - cross[from];
                                     const double t = takeSquares[to] - takeSquares[from];
                                     const double r = std::max (0.0, referenceSquares[to] - referenceSquares[from]);
                                     return windowLevel (c > 0.0 && t > 0.0 ? std::min (r, c * c / t) : 0.0);
                                 });
    return { std::move (coherent), levelsOf (takeSquares, n) };
}
} // namespace

std::vector<double> levelEnvelope (const std::vector<float>& x, std::size_t n)
{
    n = std::min (n, x.size());
    // Prefix sums of squares: each window sum is one difference, whatever the window length.
    return levelsOf (prefixSums<1> ({ { { x.data(), x.data() } } }, n)[0], n);
}

std::vector<double> coherentEnvelope (const std::vector<float>& reference, const std::vector<float>& take, std::size_t n)
{
    return followEnvelopes (reference, take, n).first;
}

std::vector<double> followCorrection (const std::vector<double>& referenceEnvelope, const std::vector<double>& takeEnvelope)
{
    const std::size_t count = std::min (referenceEnvelope.size(), takeEnvelope.size());
    const std::vector<double> takeLevels (takeEnvelope.begin(), takeEnvelope.begin() + (std::ptrdiff_t) count);
    const double activeAbove = interpolatedPercentile (takeLevels, 0.95) - 30.0;

    std::vector<double> differences;
    for (std::size_t f = 0; f < count; ++f)
        if (takeEnvelope[f] > activeAbove)
            differences.push_back (referenceEnvelope[f] - takeEnvelope[f]);

    // Too few active values give no trustworthy typical offset.
    if (differences.size() < 5)
        return {};

    const double offset = median (differences);

    std::vector<double> correction (count, 0.0);
    for (std::size_t f = 0; f < count; ++f)
        if (takeEnvelope[f] > activeAbove)
            correction[f] = std::clamp (referenceEnvelope[f] - takeEnvelope[f] - offset, -6.0, 6.0);

    std::vector<double> smooth (count, 0.0);
    for (std::size_t f = 0; f < count; ++f)
    {
        const std::size_t from = f >= (std::size_t) smoothingHalfWidth ? f - (std::size_t) smoothingHalfWidth : 0;
        const std::size_t to = std::min (count - 1, f + (std::size_t) smoothingHalfWidth);
        double sum = 0.0;
        for (std::size_t j = from; j <= to; ++j)
            sum += correction[j];
        smooth[f] = sum / (double) (2 * smoothingHalfWidth + 1);
    }
    return smooth;
}

std::vector<float> follow (const std::vector<float>& reference, const std::vector<float>& take)
{
    const std::size_t n = std::min (reference.size(), take.size());
    std::vector<float> out (take.begin(), take.begin() + (std::ptrdiff_t) n);
    if (n < shortestTake)
        return out;

    auto [referenceEnvelope, takeEnvelope] = followEnvelopes (reference, take, n);
    const std::vector<double> smooth =
        followCorrection (voiceEnvelope (std::move (referenceEnvelope)), voiceEnvelope (std::move (takeEnvelope)));
    // A stop request is looked at before the gain goes on and every 64 k samples of it (a
    // three-minute take spends over half a second here).
    throwIfStopped();
    if (smooth.empty())
        return out;

    const auto last = (double) (smooth.size() - 1);
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 65536 == 0)
            throwIfStopped();
        // Each envelope value stands for its 10-ms step and is placed at the step's middle.
        const double p = ((double) i - 240.0) / 480.0;
        double gainDb = 0.0;
        if (p <= 0.0)
        {
            gainDb = smooth.front();
        }
        else if (p >= last)
        {
            gainDb = smooth.back();
        }
        else
        {
            const auto j = (std::size_t) p;
            gainDb = smooth[j] + (smooth[j + 1] - smooth[j]) * (p - (double) j);
        }
        out[i] = out[i] * (float) std::exp (gainDb * amplitudePerDb);
    }
    return out;
}
} // namespace hv
