#pragma once

#include "MicModel.h"

#include <vector>

namespace hv::mic
{
/** The nonlinear heart of a microphone rendering, in place on a 48 kHz signal: raised to
    192 kHz by the Kaiser oversampler, through the amplifier's transfer table (when the model's
    `drive` is above 0) and the Jiles–Atherton transformer (when `transformer` is set), and back to
    48 kHz with the two filter delays read away, so the result lines up with the input sample for
    sample. Silence stays exact silence. The rendering skips the call altogether when neither stage
    is on; made anyway, it is the oversampler's round trip alone. Runs in blocks, so its memory does
    not grow with the take. Throws std::invalid_argument for an unknown amplifier kind. */
void nonlinearCore (std::vector<double>& x, const Model& model);
} // namespace hv::mic
