#include "BoothFill.h"
#include "VoiceEnvelope.h"

#include "signal/Cancel.h"
#include "signal/Convolve.h"
#include "signal/Frames.h"
#include "signal/Statistics.h"
#include "signal/Windows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <utility>

namespace hv
{
namespace
{
constexpr long long frameSize = 2048;
constexpr long long hop = 512;
constexpr int firstBandBin = 13; // 305 Hz at 23.4375 Hz per bin
constexpr int lastBandBin = 256; // 6 kHz
constexpr std::size_t shortestTake = 16384;
constexpr long long fewestFrames = 43;

/** Band energies of frames of a signal read sample by sample, so the take, the reference and the
    take mixed with its booth sound are all measured the same way. */
class BandMeter
{
public:
    explicit BandMeter (long long length)
        : n (length),
          window (sqrtHann (frameSize)),
          framing (window, hop),
          buffer ((std::size_t) frameSize)
    {
    }
    BandMeter (const BandMeter&) = delete; // the framing reads this meter's own window
    BandMeter& operator= (const BandMeter&) = delete;

    long long frames() const { return n / hop + 1; }

    template <typename SampleAt>
    double energy (long long t, SampleAt&& sampleAt)
    {
        framing.analyse (
            t, [&] (long long s) { return s >= 0 && s < n ? (double) sampleAt (s) : 0.0; }, buffer);

        double sum = 0.0;
        for (int k = firstBandBin; k <= lastBandBin; ++k)
            sum += std::norm (buffer[(std::size_t) k]);
        return 10.0 * std::log10 (sum + 1e-20);
    }

private:
    long long n;
    std::vector<double> window;
    Frames framing;
    std::vector<std::complex<double>> buffer;
};

double meanOf (const std::vector<double>& e, long long from, long long to)
{
    double sum = 0.0;
    for (long long j = from; j <= to; ++j)
        sum += e[(std::size_t) j];
    return sum / (double) (to - from + 1);
}

/** The mean power of frames from ... to, from their energies in dB. */
double meanPower (const std::vector<double>& e, long long from, long long to)
{
    double sum = 0.0;
    for (long long j = from; j <= to; ++j)
        sum += std::pow (10.0, e[(std::size_t) j] / 10.0);
    return sum / (double) (to - from + 1);
}

/** The median fall from before each phrase end (9 frames) to just after it (frames t + 7 ...
    t + 22); NaN when no end leaves room for the frames after it. energies needs to hold only the
    frames around the ends. */
double tailFall (const std::vector<double>& energies, const std::vector<std::int64_t>& ends, long long frames)
{
    std::vector<double> falls;
    for (const std::int64_t t : ends)
        if (t + 23 < frames)
            falls.push_back (meanOf (energies, t + 7, t + 22) - meanOf (energies, t - 9, t - 1));
    return median (falls);
}

/** Frames where a phrase starts: the phrase ends of energies read backwards (a quiet stretch, then
    a loud one), as forward indices. */
std::vector<std::int64_t> phraseStarts (const std::vector<double>& energies)
{
    auto starts = phraseEnds (std::vector<double> (energies.rbegin(), energies.rend()));
    for (std::int64_t& s : starts)
        s = (std::int64_t) energies.size() - 1 - s;
    return starts;
}

/** The reference's noise where no room's tail can be: before a phrase starts. The lowest, over the
    starts, of the mean power of frames s - 22 ... s - 7 (the mirror of what tailFall reads after an
    end; the lowest, as a start may follow the tail of the phrase before it); 0 without a start. */
double noiseBeforeStarts (const std::vector<double>& energies, const std::vector<std::int64_t>& starts)
{
    double lowest = -1.0;
    for (const std::int64_t s : starts)
    {
        const double power = meanPower (energies, s - 22, s - 7);
        lowest = lowest < 0.0 ? power : std::min (lowest, power);
    }
    return std::max (lowest, 0.0);
}

/** The reference's noise where a room's tail has fallen away: 250 to 400 ms after a phrase stops
    (frames t + 23 ... t + 38), where the take stays quiet, when the reference stands there within
    4 dB of where it stood just after the end (frames t + 7 ... t + 22, 170 ms earlier). A room's
    tail falls 60 dB in its T60, so over 170 ms by more than 4 dB in any room up to a T60 of 2.5 s;
    what holds its level is noise. The lowest over the ends that leave room for it; 0 without one. */
double noiseAfterEnds (const std::vector<double>& energies, const std::vector<double>& takeEnergies,
                       const std::vector<std::int64_t>& ends)
{
    constexpr std::int64_t from = 23, to = 38;
    double lowest = -1.0;
    for (const std::int64_t t : ends)
    {
        // Clear of the next phrase: the take stays quiet over the window and the two frames after
        // it, which the next phrase's first sound would reach into.
        if (t + to + 2 >= (std::int64_t) energies.size())
            continue;
        const double pre = meanOf (takeEnergies, t - 9, t - 1);
        const auto loudest = *std::max_element (takeEnergies.begin() + t + from, takeEnergies.begin() + t + to + 3);
        if (! (loudest < pre - 25.0))
            continue;
        if (meanOf (energies, t + from, t + to) < meanOf (energies, t + 7, t + 22) - 4.0)
            continue;
        const double power = meanPower (energies, t + from, t + to);
        lowest = lowest < 0.0 ? power : std::min (lowest, power);
    }
    return std::max (lowest, 0.0);
}

/** The reference's energies as a room's tail shows in them. After a phrase a noisy reference
    falls only as far as its noise, and matching that gave the cleaned take a tail as loud as the
    noise the model removed, sounding as room. So its noise is taken out: its steady noise, or,
    where louder, a noise read where no room's tail can be, before its phrases start or where a
    tail would have fallen away after they stop (babble or a street, whose quietest frames lie far
    under their mean). A single frame's energy scatters about a dB around the noise's mean power,
    more than the quietest tenth lies under it, so a frame counts as holding something above the
    noise only beyond twice the noise's power, and a frame of noise alone reads 40 dB under itself:
    as dry as the booth's quietest level can tell. A room's tail standing above the noise still
    reads as a tail. */
std::vector<double> roomEnergies (std::vector<double> energies, double noiseClearOfTails)
{
    const double floorPower = 2.0 * std::max (steadyNoiseFloor (energies), noiseClearOfTails);
    return withoutNoise (std::move (energies), floorPower, 1e-4);
}

/** Energies of the frames that tailFall reads, leaving the rest of energies as it is. */
template <typename SampleAt>
void measureAroundEnds (BandMeter& meter, const std::vector<std::int64_t>& frameList, std::vector<double>& energies,
                        SampleAt&& sampleAt)
{
    for (const std::int64_t t : frameList)
        energies[(std::size_t) t] = meter.energy (t, sampleAt);
}
} // namespace

std::vector<std::int64_t> phraseEnds (const std::vector<double>& energies)
{
    const auto frames = (long long) energies.size();
    std::vector<std::int64_t> ends;
    if (frames < fewestFrames)
        return ends;

    const double loud = lowerPercentile (energies, 0.95) - 12.0;
    const long long last = std::max (14LL, frames - 29);

    for (long long t = 14; t <= last; ++t)
    {
        const double pre = meanOf (energies, t - 9, t - 1);
        const double post = meanOf (energies, t + 9, t + 22);
        const auto e = [&energies] (long long j) { return energies[(std::size_t) j]; };

        if (pre > loud && post < pre - 25.0 && e (t) < pre - 6.0 && e (t - 1) >= pre - 6.0)
            ends.push_back (t);
    }
    return ends;
}

double boothLevelDb (const std::function<double (double)>& fallAt, double target)
{
    double lo = -40.0, hi = -30.0;
    if (fallAt (-30.0) < target)
    {
        lo = -30.0;
        hi = -20.0;
    }

    double g = 0.5 * (lo + hi);
    for (int step = 0; step < 6; ++step)
    {
        if (fallAt (g) < target)
            lo = g;
        else
            hi = g;
        g = 0.5 * (lo + hi);
    }
    return g;
}

std::vector<float> boothResponse()
{
    constexpr int length = 16896;
    constexpr int silence = 72;

    // The uniform variate is spelled out rather than taken from a library distribution, whose
    // algorithm the standard leaves open, so the taps are the same with every standard library.
    std::mt19937 generator (87);
    const auto uniform = [&generator]
    {
        const double low = (double) generator();
        const double high = (double) generator();
        return (low + high * 4294967296.0) * 0x1p-64;
    };

    std::vector<double> h ((std::size_t) length);
    for (int i = 0; i < length; i += 2)
    {
        double u = 0.0, v = 0.0, s = 0.0;
        do
        {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s > 1.0 || s == 0.0);

        const double f = std::sqrt (-2.0 * std::log (s) / s);
        h[(std::size_t) i] = u * f;
        h[(std::size_t) i + 1] = v * f;
    }

    for (int i = 0; i < length; ++i)
        h[(std::size_t) i] *= std::pow (10.0, -3.0 * ((double) i / 48000.0) / 0.22);

    for (int i = 0; i < 192; ++i)
        h[(std::size_t) i] = h[(std::size_t) i] * (double) i / 192.0;

    h[220] += 3.3;
    h[297] -= 2.52;
    h[374] += 2.1;
    h[465] -= 1.68;
    h[595] += 1.32;

    // One-pole low-pass at 5 kHz, then one-pole high-pass at 180 Hz: a small booth's absorption
    // at the top and its missing low modes.
    double lowPrevious = 0.0, highPrevious = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double low = 0.4802973560351844 * h[(std::size_t) i] + 0.5197026439648156 * lowPrevious;
        const double high = 0.9883567351873837 * (low - lowPrevious) + 0.9767134703747672 * highPrevious;
        lowPrevious = low;
        highPrevious = high;
        h[(std::size_t) i] = high;
    }

    double energy = 0.0;
    for (const double x : h)
        energy += x * x;
    const double norm = std::sqrt (energy);

    std::vector<float> ir ((std::size_t) (silence + length), 0.0f);
    for (int i = 0; i < length; ++i)
        ir[(std::size_t) (silence + i)] = (float) (h[(std::size_t) i] / norm);
    return ir;
}

std::vector<float> boothFill (const std::vector<float>& take, const std::vector<float>& reference)
{
    const std::size_t n = std::min (take.size(), reference.size());
    if (n < shortestTake)
        return take;

    BandMeter meter ((long long) n);
    const long long frames = meter.frames();
    if (frames < fewestFrames)
        return take;

    const auto takeAt = [&take] (long long i) { return take[(std::size_t) i]; };
    const auto referenceAt = [&reference] (long long i) { return reference[(std::size_t) i]; };

    std::vector<double> takeEnergies ((std::size_t) frames);
    for (long long t = 0; t < frames; ++t)
        takeEnergies[(std::size_t) t] = meter.energy (t, takeAt);

    throwIfStopped();
    const std::vector<std::int64_t> ends = phraseEnds (takeEnergies);
    if (ends.empty())
        return take;

    // Only the frames around the ends are ever compared.
    std::vector<std::int64_t> around;
    {
        std::vector<char> wanted ((std::size_t) frames, 0);
        for (const std::int64_t t : ends)
            if (t + 23 < frames)
                for (std::int64_t j = t - 9; j <= t + 22; ++j)
                    if (j < t || j >= t + 7)
                        wanted[(std::size_t) j] = 1;
        for (long long j = 0; j < frames; ++j)
            if (wanted[(std::size_t) j] != 0)
                around.push_back (j);
    }

    std::vector<double> referenceEnergies ((std::size_t) frames);
    for (long long t = 0; t < frames; ++t)
        referenceEnergies[(std::size_t) t] = meter.energy (t, referenceAt);
    const double noise = std::max (noiseBeforeStarts (referenceEnergies, phraseStarts (takeEnergies)),
                                   noiseAfterEnds (referenceEnergies, takeEnergies, ends));
    const double target = tailFall (roomEnergies (std::move (referenceEnergies), noise), ends, frames) - 1.5;
    std::vector<double> energies ((std::size_t) frames, 0.0);
    const double takeFall = tailFall (takeEnergies, ends, frames);

    if (! std::isfinite (target) || ! std::isfinite (takeFall) || takeFall >= target - 0.5)
        return take;

    const std::vector<float> wet = convolve (take, boothResponse());

    const auto fallAt = [&] (double g)
    {
        const auto amount = (float) std::pow (10.0, g / 20.0);
        measureAroundEnds (meter, around, energies,
                           [&] (long long i) { return take[(std::size_t) i] + amount * wet[(std::size_t) i]; });
        return tailFall (energies, ends, frames);
    };

    const auto amount = (float) std::pow (10.0, boothLevelDb (fallAt, target) / 20.0);

    std::vector<float> out (take.size());
    for (std::size_t i = 0; i < take.size(); ++i)
        out[i] = take[i] + amount * wet[i];
    return out;
}
} // namespace hv
