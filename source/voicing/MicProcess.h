#pragma once

#include "MicModel.h"

#include <vector>

namespace hv::mic
{
/** Renders a mono 48 kHz take through a microphone model: at -18 LUFS (so the amplifier and
    transformer see the same level whatever the take's), the model's correction sections, the
    distance shelf, the oversampled amplifier and transformer, and the take's own level again.
    Same length out, no delay. */
std::vector<float> process (const std::vector<float>& x, const Model& model);

/** The distance shelf in place: first order, bilinear at twice the working rate without
    prewarping, gain 1 at high frequencies and referenceDistance / distance at DC. A pressure-
    gradient capsule's bass rises as the source comes closer (the proximity effect); this moves
    the model's reference distance to the singer's. */
void distanceShelf (std::vector<double>& x, const Model& model);
} // namespace hv::mic
