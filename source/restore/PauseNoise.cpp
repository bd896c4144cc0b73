#include "PauseNoise.h"

#include "signal/Biquad.h"
#include "signal/Cancel.h"
#include "signal/Fft.h"
#include "signal/Frames.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace hv
{
namespace
{
using Complex = std::complex<double>;

constexpr double rate = 48000.0;
constexpr long long hop = 480;                                 // 10 ms
constexpr std::size_t windowSize = 2048, transformSize = 4096; // zero-padded: the autocorrelation must not wrap
constexpr double binHz = rate / (double) transformSize;

// What counts as voiced
// Two bands, each frame read in both: 70 Hz - 1 kHz holds a low voice's fundamental and first
// harmonics, 70 Hz - 2 kHz a soprano's too (a note at 1 kHz and up leaves the narrow band with
// nothing but noise). The wide band alone reads a voice at 0 dB SNR less surely.
constexpr double pitchBandLowHz = 70.0, pitchBandHighHz = 1000.0, widePitchBandHighHz = 2000.0;
constexpr std::size_t shortestLag = 60, longestLag = 774; // 800 Hz ... 62 Hz
// The band lies far below 6 kHz, so its autocorrelation is read from a transform a quarter the
// size, at every fourth lag (an 800 Hz period is 60 samples: a step of 4 loses at most 2 % of
// a peak).
constexpr std::size_t lagStep = 4, lagTransformSize = transformSize / lagStep;
static_assert (widePitchBandHighHz < rate / (double) lagStep / 2.0);
constexpr double voicedCorrelation = 0.6;
constexpr double voicedRange = 40.0; // dB under the take's loud frames
constexpr int shortestVoicedRun = 5; // 50 ms
constexpr double levelFromHz = 100.0;

// The voice's own time around its voiced stretches
constexpr long long leadFrames = 15, releaseFrames = 25; // 150 ms, 250 ms
constexpr std::size_t shortestPause = 30;                // 300 ms: shorter, it is a word's unvoiced middle
// Under 400 Hz a consonant that leads into a voiced sound has next to nothing, and a street's
// thuds have most of their power: there the pause runs on to 50 ms before the voiced onset (its
// ramp ends at the onset).
constexpr long long lowLeadFrames = 5;
constexpr double lowsUnderHz = 400.0;

// A breath before a phrase: air noise, bright (its 1 - 5 kHz 10 dB over its 50 - 300 Hz, where a
// street's rumble and thuds are strong) and over the pauses' floor, within 700 ms of the onset.
constexpr long long breathReach = 70;
constexpr int shortestBreath = 5;
constexpr double breathLowFromHz = 50.0, breathLowToHz = 300.0, breathHighFromHz = 1000.0, breathHighToHz = 5000.0;
constexpr double breathOverLows = 10.0, breathOverFloor = 6.0;
constexpr int rampHalfWidth = 5; // ramps of 100 ms

// How deep
constexpr double deepest = 15.0, deepestUnderReference = 30.0;
constexpr double cleanFrom = 50.0, noisyFrom = 40.0; // the reference's pauses under its loud frames, dB
constexpr double burstMargin = 6.0;                  // dB of rumble (50 - 300 Hz) over the pauses' own that is left alone

double dB (double power) { return 10.0 * std::log10 (power + 1e-20); }

/** A Hann window of windowSize in the middle of a frame of transformSize zeros. */
const std::vector<double>& window()
{
    static const std::vector<double> w = []
    {
        std::vector<double> v (transformSize, 0.0);
        const std::size_t start = (transformSize - windowSize) / 2;
        for (std::size_t q = 0; q < windowSize; ++q)
            v[start + q] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) q / (double) windowSize);
        return v;
    }();
    return w;
}

/** The window's own autocorrelation at the lags read (every lagStep-th), normalised to 1 at 0. */
const std::vector<double>& windowCorrelation()
{
    static const std::vector<double> c = []
    {
        const auto full = windowAutocorrelation (window(), longestLag);
        std::vector<double> r (longestLag / lagStep + 1);
        for (std::size_t j = 0; j < r.size(); ++j)
            r[j] = full[j * lagStep];
        return r;
    }();
    return c;
}

struct FrameReading
{
    std::vector<double> takeLevel, referenceLevel, correlation, takeLows, takeHighs;
};

/** Every frame's level above 100 Hz in both signals, and the take's strongest normalised
    autocorrelation at a voice's pitch lags. */
FrameReading readFrames (const std::vector<float>& take, const std::vector<float>& reference)
{
    const Frames framer (window(), hop);
    const auto frames = (std::size_t) framer.count (take.size());
    FrameReading reading;
    for (auto* v : { &reading.takeLevel, &reading.referenceLevel, &reading.correlation, &reading.takeLows, &reading.takeHighs })
        v->resize (frames);

    const auto bin = [] (double hz) { return (std::size_t) std::ceil (hz / binHz); };
    const std::size_t levelBin = bin (levelFromHz), bandLow = bin (pitchBandLowHz), bandHigh = bin (pitchBandHighHz) - 1,
                      wideBandHigh = bin (widePitchBandHighHz) - 1;
    const std::size_t lowsFrom = bin (breathLowFromHz), lowsTo = bin (breathLowToHz);
    const std::size_t highsFrom = bin (breathHighFromHz), highsTo = bin (breathHighToHz);
    const auto& windowLag = windowCorrelation();

    // Both bands' power in one transform, the narrow band's as the real part and the wide band's
    // as the imaginary: each is real and even, so its autocorrelation is real, and they come
    // back apart.
    std::vector<Complex> z, power (lagTransformSize);
    const auto takeAt = Frames::within (take, (long long) take.size());
    const auto referenceAt = Frames::within (reference, (long long) reference.size());
    for (std::size_t t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyseTwo ((long long) t, takeAt, referenceAt, z);
        std::fill (power.begin(), power.end(), Complex {});
        double takePower = 0.0, referencePower = 0.0, lows = 0.0, highs = 0.0;
        for (std::size_t k = 1; k <= transformSize / 2; ++k)
        {
            Complex a, b;
            Frames::split (z, k, 1.0, a, b);
            if (k >= levelBin)
            {
                takePower += std::norm (a);
                referencePower += std::norm (b);
            }
            if (k >= bandLow && k <= wideBandHigh)
                power[k] = power[lagTransformSize - k] = { k <= bandHigh ? std::norm (a) : 0.0, std::norm (a) };
            if (k >= lowsFrom && k < lowsTo)
                lows += std::norm (a);
            if (k >= highsFrom && k < highsTo)
                highs += std::norm (a);
        }
        reading.takeLows[t] = dB (lows);
        reading.takeHighs[t] = dB (highs);
        reading.takeLevel[t] = dB (takePower);
        reading.referenceLevel[t] = dB (referencePower);

        fft (power, true);
        const double narrowAtZero = power[0].real(), wideAtZero = power[0].imag();
        double best = 0.0;
        for (std::size_t j = shortestLag / lagStep; j <= longestLag / lagStep; ++j)
        {
            const double windowed = std::max (windowLag[j], 1e-3);
            if (narrowAtZero > 0.0)
                best = std::max (best, power[j].real() / narrowAtZero / windowed);
            if (wideAtZero > 0.0)
                best = std::max (best, power[j].imag() / wideAtZero / windowed);
        }
        reading.correlation[t] = best;
    }
    return reading;
}

/** Frames that belong to the voice: runs of 50 ms and more of clearly periodic, loud frames, with
    the lead's frames before (150 ms, or 50 ms under 400 Hz) and 250 ms after each, and a breath
    that leads into one. */
std::vector<bool> voiceFrames (const FrameReading& reading, long long lead, long long release)
{
    const std::size_t frames = reading.takeLevel.size();
    const double loud = interpolatedPercentile (reading.takeLevel, 0.95) - voicedRange;

    std::vector<bool> voice (frames, false);
    std::vector<long long> onsets;
    int run = 0;
    for (std::size_t t = 0; t < frames; ++t)
    {
        const bool voiced = reading.correlation[t] > voicedCorrelation && reading.takeLevel[t] > loud;
        run = voiced ? run + 1 : 0;
        if (run < shortestVoicedRun)
            continue;
        // The run's first frames count from the moment it is long enough.
        const auto first = (long long) t - (run == shortestVoicedRun ? shortestVoicedRun - 1 : 0);
        if (run == shortestVoicedRun)
            onsets.push_back (first);
        const auto from = (std::size_t) std::max (0LL, first - lead);
        const auto to = std::min (frames, t + (std::size_t) release + 1);
        std::fill (voice.begin() + (long) from, voice.begin() + (long) to, true);
    }

    // A breath is the singer's: from the first 50 ms of bright air within reach of an onset, the
    // time up to it is the voice's.
    std::vector<double> pauseHighs;
    for (std::size_t t = 0; t < frames; ++t)
        if (! voice[t])
            pauseHighs.push_back (reading.takeHighs[t]);
    if (pauseHighs.empty())
        return voice;
    const double highFloor = median (pauseHighs);
    for (const auto onset : onsets)
    {
        int air = 0;
        for (auto t = std::max (0LL, onset - breathReach); t < onset - lead; ++t)
        {
            const auto i = (std::size_t) t;
            const bool bright =
                reading.takeHighs[i] > reading.takeLows[i] + breathOverLows && reading.takeHighs[i] > highFloor + breathOverFloor;
            air = bright ? air + 1 : 0;
            if (air == shortestBreath)
            {
                std::fill (voice.begin() + (long) t - (shortestBreath - 1), voice.begin() + (long) onset, true);
                break;
            }
        }
    }
    return voice;
}

/** The stretches between the voice's frames, 300 ms long and more. */
std::vector<bool> pausesOf (const std::vector<bool>& voice)
{
    std::vector<bool> pause (voice.size(), false);
    for (std::size_t t = 0; t < voice.size();)
    {
        std::size_t end = t;
        while (end < voice.size() && ! voice[end])
            ++end;
        if (end - t >= shortestPause)
            std::fill (pause.begin() + (long) t, pause.begin() + (long) end, true);
        t = end + 1;
    }
    return pause;
}

double meanLevel (const std::vector<double>& levels, const std::vector<bool>& pause)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t t = 0; t < levels.size(); ++t)
        if (pause[t])
        {
            sum += std::pow (10.0, levels[t] / 10.0);
            ++count;
        }
    return dB (sum / (double) std::max<std::size_t> (count, 1));
}

/** The gain of every frame from its cut in dB, the cut's steps smoothed into 100-ms raised-cosine
    ramps centred on them. */
std::vector<double> rampedGain (const std::vector<double>& cut)
{
    static const auto kernel = []
    {
        std::vector<double> k (2 * rampHalfWidth + 1);
        double sum = 0.0;
        for (std::size_t j = 0; j < k.size(); ++j)
            sum += k[j] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) (j + 1) / (double) (k.size() + 1));
        for (auto& v : k)
            v /= sum;
        return k;
    }();
    const std::size_t frames = cut.size();
    std::vector<double> gain (frames);
    for (std::size_t t = 0; t < frames; ++t)
    {
        double sum = 0.0;
        for (int j = -rampHalfWidth; j <= rampHalfWidth; ++j)
            sum += kernel[(std::size_t) (j + rampHalfWidth)]
                   * cut[(std::size_t) std::clamp ((long long) t + j, 0LL, (long long) frames - 1)];
        gain[t] = std::pow (10.0, -sum / 20.0);
    }
    return gain;
}

/** The cut under 400 Hz: the pauses' depth, carried on into the lead of the voice as far as its
    own short lead leaves free, and a burst of rumble standing over the pauses' own lows brought
    down towards them by as much again (a street's passing car, a slammed door). */
std::vector<double> lowCut (const FrameReading& reading, const std::vector<bool>& pause, double depth)
{
    auto lowPause = pausesOf (voiceFrames (reading, lowLeadFrames, releaseFrames));
    std::vector<double> lows;
    for (std::size_t t = 0; t < pause.size(); ++t)
    {
        // Never less of a pause than the rest of the band: with the shorter lead, a breath is
        // sought closer to the onset and can claim frames the rest lowers, and lows kept whole
        // under a lowered band would put a pause's rumble back (the sung take under a street at
        // 0 dB SNR came out 4 dB louder in its pauses).
        lowPause[t] = lowPause[t] || pause[t];
        if (lowPause[t])
            lows.push_back (reading.takeLows[t]);
    }
    const double floor = median (lows);
    std::vector<double> over (pause.size(), 0.0);
    for (std::size_t t = 0; t < pause.size(); ++t)
        if (lowPause[t])
            over[t] = std::clamp (reading.takeLows[t] - floor - burstMargin, 0.0, deepest) * depth / deepest;
    // The whole burst is cut, not its middle only: the ramps start before it.
    std::vector<double> cut (pause.size(), 0.0);
    for (std::size_t t = 0; t < pause.size(); ++t)
        if (lowPause[t])
        {
            double widest = 0.0;
            for (auto u = t > (std::size_t) rampHalfWidth ? t - rampHalfWidth : 0;
                 u <= std::min (pause.size() - 1, t + rampHalfWidth); ++u)
                widest = std::max (widest, over[u]);
            cut[t] = depth + widest;
        }
    return cut;
}

/** x under 400 Hz: a fourth-order Butterworth low-pass (two RBJ cookbook sections, Q 0.541 and
    1.307) run forwards, then backwards, so the band has no phase of its own and x minus it is
    the rest of x exactly. */
std::vector<float> lowsOf (const std::vector<float>& x)
{
    const auto section = [] (double q)
    {
        const double w = 2.0 * M_PI * lowsUnderHz / rate, c = std::cos (w), alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        return Biquad { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    };
    const Biquad sections[] = { section (0.5411961), section (1.3065630) };
    auto y = x;
    const auto pass = [&y] (const Biquad& s, bool backwards)
    {
        DirectForm1 filter (s);
        for (std::size_t n = 0; n < y.size(); ++n)
        {
            float& v = y[backwards ? y.size() - 1 - n : n];
            v = (float) filter.process (v);
        }
    };
    for (const bool backwards : { false, true })
        for (const auto& s : sections)
            pass (s, backwards);
    return y;
}

/** How many dB the pauses are lowered: 0 where there is no noise in them to lower. */
double pauseDepth (const FrameReading& reading, const std::vector<bool>& pause)
{
    std::vector<double> pauseLevels;
    for (std::size_t t = 0; t < pause.size(); ++t)
        if (pause[t])
            pauseLevels.push_back (reading.referenceLevel[t]);
    if (pauseLevels.empty())
        return 0.0;

    // The pause's typical level, not its mean: a clean take's breaths are loud but brief.
    const double loud = interpolatedPercentile (reading.referenceLevel, 0.95);
    const double under = loud - median (pauseLevels);
    const double noise = std::clamp ((cleanFrom - under) / (cleanFrom - noisyFrom), 0.0, 1.0);

    // By mean power, as a listener hears a pause: by its loudest moments.
    const double lowered = meanLevel (reading.referenceLevel, pause) - meanLevel (reading.takeLevel, pause);
    return noise * std::clamp (deepestUnderReference - lowered, 0.0, deepest);
}
} // namespace

std::vector<float> lowerPauseNoise (const std::vector<float>& take, const std::vector<float>& reference, double strength)
{
    if (take.size() < windowSize || strength <= 0.0)
        return take;

    const FrameReading reading = readFrames (take, reference);
    const auto voice = voiceFrames (reading, leadFrames, releaseFrames);
    if (std::find (voice.begin(), voice.end(), true) == voice.end())
        return take;

    const auto pause = pausesOf (voice);
    const double depth = std::min (strength, 1.0) * pauseDepth (reading, pause);
    if (depth < 0.01)
        return take;

    std::vector<double> cut (pause.size());
    for (std::size_t t = 0; t < pause.size(); ++t)
        cut[t] = pause[t] ? depth : 0.0;
    const auto lowCuts = lowCut (reading, pause, depth);
    const auto gain = rampedGain (cut);
    const auto lowGain = lowCuts == cut ? gain : rampedGain (lowCuts);
    const auto lows = lowCuts == cut ? std::vector<float>() : lowsOf (take);

    // Frame t is centred on sample t * hop; between centres the gains move linearly.
    const std::size_t frames = pause.size();
    const auto at = [frames] (const std::vector<double>& g, std::size_t i)
    {
        const std::size_t t = i / (std::size_t) hop;
        const double f = (double) (i % (std::size_t) hop) / (double) hop;
        return t + 1 < frames ? g[t] + (g[t + 1] - g[t]) * f : g[frames - 1];
    };
    std::vector<float> out (take.size());
    for (std::size_t i = 0; i < take.size(); ++i)
    {
        const double g = at (gain, i);
        out[i] = (float) (take[i] * g + (lows.empty() ? 0.0 : lows[i] * (at (lowGain, i) - g)));
    }
    return out;
}
} // namespace hv
