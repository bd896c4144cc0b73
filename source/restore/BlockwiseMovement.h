#pragma once

#include "signal/SegmentPlan.h"

#include <vector>

namespace hv
{
/** The block-wise pass's blocks: 30 s long, overlapping by 1 s (a new one every 29 s), the last
    ending at the end of the take; each overlap is cross-faded with ramps of 1/48000 per sample. */
constexpr SegmentPlan movementBlockPlan { 1440000, 1392000, 1440000, 48000, 48000 };

/** A second, finer movement pass in 30-s blocks that overlap by 1 s and are cross-faded. */
std::vector<float> blockwiseMovement (const std::vector<float>& m, const std::vector<float>& y);
} // namespace hv
