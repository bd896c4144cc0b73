#pragma once

#include "BlockwiseMovement.h"
#include "ClipRepair.h"
#include "PauseGate.h"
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
    bool lateReverb = true, follow = true, pauseGate = true, toneAnchor = true, boothFill = true, movement = true,
         blockwiseMovement = true, pauseNoise = true, bandExtension = true;
};

/** The whole offline restoration of one take: clip repair, 48 kHz, the model pass, the cut of a
    room's late reverberation, then our own stages that pull the result back towards the
    unprocessed take (level following, pause gate with low-band return, tone anchor, booth fill,
    whole-take and block-wise spectral movement), then the noise the model left in the voice's
    pauses, and last the band a phone line or a low sample rate took away, which the unprocessed
    take never had and so no stage that pulls towards it may pull back down.

    progress is called before each model chunk (0.05 + 0.85 j / J), after the model pass (0.92)
    and at the end (1.0); a false return at either of the first two yields an empty result.
    Returns the restored take at 48 kHz, or empty when asked to stop. */
std::vector<float> restoreTake48 (Restorer& restorer, const std::vector<float>& take, double rate,
                                  const std::function<bool (float)>& progress,
                                  const std::vector<std::pair<double, double>>& toneTarget, const PipelineStages& stages = {});
} // namespace hv
