#pragma once

#include "TakeSet.h"
#include "restore/Pipeline.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace hv
{
/** The four renditions of a restored 48 kHz take for a voicing: the 48 kHz HV-87 response, with
    the microphone model and the close-distance amount that the distance calls for, brought back
    to rate and to length samples. progress and the empty result when abandoned are
    buildTakeSet's. */
TakeSet voiceTake (const std::vector<float>& restored48, double rate, std::size_t length, const Voicing& voicing,
                   const std::function<bool (float)>& progress);

/** The whole offline road of one take at rate: restoration to 48 kHz (progress 0 ... 0.7), then
    its four renditions at rate, as long as the input (0.7 ... 1). voicing is asked only once the
    restoration is through, so a microphone or distance chosen while it ran still counts. The
    input is let go before the renditions are built. All empty when progress asked to stop. */
TakeSet renderTake (Restorer& restorer, std::vector<float> input, double rate, const std::function<Voicing()>& voicing,
                    const std::function<bool (float)>& progress, const PipelineStages& stages = {});
} // namespace hv
