#include "Movement.h"

#include "signal/Cancel.h"
#include "signal/Fft.h"
#include "signal/Frames.h"
#include "signal/OverlapAdd.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>

namespace hv
{
namespace
{
using Complex = std::complex<double>;

constexpr double ln10 = 2.302585092994045684;
constexpr double decibelsPerNeper = 10.0 / ln10; // 10 log10 x = (10 / ln 10) ln x

// Level histograms run from -200 to +100 dB in quarter-decibel buckets.
constexpr int histogramBuckets = 1200;

/** clamp (x, 0, 1) without branches, which the clean-bin test would mispredict at every turn. */
inline double unitClamp (double x) { return std::min (std::max (x, 0.0), 1.0); }

/** Everything the frames of one call share. */
struct Framing
{
    const float* reference = nullptr;
    const float* take = nullptr;
    long long n = 0;
    int size = 0;
    int hop = 0;
    int bins = 0;
    long long frames = 0;
    std::vector<double> window;
    double powerScale = 0.0; // 1 / J^2
    bool bandAverage = false;
    std::vector<int> bandLo, bandHi;
    std::vector<double> weight;

    // Only bins with a non-zero weight can be corrected, so only their levels are ever needed.
    int firstWeighted = 0;
    int endWeighted = 0;
};

struct Settings
{
    int window = 0; // W, frames in the sliding comparison
    int before = 0;
    int after = 0;
    double limitDb = 0.0;
    double strength = 0.0;
    double floorMarginDb = 0.0;
};

/** One frame of both signals from a single complex transform: the reference as the real part and
    the take as the imaginary part, separated again through the symmetry of real spectra. */
class FrameAnalyser
{
public:
    explicit FrameAnalyser (const Framing& f)
        : framing (f),
          buffer ((std::size_t) f.size),
          powerRef ((std::size_t) f.bins),
          powerTake ((std::size_t) f.bins),
          cumulative ((std::size_t) f.bins + 1)
    {
    }

    /** Levels of both signals at the weighted bins, the take's raw powers at the weighted bins and,
        when spectrumTake is given, the take's spectrum at bins 0 ... K - 1. */
    void analyse (long long t, double* levelRef, double* levelTake, double* rawTake, Complex* spectrumTake)
    {
        const Framing& f = framing;
        const int N = f.size;
        const long long start = t * f.hop - N / 2;
        const int qBegin = (int) std::clamp (-start, 0LL, (long long) N);
        const int qEnd = std::max (qBegin, (int) std::clamp (f.n - start, 0LL, (long long) N));

        std::fill (buffer.begin(), buffer.begin() + qBegin, Complex());
        for (int q = qBegin; q < qEnd; ++q)
            buffer[(std::size_t) q] = Complex ((double) f.reference[start + q] * f.window[(std::size_t) q],
                                               (double) f.take[start + q] * f.window[(std::size_t) q]);
        std::fill (buffer.begin() + qEnd, buffer.end(), Complex());

        fft (buffer, false);

        // std::complex<double> is laid out as two doubles; plain doubles keep the compiler from
        // spilling the temporaries of this hot loop.
        const double* z = reinterpret_cast<const double*> (buffer.data());
        for (int k = 0; k < f.bins; ++k)
        {
            const int mirror = (N - k) & (N - 1);
            const double ar = z[2 * k], ai = z[2 * k + 1];
            const double br = z[2 * mirror], bi = -z[2 * mirror + 1];
            const double refRe = 0.5 * (ar + br), refIm = 0.5 * (ai + bi);
            const double takeRe = 0.5 * (ai - bi), takeIm = -0.5 * (ar - br); // (a - b) / 2i

            powerRef[(std::size_t) k] = (refRe * refRe + refIm * refIm) * f.powerScale;
            powerTake[(std::size_t) k] = (takeRe * takeRe + takeIm * takeIm) * f.powerScale;

            if (spectrumTake != nullptr)
                spectrumTake[k] = Complex (takeRe, takeIm);
        }

        levels (powerRef, levelRef);
        levels (powerTake, levelTake);

        for (int k = f.firstWeighted; k < f.endWeighted; ++k)
            rawTake[k] = powerTake[(std::size_t) k];
    }

private:
    void levels (const std::vector<double>& power, double* level)
    {
        const Framing& f = framing;
        const int K = f.bins;

        if (f.bandAverage)
        {
            cumulative[0] = 0.0;
            for (int k = 0; k < K; ++k)
                cumulative[(std::size_t) k + 1] = cumulative[(std::size_t) k] + power[(std::size_t) k];

            for (int k = f.firstWeighted; k < f.endWeighted; ++k)
            {
                const int lo = f.bandLo[(std::size_t) k];
                const int hi = f.bandHi[(std::size_t) k];
                // A running sum can dip a hair below zero beside much louder bins.
                const double band = std::max (0.0, cumulative[(std::size_t) hi] - cumulative[(std::size_t) lo]);
                level[k] = decibelsPerNeper * std::log (band / (double) (hi - lo) + 1e-18);
            }
            return;
        }

        for (int k = f.firstWeighted; k < f.endWeighted; ++k)
        {
            const double below = power[(std::size_t) std::max (k - 1, 0)];
            const double above = power[(std::size_t) std::min (k + 1, K - 1)];
            level[k] = decibelsPerNeper * std::log ((below + power[(std::size_t) k] + above) / 3.0 + 1e-18);
        }
    }

    const Framing& framing;
    std::vector<Complex> buffer;
    std::vector<double> powerRef, powerTake, cumulative;
};

/** The levels of the last W + 8 frames, computed once each, in order, as the frame under
    consideration advances. */
class LevelRing
{
public:
    LevelRing (const Framing& f, int slotCount, bool keepSpectra)
        : framing (f),
          analyser (f),
          slots (slotCount),
          levelsRef ((std::size_t) slotCount * (std::size_t) f.bins),
          levelsTake ((std::size_t) slotCount * (std::size_t) f.bins),
          powersTake ((std::size_t) slotCount * (std::size_t) f.bins),
          spectraTake (keepSpectra ? (std::size_t) slotCount * (std::size_t) f.bins : 0)
    {
    }

    void restart() { next = 0; }

    void fillTo (long long last)
    {
        for (; next <= last; ++next)
        {
            const std::size_t offset = slotOffset (next);
            analyser.analyse (next, levelsRef.data() + offset, levelsTake.data() + offset, powersTake.data() + offset,
                              spectraTake.empty() ? nullptr : spectraTake.data() + offset);
        }
    }

    const double* levelRef (long long j) const { return levelsRef.data() + slotOffset (j); }
    const double* levelTake (long long j) const { return levelsTake.data() + slotOffset (j); }
    const double* powerTake (long long j) const { return powersTake.data() + slotOffset (j); }
    const Complex* spectrumTake (long long j) const { return spectraTake.data() + slotOffset (j); }

private:
    std::size_t slotOffset (long long j) const { return (std::size_t) (j % slots) * (std::size_t) framing.bins; }

    const Framing& framing;
    FrameAnalyser analyser;
    int slots;
    std::vector<double> levelsRef, levelsTake, powersTake;
    std::vector<Complex> spectraTake;
    long long next = 0;
};

/** The per-bin gains in dB of successive frames, with the window sums of the level differences
    carried from frame to frame.

    The window's mean difference counts each frame as far as both signals stand clear of their
    floors in that bin, the same weight that decides where a correction applies. Otherwise the
    frames where the restoration took noise out of a pause (the take far below the reference
    there) shifted the mean, and the voice around every pause was pushed down by the amount of
    noise removed; a clean take with digital silence between words fared worse still.

    Frames clear of the floors can still be quiet ones the restoration lowered (a rumble or a
    breath 40 dB under the voice, over a floor of digital silence), and by that mean they pulled a
    phrase's onset beside them down by several dB where take and reference agree. So the mean
    is also read with each frame weighed by the take's power (from 60 dB under the bin's loud
    level, its 90th percentile, up to that level, which keeps the running sums exact), where the
    loud frames decide; a frame gets the smaller
    of the two departures, and none where they disagree in sign. The loud reading keeps the loud
    frames where they are; the plain one keeps the quiet frames from being given back more of
    what was taken out of them than before. */
class GainTrack
{
public:
    GainTrack (const Framing& f, const Settings& s, LevelRing& levelRing, const std::vector<double>& floorRef,
               const std::vector<double>& floorTake, const std::vector<double>& loudTake, const std::vector<double>& bias)
        : framing (f),
          settings (s),
          ring (levelRing),
          floorsRef (floorRef),
          floorsTake (floorTake),
          loudsTake (loudTake),
          biases (bias),
          sums (sumCount * (std::size_t) f.bins, 0.0),
          held ((std::size_t) (s.window + 1) * sumCount * (std::size_t) f.bins, 0.0)
    {
    }

    /** Writes G_t of the next frame t, starting from frame 0. */
    void next (double* gain)
    {
        const Framing& f = framing;
        const long long last = f.frames - 1;
        const auto clampFrame = [last] (long long j) { return std::clamp (j, 0LL, last); };

        ring.fillTo (std::min (last, t + settings.after));

        if (t == 0)
        {
            std::fill (sums.begin(), sums.end(), 0.0);
            newest = oldest = 0;
            for (long long j = -settings.before; j <= settings.after; ++j)
                enter (clampFrame (j));
        }
        else
        {
            enter (clampFrame (t + settings.after));
            leave();
        }
        const double* differenceSums = sums.data();
        const double* weightSums = differenceSums + framing.bins;
        const double* loudDifferenceSums = weightSums + framing.bins;
        const double* loudWeightSums = loudDifferenceSums + framing.bins;

        const double* lr = ring.levelRef (t);
        const double* lt = ring.levelTake (t);

        std::fill (gain, gain + f.firstWeighted, 0.0);
        for (int k = f.firstWeighted; k < f.endWeighted; ++k)
        {
            const auto bin = (std::size_t) k;
            const double clean = cleanWeight (bin, lr[k], lt[k]);
            // Where this frame counts, the window's weights add up to at least its own; a sum worn
            // down to rounding noise by the running updates counts as none. No branch: which bins
            // count changes from frame to frame, and a jump would be mispredicted at every turn.
            const double weights = weightSums[bin], loudWeights = loudWeightSums[bin];
            const double windowMean = weights >= 1e-9 ? differenceSums[bin] / weights : 0.0;
            const double loudMean = loudWeights >= 1e-9 ? loudDifferenceSums[bin] / loudWeights : 0.0;
            const double plain = (lr[k] - lt[k]) + windowMean, loud = (lr[k] - lt[k]) + loudMean;
            const double agreed = plain * loud > 0.0 ? (std::fabs (plain) < std::fabs (loud) ? plain : loud) : 0.0;
            const double departure = settings.strength * agreed;
            const double limited = std::max (-settings.limitDb, std::min (departure, settings.limitDb));
            gain[k] = clean * f.weight[bin] * (limited - biases[bin]);
        }
        std::fill (gain + f.endWeighted, gain + f.bins, 0.0);

        ++t;
    }

private:
    /** How far both signals stand clear of their floors in one bin: 0 within the margin, 1 from 6 dB beyond. */
    double cleanWeight (std::size_t bin, double levelRef, double levelTake) const
    {
        return unitClamp ((levelRef - floorsRef[bin] - settings.floorMarginDb) / 6.0)
               * unitClamp ((levelTake - floorsTake[bin] - settings.floorMarginDb) / 6.0);
    }

    /** Adds frame j's share of the window sums, and keeps it to take out again when the frame
        leaves: the window is first in, first out, and the exact amounts taken out keep the
        running sums from drifting. */
    void enter (long long j)
    {
        const double* lr = ring.levelRef (j);
        const double* lt = ring.levelTake (j);
        const auto bins = (std::size_t) framing.bins;
        double* share = held.data() + newest * sumCount * bins;
        newest = (newest + 1) % (std::size_t) (settings.window + 1);
        for (int k = framing.firstWeighted; k < framing.endWeighted; ++k)
        {
            const auto bin = (std::size_t) k;
            const double w = cleanWeight (bin, lr[k], lt[k]);
            const double loud = w * std::exp (std::clamp (lt[k] - loudsTake[bin], -60.0, 0.0) * (ln10 / 10.0));
            share[bin] = w * (lt[k] - lr[k]);
            share[bins + bin] = w;
            share[2 * bins + bin] = loud * (lt[k] - lr[k]);
            share[3 * bins + bin] = loud;
        }
        for (std::size_t i = (std::size_t) framing.firstWeighted; i < sumCount * bins; ++i)
            sums[i] += share[i];
    }

    /** Takes the oldest frame's share out of the window sums. */
    void leave()
    {
        const auto bins = (std::size_t) framing.bins;
        const double* share = held.data() + oldest * sumCount * bins;
        oldest = (oldest + 1) % (std::size_t) (settings.window + 1);
        for (std::size_t i = (std::size_t) framing.firstWeighted; i < sumCount * bins; ++i)
            sums[i] -= share[i];
    }

    const Framing& framing;
    const Settings& settings;
    LevelRing& ring;
    const std::vector<double>& floorsRef;
    const std::vector<double>& floorsTake;
    const std::vector<double>& loudsTake;
    const std::vector<double>& biases;
    // Per bin: the plain window sums of the weighted level differences and of the weights, then
    // the same weighed by the take's power.
    static constexpr std::size_t sumCount = 4;
    std::vector<double> sums, held;
    std::size_t newest = 0, oldest = 0;
    long long t = 0;
};

int histogramBucket (double level)
{
    const double position = (level + 200.0) * 4.0;
    if (! (position > 0.0)) // also catches NaN
        return 0;
    return position >= (double) (histogramBuckets - 1) ? histogramBuckets - 1 : (int) position;
}

/** About the given percentile of one bin's levels: the centre of the first bucket at which the
    running count reaches (F - 1) * share + 1 (the 10th is the bin's noise floor). */
double percentileFromHistogram (const std::uint32_t* counts, long long frames, double share)
{
    const double needed = (double) (frames - 1) * share + 1.0;
    long long running = 0;
    for (int b = 0; b < histogramBuckets; ++b)
    {
        running += counts[b];
        if ((double) running >= needed)
            return ((double) b + 0.5) * 0.25 - 200.0;
    }
    return 100.0;
}

Framing makeFraming (const std::vector<float>& reference, const std::vector<float>& take, double lowHz, double bandOctaves,
                     int fftSize, int hop, double rate)
{
    Framing f;
    f.reference = reference.data();
    f.take = take.data();
    f.n = (long long) std::min (reference.size(), take.size());
    f.size = fftSize;
    f.hop = hop;
    f.bins = fftSize / 2 + 1;
    f.frames = (f.n + hop - 1) / hop + 1;

    f.window = sqrtHann ((std::size_t) fftSize);
    double windowSum = 0.0;
    for (const double v : f.window)
        windowSum += v;
    f.powerScale = 1.0 / (windowSum * windowSum);

    const int K = f.bins;
    const double binHz = rate / (double) fftSize;

    f.bandAverage = bandOctaves > 0.0;
    if (f.bandAverage)
    {
        // Bands are found with the same products of frequencies as the comparison in Hz, so a
        // band edge that lands exactly on a bin is decided the same way.
        const double down = std::pow (2.0, -bandOctaves / 2.0);
        const double up = std::pow (2.0, bandOctaves / 2.0);
        f.bandLo.resize ((std::size_t) K);
        f.bandHi.resize ((std::size_t) K);
        int l = 0, m = 0;
        for (int k = 0; k < K; ++k)
        {
            while (l < K && ! ((double) l * binHz >= (double) k * binHz * down))
                ++l;
            while (m < K && ! ((double) m * binHz >= (double) k * binHz * up))
                ++m;
            f.bandLo[(std::size_t) k] = l;
            f.bandHi[(std::size_t) k] = std::min (std::max (l + 1, m), K);
        }
    }

    f.weight.resize ((std::size_t) K);
    f.firstWeighted = K;
    f.endWeighted = 0;
    for (int k = 0; k < K; ++k)
    {
        const double hz = (double) k * binHz;
        // Without a positive low edge there is nothing to fade in from.
        const double low = lowHz > 0.0 ? std::clamp ((hz - 0.7 * lowHz) / (0.3 * lowHz), 0.0, 1.0) : 1.0;
        const double high = std::clamp ((19200.0 - hz) / 3200.0, 0.0, 1.0);
        f.weight[(std::size_t) k] = low * high;

        if (f.weight[(std::size_t) k] > 0.0)
        {
            f.firstWeighted = std::min (f.firstWeighted, k);
            f.endWeighted = k + 1;
        }
    }
    if (f.firstWeighted > f.endWeighted)
        f.firstWeighted = f.endWeighted = 0;

    return f;
}

Settings makeSettings (double windowSeconds, double limitDb, double strength, double floorMarginDb, int hop, double rate)
{
    Settings s;
    // Bounded before the conversion so an absurd window cannot overflow the frame count.
    const double frames = std::clamp (windowSeconds * rate / (double) hop, -1.0, 1.0e8);
    s.window = (int) frames;
    if (s.window < 4)
        s.window = 3;
    s.before = s.window / 2;
    s.after = s.window - s.before - 1;
    s.limitDb = std::max (0.0, limitDb);
    s.strength = strength;
    s.floorMarginDb = floorMarginDb;
    return s;
}

/** Counts the levels of frames begin ... end - 1 into the histograms of the weighted bins. */
void countLevels (const Framing& f, long long begin, long long end, std::vector<std::uint32_t>& countsRef,
                  std::vector<std::uint32_t>& countsTake)
{
    const int first = f.firstWeighted;
    const auto width = (std::size_t) (f.endWeighted - first);
    countsRef.assign (width * histogramBuckets, 0u);
    countsTake.assign (width * histogramBuckets, 0u);
    std::vector<double> levelRef ((std::size_t) f.bins), levelTake ((std::size_t) f.bins), raw ((std::size_t) f.bins);

    FrameAnalyser analyser (f);
    for (long long t = begin; t < end; ++t)
    {
        analyser.analyse (t, levelRef.data(), levelTake.data(), raw.data(), nullptr);
        for (int k = first; k < f.endWeighted; ++k)
        {
            const std::size_t row = (std::size_t) (k - first) * histogramBuckets;
            ++countsRef[row + (std::size_t) histogramBucket (levelRef[(std::size_t) k])];
            ++countsTake[row + (std::size_t) histogramBucket (levelTake[(std::size_t) k])];
        }
    }
}

/** Noise floors of the weighted bins of both signals, from one pass over every frame. Counts do
    not depend on the order they are made in, so a second thread takes the later half of the
    frames and the floors come out the same as from one thread. */
void findFloors (const Framing& f, std::vector<double>& floorRef, std::vector<double>& floorTake, std::vector<double>& loudTake)
{
    std::vector<std::uint32_t> countsRef, countsTake;

    const bool split = f.frames >= 512 && std::thread::hardware_concurrency() >= 2;
    if (split)
    {
        const long long middle = f.frames / 2;
        std::vector<std::uint32_t> laterRef, laterTake;
        auto later = std::async (std::launch::async, [&] { countLevels (f, middle, f.frames, laterRef, laterTake); });
        countLevels (f, 0, middle, countsRef, countsTake);
        later.get();

        for (std::size_t i = 0; i < countsRef.size(); ++i)
        {
            countsRef[i] += laterRef[i];
            countsTake[i] += laterTake[i];
        }
    }
    else
    {
        countLevels (f, 0, f.frames, countsRef, countsTake);
    }

    const int first = f.firstWeighted;
    floorRef.assign ((std::size_t) f.bins, 100.0);
    floorTake.assign ((std::size_t) f.bins, 100.0);
    loudTake.assign ((std::size_t) f.bins, 100.0);
    for (int k = first; k < f.endWeighted; ++k)
    {
        const std::size_t row = (std::size_t) (k - first) * histogramBuckets;
        floorRef[(std::size_t) k] = percentileFromHistogram (countsRef.data() + row, f.frames, 0.1);
        floorTake[(std::size_t) k] = percentileFromHistogram (countsTake.data() + row, f.frames, 0.1);
        loudTake[(std::size_t) k] = percentileFromHistogram (countsTake.data() + row, f.frames, 0.9);
    }
}
} // namespace

std::vector<float> movement (const std::vector<float>& reference, const std::vector<float>& take, double windowSeconds,
                             double limitDb, double lowHz, double bandOctaves, double strength, double floorMarginDb, int fftSize,
                             int hop, double rate)
{
    return movement (
        reference, take,
        MovementSettings { windowSeconds, limitDb, lowHz, bandOctaves, strength, floorMarginDb, fftSize, hop, rate });
}

std::vector<float> movement (const std::vector<float>& reference, const std::vector<float>& take,
                             const MovementSettings& settings)
{
    const int fftSize = settings.fftSize, hop = settings.hop;
    const double rate = settings.rate;
    if (fftSize < 2 || (fftSize & (fftSize - 1)) != 0)
        throw std::invalid_argument ("movement: the transform size must be a power of two of at least 2");
    if (hop < 1)
        throw std::invalid_argument ("movement: the hop must be at least one sample");

    std::vector<float> out = take;
    if (std::min (reference.size(), take.size()) < (std::size_t) fftSize)
        return out;

    const Framing f = makeFraming (reference, take, settings.lowHz, settings.bandOctaves, fftSize, hop, rate);
    const Settings s =
        makeSettings (settings.windowSeconds, settings.limitDb, settings.strength, settings.floorMarginDb, hop, rate);
    const int K = f.bins;
    const auto bins = (std::size_t) K;
    const int slots = s.window + 8;

    std::vector<double> floorRef, floorTake, loudTake;
    findFloors (f, floorRef, floorTake, loudTake);

    // Pass 1: the power-weighted mean gain of each bin, so the correction moves levels around
    // their average instead of shifting the take's tone.
    std::vector<double> bias (bins, 0.0);
    {
        LevelRing ring (f, slots, false);
        GainTrack track (f, s, ring, floorRef, floorTake, loudTake, bias);
        std::vector<double> gain (bins), weighted (bins, 0.0), plain (bins, 0.0);

        for (long long t = 0; t < f.frames; ++t)
        {
            if (t % 256 == 0)
                throwIfStopped();
            track.next (gain.data());
            const double* power = ring.powerTake (t);
            for (int k = f.firstWeighted; k < f.endWeighted; ++k)
            {
                const auto bin = (std::size_t) k;
                const double g = gain[bin];
                weighted[bin] += (g == 0.0 ? 1.0 : std::exp (g * (ln10 / 10.0))) * power[k];
                plain[bin] += power[k];
            }
        }

        for (int k = f.firstWeighted; k < f.endWeighted; ++k)
        {
            const auto bin = (std::size_t) k;
            bias[bin] = 10.0 * std::log10 ((weighted[bin] + 1e-30) / (plain[bin] + 1e-30));
        }
    }

    // Pass 2: synthesis with the mean of three neighbouring frames' gains. Two frames share one
    // inverse transform, the first as the real and the second as the imaginary part.
    LevelRing ring (f, slots, true);
    GainTrack track (f, s, ring, floorRef, floorTake, loudTake, bias);

    std::vector<double> gainStore (3 * bins);
    double* previous = gainStore.data();
    double* current = previous + bins;
    double* following = current + bins;

    track.next (current);
    std::copy (current, current + K, previous);
    if (f.frames > 1)
        track.next (following);
    else
        std::copy (current, current + K, following);

    const long long last = f.frames - 1;
    const auto advance = [&] (long long t)
    {
        double* const oldest = previous;
        previous = current;
        current = following;
        following = oldest;
        if (t + 2 <= last)
            track.next (following);
        else
            std::copy (current, current + K, following);
    };

    const double amplitudePerDb = ln10 / 60.0; // a third of the dB sum, applied to amplitude
    std::vector<Complex> scaledFirst (bins), scaledSecond (bins), pair ((std::size_t) f.size);

    const auto scaleFrame = [&] (long long t, std::vector<Complex>& scaled)
    {
        const double* spectrum = reinterpret_cast<const double*> (ring.spectrumTake (t));
        double* target = reinterpret_cast<double*> (scaled.data());
        for (int k = 0; k < K; ++k)
        {
            const double sum = previous[k] + current[k] + following[k];
            const double factor = sum == 0.0 ? 1.0 : std::exp (sum * amplitudePerDb);
            target[2 * k] = spectrum[2 * k] * factor;
            target[2 * k + 1] = spectrum[2 * k + 1] * factor;
        }
    };

    OverlapAdd synthesis (f.window, hop, out.data(), f.n);
    const Frames framer (f.window, hop);

    for (long long t = 0; t <= last; t += 2)
    {
        if (t % 256 == 0)
            throwIfStopped();
        scaleFrame (t, scaledFirst);
        advance (t);

        const bool second = t + 1 <= last;
        if (second)
        {
            scaleFrame (t + 1, scaledSecond);
            advance (t + 1);
        }

        framer.synthesisePair (scaledFirst.data(), second ? scaledSecond.data() : nullptr, t, pair, synthesis);
    }
    synthesis.finish();

    return out;
}
} // namespace hv
