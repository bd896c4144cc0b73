#pragma once

#include <vector>

namespace hv
{
/** A level envelope (dB) with the steady noise under it taken out: the power of its quietest
    tenth is subtracted from every value, by at most 20 dB, when the envelope's loud values stand
    6 to 12 dB or more above that tenth (fully from 12 dB). Follow and booth fill read a noisy
    reference through it. */
std::vector<double> voiceEnvelope (std::vector<double> envelope);
} // namespace hv
