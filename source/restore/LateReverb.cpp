#include "LateReverb.h"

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

constexpr double rate = 48000.0;
constexpr long long frameSize = 1024;
constexpr long long hop = 256;
constexpr std::size_t bins = 513;
constexpr double binHz = rate / (double) frameSize;

// Reading how fast the level falls
constexpr int fallBands = 5; // octaves from 300 Hz to 9.6 kHz: a vibrato's harmonics stay within theirs
constexpr double lowestBandHz = 300.0;
constexpr long long fallFrames = 9; // 48 ms
constexpr double loudRange = 30.0, overFloor = 15.0;
constexpr double fallPercentile = 0.98;
constexpr std::size_t fewestCells = 50;

// Counting stops: one note's release cannot tell a singer's soft ending from a room's tail; many
// stops, each falling no faster than the others, can.
constexpr std::size_t stopBands = 4; // 300 Hz - 4.8 kHz
constexpr double stopRange = 25.0, stopFall = 10.0;
constexpr std::size_t stopWithinFrames = 28, stopSpacingFrames = 18; // 150 ms, 100 ms
constexpr int fewestStops = 3, surestStops = 6;

// The cut
constexpr long long tailFrames = 9;                                      // the tail is what arrives 48 ms after its sound
const double smoothing = 1.0 - std::exp (-(double) hop / (0.02 * rate)); // per frame: a 20 ms time constant
constexpr double deepestCut = 0.031622776601683794;                      // -15 dB in power
constexpr double dryUpTo = 0.13, roomFrom = 0.17;                        // RoomReading::fallTime, s
constexpr double longestRoom = 0.45, noRoomFrom = 0.7;                   // past this, a slow fade with no stop in it

const std::vector<double>& window()
{
    static const std::vector<double> w = sqrtHann (frameSize);
    return w;
}

double dB (double power) { return 10.0 * std::log10 (power + 1e-12); }

/** Each frame's level in each octave band, in dB, band by band. */
std::vector<std::vector<double>> bandLevels (const std::vector<float>& x)
{
    std::array<std::size_t, fallBands + 1> edges {};
    for (int b = 0; b <= fallBands; ++b)
        edges[(std::size_t) b] = (std::size_t) std::ceil (lowestBandHz * std::exp2 (b) / binHz);

    const Frames framer (window(), hop);
    const long long frames = framer.count (x.size());
    std::vector<std::vector<double>> levels (fallBands, std::vector<double> ((std::size_t) frames));
    std::vector<Complex> spectrum ((std::size_t) frameSize);
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyse (x, (long long) x.size(), t, spectrum);
        for (std::size_t b = 0; b < fallBands; ++b)
        {
            double sum = 0.0;
            for (std::size_t k = edges[b]; k < edges[b + 1]; ++k)
                sum += std::norm (spectrum[k]);
            levels[b][(std::size_t) t] = dB (sum);
        }
    }
    return levels;
}

} // namespace

double RoomReading::weight() const
{
    const double stopsWeight = std::clamp ((double) (stops - fewestStops) / (double) (surestStops - fewestStops), 0.0, 1.0);
    if (fallTime <= dryUpTo || fallTime >= noRoomFrom)
        return 0.0;
    if (fallTime < roomFrom)
        return stopsWeight * (fallTime - dryUpTo) / (roomFrom - dryUpTo);
    if (fallTime > longestRoom)
        return stopsWeight * (noRoomFrom - fallTime) / (noRoomFrom - longestRoom);
    return stopsWeight;
}

RoomReading readRoom (const std::vector<float>& take)
{
    if ((long long) take.size() < frameSize)
        return {};

    const auto levels = bandLevels (take);
    std::vector<double> falls;
    for (const auto& band : levels)
    {
        const double top = *std::max_element (band.begin(), band.end());
        const double floor = interpolatedPercentile (band, 0.05);
        const double loud = std::max (top - loudRange, floor + overFloor);
        for (std::size_t t = (std::size_t) fallFrames; t < band.size(); ++t)
        {
            const double before = band[t - (std::size_t) fallFrames];
            if (before > loud)
                falls.push_back (std::min (before - band[t], before - floor));
        }
    }

    // The stops, on the voice's level from 300 Hz to 4.8 kHz: each a peak within 25 dB of the
    // loudest that falls 10 dB within 150 ms, at least 100 ms after the last.
    const std::size_t frames = levels[0].size();
    std::vector<double> voice (frames);
    for (std::size_t t = 0; t < frames; ++t)
    {
        double power = 0.0;
        for (std::size_t b = 0; b < stopBands; ++b)
            power += std::pow (10.0, levels[b][t] / 10.0);
        voice[t] = dB (power);
    }
    const double loudest = *std::max_element (voice.begin(), voice.end());
    RoomReading reading;
    std::size_t last = 0;
    for (std::size_t t = 1; t + 1 < frames; ++t)
    {
        if (voice[t] < loudest - stopRange || voice[t] < voice[t - 1] || voice[t] < voice[t + 1])
            continue;
        if (reading.stops > 0 && t - last <= stopSpacingFrames)
            continue;
        const auto end = std::min (frames, t + 1 + stopWithinFrames);
        if (voice[t] - *std::min_element (voice.begin() + (long) t + 1, voice.begin() + (long) end) >= stopFall)
        {
            ++reading.stops;
            last = t;
        }
    }

    if (falls.size() >= fewestCells)
        reading.fallTime =
            60.0 * (double) (fallFrames * hop) / rate / std::max (interpolatedPercentile (falls, fallPercentile), 1e-3);
    return reading;
}

std::vector<float> cutLateReverb (const std::vector<float>& take, const RoomReading& room)
{
    const double weight = room.weight();
    if (weight <= 0.0 || (long long) take.size() < frameSize)
        return take;

    // The tail's share of the power one frame holds, tailFrames later.
    const double t60 = 2.0 * room.fallTime;
    const double delta = 3.0 * std::log (10.0) / t60;
    const double tailShare = weight * std::exp (-2.0 * delta * (double) (tailFrames * hop) / rate);

    const std::size_t n = take.size();
    const Frames framer (window(), hop);
    std::vector<float> out (n);
    OverlapAdd synthesis (window(), hop, out.data(), (long long) n);
    std::vector<Complex> x ((std::size_t) frameSize);
    // The smoothed power of the last tailFrames + 1 frames, a ring indexed by frame.
    std::vector<std::vector<double>> smoothed ((std::size_t) tailFrames + 1, std::vector<double> (bins, 0.0));

    const long long frames = framer.count (n);
    for (long long t = 0; t < frames; ++t)
    {
        if (t % 256 == 0)
            throwIfStopped();
        framer.analyse (take, (long long) n, t, x);

        auto& now = smoothed[(std::size_t) (t % (tailFrames + 1))];
        const auto& previous = smoothed[(std::size_t) ((t + tailFrames) % (tailFrames + 1))];
        for (std::size_t k = 0; k < bins; ++k)
        {
            const double p = std::norm (x[k]);
            now[k] = t == 0 ? p : previous[k] + smoothing * (p - previous[k]);
        }

        if (t >= tailFrames)
        {
            const auto& then = smoothed[(std::size_t) ((t - tailFrames) % (tailFrames + 1))];
            for (std::size_t k = 0; k < bins; ++k)
            {
                if (! (now[k] > 0.0))
                    continue;
                const double kept = std::max (1.0 - tailShare * then[k] / now[k], deepestCut);
                x[k] *= std::sqrt (kept);
            }
        }
        framer.synthesise (x, t, synthesis, true);
    }
    synthesis.finish();
    return out;
}
} // namespace hv
