#include "BandExtension.h"

#include "BandExtensionTable.h"
#include "HarmonicCopy.h"

#include "signal/Cancel.h"
#include "signal/Frames.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace hv
{
namespace
{
using Complex = std::complex<double>;

constexpr long long frameSize = 2048;
constexpr long long hop = 512;
constexpr std::size_t bins = 1025;
constexpr double binHz = 48000.0 / 2048.0;
constexpr std::size_t voiceLo = 7, voiceHi = 129; // 152 Hz - 3 kHz, below every edge we serve
constexpr double activeRange = 35.0;
// A voice's own high band, however dark, keeps within 30 to 50 dB of the band below it (breath,
// sibilance, the room); a phone line or a resampler leaves 60 dB and more of nothing.
constexpr double cliff = 60.0;
constexpr double lowestEdge = 3000.0, highestEdge = 10500.0, farTop = 21000.0;
constexpr std::size_t shortestTake = 16384;
constexpr double maximumLift = 1000.0; // 30 dB
constexpr double margin = 4.0;         // dB

const std::vector<double>& window()
{
    static const std::vector<double> w = sqrtHann (frameSize);
    return w;
}

double dB (double power) { return 10.0 * std::log10 (power + 1e-30); }

/** Bins k with lo <= k * binHz < hi (at least one), within the spectrum. */
struct Span
{
    std::size_t lo, hi;
};

Span span (double loHz, double hiHz)
{
    const auto lo = (std::size_t) std::ceil (loHz / binHz);
    const auto hi = std::max ((std::size_t) std::ceil (hiHz / binHz), lo + 1);
    return { std::min (lo, bins - 1), std::min (hi, bins) };
}

template <typename Power>
double meanPower (const Power& power, Span s)
{
    double sum = 0.0;
    for (std::size_t k = s.lo; k < s.hi; ++k)
        sum += power (k);
    return sum / (double) (s.hi - s.lo);
}

/** The voice-band level of every frame, in dB. */
std::vector<double> frameLevels (const std::vector<float>& x)
{
    const Frames framer (window(), hop);
    const long long frames = framer.count (x.size());
    std::vector<Complex> spectrum ((std::size_t) frameSize);
    std::vector<double> levels ((std::size_t) frames);
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyse (x, (long long) x.size(), t, spectrum);
        double sum = 0.0;
        for (std::size_t k = voiceLo; k < voiceHi; ++k)
            sum += std::norm (spectrum[k]);
        levels[(std::size_t) t] = dB (sum);
    }
    return levels;
}

// The table's band borders, relative to the edge: the feature bands step down in thirds of an
// octave from a sixth of an octave below the edge (the top sixth may already lie in a filter's
// skirt), the target bands step up from the edge.
constexpr double gap = 1.0 / 6.0;

Span featureBand (double edge, int i)
{
    const double top = edge * std::exp2 (-gap - i / 3.0);
    return span (top * std::exp2 (-1.0 / 3.0), top);
}

Span targetBand (double edge, int j) { return span (edge * std::exp2 (j / 3.0), edge * std::exp2 ((j + 1) / 3.0)); }

// A phone line cuts the low end as hard as the high: a man's fundamental comes out 40 dB and more
// under the harmonics at 400-800 Hz, and a woman's 20 dB, where in a whole voice they stand about
// level with them or well over them (within 5 dB under them at most, in every recorded voice we
// read). The voice's harmonics are read by its pitch, so a sung note, with nothing below its
// fundamental, has nothing there to be found missing.
constexpr double lowZoneFrom = 60.0;     // Hz, the first of the sixth-of-an-octave zones
constexpr int lowZones = 18;             // the last centred on 428 Hz, under lowLiftTop
constexpr double lowCutTop = 300.0;      // a zone under this, this far under, reads as cut off:
constexpr double lowCutDepth = 15.0;     // dB
constexpr double lowLiftTop = 450.0;     // Hz; the lift fades out from 350 Hz to here
constexpr double lowLiftFade = 100.0;    // Hz
constexpr double lowLiftOver = 6.0;      // dB the lifted harmonics end over those at 400-800 Hz
constexpr double maximumLowLift = 24.0;  // dB
constexpr int lowZoneReadings = 8;       // harmonics a zone needs before it is read
constexpr double lowLiftFadeZones = 3.0; // the lift fades out over half an octave under the lowest zone read

/** The gain, per bin of a 2048-point frame, that gives a take whose low end a phone line cut off
    its voice's lowest harmonics back (empty where the low end reads as whole). Each voiced
    frame's harmonics under 450 Hz are read against the mean of its harmonics at 400-800 Hz, and
    the mean of those readings, per sixth of an octave, is how far the line took that zone down;
    it is turned back up to 6 dB over them (a whole voice's lowest harmonics stand about that far
    over, or more), at most 24 dB, as one fixed filter over the whole take. */
std::vector<double> lowBandLift (const std::vector<float>& reference, const std::vector<double>& levels)
{
    const double top = interpolatedPercentile (levels, 0.95);
    const Frames framer (window(), hop);
    const auto n = (long long) reference.size();
    std::vector<Complex> spectrum ((std::size_t) frameSize), scratch;
    std::array<double, lowZones> below {};
    std::array<int, lowZones> readings {};
    // Every other frame (21 ms apart) reads enough of a voice, at half the cost of the pitch.
    for (long long t = 0; t < (long long) levels.size(); t += 2)
    {
        if (t % 256 == 0)
            throwIfStopped();
        if (! (levels[(std::size_t) t] > top - activeRange))
            continue;
        const double pitch = framePitch (reference, t, scratch);
        if (pitch <= 0.0 || pitch >= 400.0)
            continue;
        framer.analyse (reference, n, t, spectrum);
        const auto harmonic = [&] (double f)
        {
            const auto k = (std::size_t) std::lround (f / binHz);
            return std::max ({ std::norm (spectrum[k - 1]), std::norm (spectrum[k]), std::norm (spectrum[k + 1]) });
        };
        double upper = 0.0;
        int count = 0;
        for (double f = std::ceil (400.0 / pitch) * pitch; f < 800.0; f += pitch, ++count)
            upper += harmonic (f);
        if (count == 0 || ! (upper > 0.0))
            continue;
        const double upperDb = dB (upper / count);
        for (double f = pitch; f < 800.0; f += pitch)
        {
            const auto z = std::lround (6.0 * std::log2 (f / lowZoneFrom));
            if (z < 0)
                continue;
            if (z >= lowZones)
                break;
            below[(std::size_t) z] += upperDb - dB (harmonic (f));
            ++readings[(std::size_t) z];
        }
    }

    // The lift of every zone read under 450 Hz, and whether any zone under 300 Hz reads as cut.
    std::array<double, lowZones> lift {};
    std::vector<int> read;
    bool cut = false;
    for (int z = 0; z < lowZones; ++z)
    {
        const double centre = lowZoneFrom * std::exp2 (z / 6.0);
        if (readings[(std::size_t) z] < lowZoneReadings)
            continue;
        const double depth = below[(std::size_t) z] / readings[(std::size_t) z];
        cut = cut || (centre < lowCutTop && depth >= lowCutDepth);
        lift[(std::size_t) z] = std::clamp (depth + lowLiftOver, 0.0, maximumLowLift);
        read.push_back (z);
    }
    if (! cut)
        return {};

    // Between the zones read, the lift runs straight on a log-frequency axis. It fades to nothing
    // over the half octave below the lowest (under the voice's lowest fundamental there is nothing
    // of it to give back; a steeper fade rings longer) and from 350 to 450 Hz.
    std::vector<double> gain (bins, 1.0);
    for (std::size_t k = 1; (double) k * binHz < lowLiftTop; ++k)
    {
        const double f = (double) k * binHz, position = 6.0 * std::log2 (f / lowZoneFrom);
        double liftDb = 0.0;
        if (position >= read.back())
            liftDb = lift[(std::size_t) read.back()];
        else if (position >= read.front())
        {
            const auto next = std::upper_bound (read.begin(), read.end(), position);
            const int z1 = *next, z0 = *(next - 1);
            const double a = (position - z0) / (z1 - z0);
            liftDb = (1.0 - a) * lift[(std::size_t) z0] + a * lift[(std::size_t) z1];
        }
        else if (position > read.front() - lowLiftFadeZones)
            liftDb = lift[(std::size_t) read.front()] * (position - (read.front() - lowLiftFadeZones)) / lowLiftFadeZones;
        liftDb *= std::clamp ((lowLiftTop - f) / lowLiftFade, 0.0, 1.0);
        gain[k] = std::pow (10.0, liftDb / 20.0);
    }
    return gain;
}

/** bandEdge, from x's voice-band levels (frameLevels), which extendBand also reads. */
double readEdge (const std::vector<float>& x, const std::vector<double>& levels)
{
    const double top = interpolatedPercentile (levels, 0.95);

    const Frames framer (window(), hop);
    std::vector<Complex> spectrum ((std::size_t) frameSize);
    std::vector<double> ltas (bins, 0.0);
    for (long long t = 0; t < (long long) levels.size(); ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        if (! (levels[(std::size_t) t] > top - activeRange))
            continue;
        framer.analyse (x, (long long) x.size(), t, spectrum);
        for (std::size_t k = 0; k < bins; ++k)
            ltas[k] += std::norm (spectrum[k]);
    }

    const auto power = [&] (std::size_t k) { return ltas[k]; };
    const auto level = [&] (Span s) { return dB (meanPower (power, s)); };
    const double voice = level ({ voiceLo, voiceHi });

    // The lowest candidate with voice just below it and next to nothing an octave above it.
    double candidate = 0.0;
    for (auto k = (std::size_t) std::ceil (lowestEdge / binHz); (double) k * binHz <= highestEdge; ++k)
    {
        const double f = (double) k * binHz;
        const double below = level (span (f * std::exp2 (-0.5), f * std::exp2 (-gap)));
        // Never less than the third of an octave under 21 kHz: squeezed to a sliver at the top of a
        // 44.1-kHz take's band, the octave above read a dark voice in a room as cut off there.
        const double far = level (span (std::min (2.0 * f, farTop * std::exp2 (-1.0 / 3.0)), std::min (4.0 * f, farTop)));
        if (below > voice - 50.0 && below - far >= cliff)
        {
            candidate = f;
            break;
        }
    }
    if (candidate <= 0.0)
        return 0.0;

    // The edge itself: the first bin, from a sixth of an octave below the candidate, whose level
    // (over a twelfth of an octave) lies 12 dB under the loudest in the third of an octave before it.
    const auto around = [&] (std::size_t k)
    { return level (span ((double) k * binHz * std::exp2 (-1.0 / 24.0), (double) k * binHz * std::exp2 (1.0 / 24.0))); };
    const auto first = span (candidate * std::exp2 (-gap), candidate).lo;
    const auto last = std::min (bins - 1, (std::size_t) (2.0 * candidate / binHz));
    std::vector<double> smooth (last + 1);
    for (std::size_t k = span ((double) first * binHz * std::exp2 (-1.0 / 3.0), (double) first * binHz).lo; k <= last; ++k)
        smooth[k] = around (k);
    for (std::size_t k = first; k <= last; ++k)
    {
        const std::size_t from = span ((double) k * binHz * std::exp2 (-1.0 / 3.0), (double) k * binHz).lo;
        const double loudest = *std::max_element (smooth.begin() + (long) from, smooth.begin() + (long) k);
        if (smooth[k] < loudest - 12.0)
            return (double) k * binHz;
    }
    return candidate;
}
} // namespace

double bandEdge (const std::vector<float>& x) { return x.size() < shortestTake ? 0.0 : readEdge (x, frameLevels (x)); }

std::vector<float> extendBand (const std::vector<float>& take, const std::vector<float>& reference)
{
    const std::size_t n = take.size();
    if (n < shortestTake || reference.size() < shortestTake)
        return take;
    const auto referenceLevels = frameLevels (reference);
    const double edge = readEdge (reference, referenceLevels);
    if (edge <= 0.0)
        return take;

    using bandext::columns, bandext::featureBands, bandext::targetBands;

    std::array<Span, featureBands> features;
    for (int i = 0; i < featureBands; ++i)
        features[(std::size_t) i] = featureBand (edge, i);
    std::array<Span, targetBands> targets;
    int usable = 0;
    for (int j = 0; j < targetBands && edge * std::exp2 ((j + 1) / 3.0) <= 24000.0; ++j)
        targets[(std::size_t) usable++] = targetBand (edge, j);
    if (usable == 0)
        return take;

    // The copies come from the octave below the skirt, moved up by a multiple of the voice's pitch
    // (HarmonicCopy), or where it has none by half the source's top, a multiple of four bins.
    const std::size_t sourceTop = features[0].hi;
    const std::size_t shift = std::max<std::size_t> (4, sourceTop / 2 / 4 * 4);
    const std::size_t firstBin = targets[0].lo, lastBin = targets[(std::size_t) usable - 1].hi;

    // Band gains are spread over the bins between the band centres on a log-frequency axis, so
    // that no step shows at a band's edge; the last band fades out towards its top edge. Each
    // bin's gain is a fixed blend of at most two bands' gains and a value beyond the last band.
    struct Blend
    {
        std::size_t low, high;
        double lowWeight, highWeight, beyondWeight;
    };
    std::vector<Blend> blends (bins);
    {
        std::array<double, targetBands> centres {};
        for (int j = 0; j < usable; ++j)
            centres[(std::size_t) j] = std::log2 (edge) + (j + 0.5) / 3.0;
        const auto lastBand = (std::size_t) usable - 1;
        for (std::size_t k = firstBin; k < lastBin; ++k)
        {
            const double lambda = std::log2 ((double) k * binHz);
            if (lambda <= centres[0])
                blends[k] = { 0, 0, 1.0, 0.0, 0.0 };
            else if (lambda >= centres[lastBand])
            {
                const double topEdge = std::log2 (edge) + usable / 3.0;
                const double a = std::clamp ((topEdge - lambda) / (topEdge - centres[lastBand]), 0.0, 1.0);
                blends[k] = { lastBand, lastBand, a, 0.0, 1.0 - a };
            }
            else
            {
                const auto j = (std::size_t) std::min<double> ((lambda - centres[0]) * 3.0, usable - 2);
                const double a = (lambda - centres[j]) * 3.0;
                blends[k] = { j, j + 1, 1.0 - a, a, 0.0 };
            }
        }
    }
    const auto at = [&blends] (const std::array<double, targetBands>& g, double beyond, std::size_t k)
    {
        const Blend& b = blends[k];
        return b.lowWeight * g[b.low] + b.highWeight * g[b.high] + b.beyondWeight * beyond;
    };

    const auto levels = frameLevels (take);
    const double top = interpolatedPercentile (levels, 0.95);
    const auto lowLift = lowBandLift (reference, referenceLevels);
    const double place = std::clamp (std::log2 (edge / 4000.0), std::log2 (3400.0 / 4000.0), 1.0);

    const Frames framer (window(), hop);
    std::vector<float> out (n);
    OverlapAdd synthesis (window(), hop, out.data(), (long long) n);
    std::vector<Complex> x ((std::size_t) frameSize);
    std::vector<Complex> added (bins), shaped (bins);
    HarmonicCopy copies (take, sourceTop, shift);
    const long long frames = framer.count (n);
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyse (take, (long long) n, t, x);
        const auto power = [&] (std::size_t k) { return std::norm (x[k]); };

        const double reference0 = meanPower (power, features[0]);
        std::array<double, columns> row {};
        row[0] = 1.0;
        for (int i = 1; i < featureBands; ++i)
            row[(std::size_t) i] = dB (meanPower (power, features[(std::size_t) i])) - dB (reference0);
        row[featureBands] = place;
        row[featureBands + 1] = std::clamp (levels[(std::size_t) t] - top, -activeRange, 0.0);

        copies.fill (t, x, firstBin, lastBin, added);

        // Per band and bin, what the take lacks: a bin where a gentle filter's skirt left the
        // voice within 30 dB of its predicted level is turned back up (its harmonics sit where
        // the voice put them); a bin with less than that (past a resampler's or a codec's edge)
        // takes the moved copy instead.
        std::array<double, targetBands> wants {}, lift {}, fill {};
        for (int j = 0; j < usable; ++j)
        {
            double predicted = 0.0;
            for (int c = 0; c < columns; ++c)
                predicted += bandext::weights[j][c] * row[(std::size_t) c];
            // A margin under the prediction, and never louder than the band below the edge: a
            // voice given too little air sounds dull, one given too much sounds hissy.
            const double want = reference0 * std::pow (10.0, std::min (predicted - margin, 0.0) / 10.0);
            const Span b = targets[(std::size_t) j];
            double alive = 0.0, dead = 0.0;
            int aliveBins = 0, deadBins = 0;
            for (std::size_t k = b.lo; k < b.hi; ++k)
            {
                if (std::norm (x[k]) * maximumLift > want)
                {
                    alive += std::norm (x[k]);
                    ++aliveBins;
                }
                else
                {
                    dead += std::norm (added[k]);
                    ++deadBins;
                }
            }
            wants[(std::size_t) j] = want;
            lift[(std::size_t) j] = aliveBins > 0 && want * aliveBins > alive ? std::sqrt (want * aliveBins / alive) : 1.0;
            fill[(std::size_t) j] = deadBins > 0 && dead > 0.0 ? std::sqrt (want * deadBins / dead) : 0.0;
        }

        // Spread between band centres, a steeply lifted band passes part of its gain into its
        // neighbour, which can then end far above its own wanted level (a dark voice's first band,
        // lifted 25 dB, left the second 8 dB over). So the bins are shaped first, and each band's
        // change is then scaled back to what the band wanted (or to nothing, where the take
        // already had that much).
        for (std::size_t k = firstBin; k < lastBin; ++k)
        {
            if (std::norm (x[k]) * maximumLift > at (wants, wants[(std::size_t) usable - 1], k))
                shaped[k] = x[k] * at (lift, 1.0, k);
            else
                shaped[k] = x[k] + at (fill, 0.0, k) * added[k];
        }
        std::array<double, targetBands> scale {};
        for (int j = 0; j < usable; ++j)
        {
            const Span b = targets[(std::size_t) j];
            double before = 0.0, after = 0.0;
            for (std::size_t k = b.lo; k < b.hi; ++k)
            {
                before += std::norm (x[k]);
                after += std::norm (shaped[k]);
            }
            const double allowed = std::max (wants[(std::size_t) j] * (double) (b.hi - b.lo), before);
            scale[(std::size_t) j] = after > allowed ? std::sqrt ((allowed - before) / (after - before)) : 1.0;
        }
        for (std::size_t k = firstBin; k < lastBin; ++k)
            x[k] += (shaped[k] - x[k]) * at (scale, scale[(std::size_t) usable - 1], k);
        for (std::size_t k = 0; k < lowLift.size(); ++k)
            x[k] *= lowLift[k];
        framer.synthesise (x, t, synthesis);
    }
    synthesis.finish();
    return out;
}
} // namespace hv
