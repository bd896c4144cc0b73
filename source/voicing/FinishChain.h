#pragma once

#include "signal/SegmentPlan.h"

#include <functional>
#include <vector>

namespace hv
{
/** Offline mastering of one mono 48 kHz take, at a fixed working level of -18 LUFS: resonance
    suppression, de-essing, gentle 3:1 compression, tonal balance towards a smooth shape, an
    optional low-weighted saturating exciter, noise reduction with a gap expander, low-end
    restoration towards the input's own balance, and finally the input's loudness again.
    Every stage is zero-delay, so the result stays sample-aligned with the take.

    Takes over 24 s run in 20-s segments overlapping by 2 s. progress receives i / count before
    each segment, 0.97 after the last and 1.0 at the end; false at any but the last abandons the
    run (empty result). Takes of up to 8191 samples come back unchanged. */
std::vector<float> finishTake (const std::vector<float>& take, const std::function<bool (float)>& progress, bool exciter);

/** The finish chain's segments: one up to 24 s, else 20 s every 18 s, the last ending at the end
    of the take, cross-faded over their 2-s overlaps. */
constexpr SegmentPlan finishSegmentPlan { 960000, 864000, 1152000, 96000, 95999 };
} // namespace hv
