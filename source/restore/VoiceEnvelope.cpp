#include "VoiceEnvelope.h"

#include "signal/Statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hv
{
double steadyNoiseFloor (const std::vector<double>& envelope)
{
    if (envelope.empty())
        return 0.0;

    std::vector<double> sorted (envelope);
    std::sort (sorted.begin(), sorted.end());
    const std::size_t quiet = std::max<std::size_t> (1, sorted.size() / 10);
    double floorPower = 0.0;
    for (std::size_t i = 0; i < quiet; ++i)
        floorPower += std::pow (10.0, sorted[i] / 10.0);
    floorPower /= (double) quiet;
    const double contrast = interpolatedPercentile (sorted, 0.95) - 10.0 * std::log10 (floorPower);
    return floorPower * std::clamp ((contrast - 6.0) / 6.0, 0.0, 1.0);
}

std::vector<double> withoutNoise (std::vector<double> levels, double noisePower, double deepestShare)
{
    for (double& level : levels)
    {
        const double power = std::pow (10.0, level / 10.0);
        level = 10.0 * std::log10 (std::max (power - noisePower, deepestShare * power));
    }
    return levels;
}

std::vector<double> voiceEnvelope (std::vector<double> envelope)
{
    // Taken out, the contour followed is the voice's, not the noise's; otherwise the quiet words
    // of a noisy take (where noise makes up most of the level) were raised, and with them the
    // noise the model had removed. A take with real pauses reads near-silence there and keeps
    // its contour. The cut is limited to 20 dB.
    const double floorPower = steadyNoiseFloor (envelope);
    return withoutNoise (std::move (envelope), floorPower, 0.01);
}
} // namespace hv
