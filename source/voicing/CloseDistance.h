#pragma once

#include <utility>
#include <vector>

namespace hv
{
/** The close-distance curve: (Hz, dB) points of the bass lift and presence dip that singing a few
    centimetres from a pressure-gradient capsule adds (the proximity effect), at full closeness. */
const std::vector<std::pair<double, double>>& closeCurve();

/** 16384-tap linear-phase FIR at 48 kHz realising closeCurve scaled by closeness (0..1), faded
    out below 35-55 Hz so the lift does not boost rumble. */
std::vector<float> closeFir (double closeness);

/** Applies a closeFir to a take without delay (the FIR's 8192-sample latency is removed). */
std::vector<float> applyCloseFir (const std::vector<float>& take, const std::vector<float>& taps);
} // namespace hv
