#include "VoiceEnvelope.h"

#include "signal/Statistics.h"

#include <algorithm>
#include <cmath>

namespace hv
{
std::vector<double> voiceEnvelope (std::vector<double> envelope)
{
    if (envelope.empty())
        return envelope;

    // The steady noise under the voice: the mean power of the quietest tenth of the envelope.
    // Taken out, the contour followed is the voice's, not the noise's; otherwise the quiet words
    // of a noisy take (where noise makes up most of the level) were raised, and with them the
    // noise the model had removed. Only a take whose quiet stretches lie well below its loud ones
    // has pauses to read a floor from (fully from 12 dB down; a steady sound or a level that
    // only dips a few dB keeps its contour), and a take with real pauses reads near-silence
    // there and keeps its contour too. The cut is limited to 20 dB.
    std::vector<double> sorted (envelope);
    std::sort (sorted.begin(), sorted.end());
    const std::size_t quiet = std::max<std::size_t> (1, sorted.size() / 10);
    double floorPower = 0.0;
    for (std::size_t i = 0; i < quiet; ++i)
        floorPower += std::pow (10.0, sorted[i] / 10.0);
    floorPower /= (double) quiet;
    const double contrast = interpolatedPercentile (sorted, 0.95) - 10.0 * std::log10 (floorPower);
    floorPower *= std::clamp ((contrast - 6.0) / 6.0, 0.0, 1.0);

    for (double& level : envelope)
    {
        const double power = std::pow (10.0, level / 10.0);
        level = 10.0 * std::log10 (std::max (power - floorPower, 0.01 * power));
    }
    return envelope;
}
} // namespace hv
