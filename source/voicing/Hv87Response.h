#pragma once

#include <vector>

namespace hv::mic
{
/** The HV-87 table rates: the live convolution picks the one nearest above the host rate's band. */
int hv87TableRateFor (double sampleRate) noexcept;

/** Taps of the HV-87 impulse response measured at tableRate (44100, 48000, 88200 or 96000 Hz),
    decoded from the compiled-in little-endian float32 table. Throws std::invalid_argument for
    any other rate. */
std::vector<float> hv87Taps (int tableRate);
} // namespace hv::mic
