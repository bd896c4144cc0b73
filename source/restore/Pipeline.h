#pragma once

#include "Restorer.h"

#include <functional>
#include <utility>
#include <vector>

namespace hv
{
/** Which of our own stages run after the model pass; all of them unless a measurement of what
    each one adds or takes away switches some off. */
struct PipelineStages
{
    bool follow = true, pauseGate = true, toneAnchor = true, boothFill = true, movement = true, blockwiseMovement = true;
};

/** The whole offline restoration of one take: clip repair, 48 kHz, the model pass, then our own
    stages that pull the result back towards the unprocessed take (level following, pause gate with
    low-band return, tone anchor, booth fill, whole-take and block-wise spectral movement).

    progress is called before each model chunk (0.05 + 0.85 j / J), after the model pass (0.92)
    and at the end (1.0); a false return at either of the first two yields an empty result.
    Returns the restored take at 48 kHz, or empty when asked to stop. */
std::vector<float> restoreTake48 (Restorer& restorer, const std::vector<float>& take, double rate,
                                  const std::function<bool (float)>& progress,
                                  const std::vector<std::pair<double, double>>& toneTarget, const PipelineStages& stages = {});

/** Rebuilds flat-topped runs of up to 96 samples at the take's peak (digital clipping) with a
    cubic through the two samples on each side, keeping each run's sign and at least its clip
    level. Takes that never reach 0.95 are left alone. */
std::vector<float> repairClipping (const std::vector<float>& take);

/** Keeps the restored take z above 230 Hz and gives back the reference y below 130 Hz (the model
    tends to thin the chest of a voice), lowered by up to 18 dB where the voice pauses so that
    the reference's rumble and hum do not return with it. */
std::vector<float> pauseGate (const std::vector<float>& z, const std::vector<float>& y);

/** A second, finer movement pass in 30-s blocks that overlap by 1 s and are cross-faded. */
std::vector<float> blockwiseMovement (const std::vector<float>& m, const std::vector<float>& y);

/** Block starts and ends of the block-wise pass for a take of n samples. */
std::vector<std::pair<size_t, size_t>> movementBlocks (size_t n);
} // namespace hv
