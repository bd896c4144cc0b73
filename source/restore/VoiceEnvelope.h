#pragma once

#include <vector>

namespace hv
{
/** The power of the steady noise under a level envelope (dB): the mean power of its quietest
    tenth, counted fully when the envelope's 95th percentile stands 12 dB or more above that
    tenth, not at all below 6 dB (a steady sound, or a level that only dips a few dB, has no
    pauses to read a floor from), and linearly between. */
double steadyNoiseFloor (const std::vector<double>& envelope);

/** Levels (dB) with noisePower taken out of each, each cut to no less than deepestShare of its
    own power. */
std::vector<double> withoutNoise (std::vector<double> levels, double noisePower, double deepestShare);

/** A level envelope (dB) with its steady noise (steadyNoiseFloor) subtracted from every value,
    by at most 20 dB. Follow reads a noisy reference through it. */
std::vector<double> voiceEnvelope (std::vector<double> envelope);
} // namespace hv
