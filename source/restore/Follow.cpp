#include "Follow.h"
#include "KeptShare.h"
#include "VoiceEnvelope.h"

#include "signal/Cancel.h"
#include "signal/Frames.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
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
constexpr std::size_t keptFrameSize = 1024;            // 21 ms: a voice's syllables apart from a burst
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

/** The envelope's windows over [0, n): level (f, from, to) for each of its ceil (n / 480) values
    f, with from and to as indices into prefixSums. */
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
        envelope[f] = level (f, stepOf (std::clamp (centre - envelopeHalfSpan, 0LL, length)),
                             stepOf (std::clamp (centre + envelopeHalfSpan, 0LL, length)));
    }
    return envelope;
}

double windowLevel (double sum) { return 10.0 * std::log10 (sum / (double) (2 * envelopeHalfSpan) + 1e-12); }

/** The level envelope from a signal's prefix sums of squares. */
std::vector<double> levelsOf (const std::vector<double>& squares, std::size_t n)
{
    // A difference of large running sums can dip a hair below zero over silence.
    return overWindows (n, [&] (std::size_t, std::size_t from, std::size_t to)
                        { return windowLevel (std::max (0.0, squares[to] - squares[from])); });
}

/** How much of its voice the take kept (KeptShare), per envelope window, as a power ratio.

    The coherent reading alone counts a noise the restoration turned down rather than out nearly
    whole: a street's burst turned down 10 dB read as a swell of the voice, and following it
    raised the burst again. Short frames centred on the envelope's steps tell the cells apart; a
    take that is the reference under a slow gain reads that gain wherever it holds anything, and
    where the take turned a burst down and kept the voice under it, the voice's gain. */
std::vector<double> keptVoiceRatio (const std::vector<float>& reference, const std::vector<float>& take, std::size_t n)
{
    static const std::vector<double> window = sqrtHann (keptFrameSize);
    const Frames framer (window, envelopeStep);
    const std::size_t steps = (n + (std::size_t) envelopeStep - 1) / (std::size_t) envelopeStep;
    // Running sums over the frames of the share's weighted sums.
    std::vector<KeptShare> sums (steps + 1);
    std::vector<std::complex<double>> z;
    const auto limit = (long long) n;
    for (std::size_t f = 0; f < steps; ++f)
    {
        if (f % 256 == 0)
            throwIfStopped();
        framer.analyseTwo ((long long) f, Frames::within (reference, limit), Frames::within (take, limit), z);
        KeptShare frame;
        for (std::size_t k = 0; k <= keptFrameSize / 2; ++k)
        {
            std::complex<double> a, b;
            Frames::split (z, k, 1.0, a, b);
            frame.add (std::norm (a), std::norm (b));
        }
        sums[f + 1] = { sums[f].held + frame.held, sums[f].kept + frame.kept };
    }

    // The frames centred within the envelope window's 0.4 s.
    constexpr auto halfFrames = (std::size_t) (envelopeHalfSpan / envelopeStep);
    std::vector<double> ratio (steps, 0.0);
    for (std::size_t f = 0; f < steps; ++f)
    {
        const std::size_t from = f >= halfFrames ? f - halfFrames : 0, to = std::min (steps, f + halfFrames);
        ratio[f] = KeptShare { sums[to].held - sums[from].held, sums[to].kept - sums[from].kept }.mean();
    }
    return ratio;
}

/** The envelopes follow compares, from one pass over both signals. */
struct FollowEnvelopes
{
    std::vector<double> coherent; // the reference's part that moves with the take
    std::vector<double> kept;     // that, no more than the take's power undone by keptVoiceRatio
    std::vector<double> take;
};

FollowEnvelopes followEnvelopes (const std::vector<float>& reference, const std::vector<float>& take, std::size_t n,
                                 bool withKept)
{
    n = std::min ({ n, reference.size(), take.size() });
    const auto sums = prefixSums<3> (
        { { { reference.data(), take.data() }, { take.data(), take.data() }, { reference.data(), reference.data() } } }, n);
    const std::vector<double>& cross = sums[0];
    const std::vector<double>& takeSquares = sums[1];
    const std::vector<double>& referenceSquares = sums[2];

    const auto coherentPower = [&] (std::size_t from, std::size_t to)
    {
        const double c = cross[to] - cross[from];
        const double t = takeSquares[to] - takeSquares[from];
        const double r = std::max (0.0, referenceSquares[to] - referenceSquares[from]);
        return c > 0.0 && t > 0.0 ? std::min (r, c * c / t) : 0.0;
    };
    FollowEnvelopes envelopes;
    envelopes.coherent =
        overWindows (n, [&] (std::size_t, std::size_t from, std::size_t to) { return windowLevel (coherentPower (from, to)); });
    if (withKept)
    {
        const std::vector<double> ratio = keptVoiceRatio (reference, take, n);
        envelopes.kept = overWindows (n,
                                      [&] (std::size_t f, std::size_t from, std::size_t to)
                                      {
                                          double power = coherentPower (from, to);
                                          if (ratio[f] > 0.0)
                                              power = std::min (power, (takeSquares[to] - takeSquares[from]) / ratio[f]);
                                          return windowLevel (power);
                                      });
    }
    envelopes.take = levelsOf (takeSquares, n);
    return envelopes;
}

/** A 15-value box, always divided by 15, over the limited differences; empty when they are. */
std::vector<double> smoothed (const std::vector<double>& correction)
{
    const std::size_t count = correction.size();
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
} // namespace

std::vector<double> levelEnvelope (const std::vector<float>& x, std::size_t n)
{
    n = std::min (n, x.size());
    // Prefix sums of squares: each window sum is one difference, whatever the window length.
    return levelsOf (prefixSums<1> ({ { { x.data(), x.data() } } }, n)[0], n);
}

std::vector<double> coherentEnvelope (const std::vector<float>& reference, const std::vector<float>& take, std::size_t n)
{
    return followEnvelopes (reference, take, n, false).coherent;
}

std::vector<double> followDifferences (const std::vector<double>& referenceEnvelope, const std::vector<double>& takeEnvelope)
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
    return correction;
}

std::vector<double> followCorrection (const std::vector<double>& referenceEnvelope, const std::vector<double>& takeEnvelope)
{
    return smoothed (followDifferences (referenceEnvelope, takeEnvelope));
}

std::vector<float> follow (const std::vector<float>& reference, const std::vector<float>& take)
{
    const std::size_t n = std::min (reference.size(), take.size());
    std::vector<float> out (take.begin(), take.begin() + (std::ptrdiff_t) n);
    if (n < shortestTake)
        return out;

    FollowEnvelopes envelopes = followEnvelopes (reference, take, n, true);
    const std::vector<double> takeVoice = voiceEnvelope (std::move (envelopes.take));
    std::vector<double> differences = followDifferences (voiceEnvelope (std::move (envelopes.coherent)), takeVoice);
    const std::vector<double> keptDifferences = followDifferences (voiceEnvelope (std::move (envelopes.kept)), takeVoice);
    // Each reading has its blind spot: the coherent one counts a noise the take only turned down
    // (and following it raised the noise again); the kept one reads what the take left of a noise
    // in a pause as voice, where the coherent one, its steady part taken out, reads less and
    // lowers it. Follow raises the take only as far as both readings ask, and lowers it as far
    // as either does.
    for (std::size_t f = 0; f < std::min (differences.size(), keptDifferences.size()); ++f)
        differences[f] = std::min (differences[f], keptDifferences[f]);
    const std::vector<double> smooth = smoothed (differences);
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
