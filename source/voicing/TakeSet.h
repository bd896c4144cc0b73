#pragma once

#include "MicModel.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace hv
{
/** The four playable renditions of a take at its own rate, all exactly the take's length.
    All empty means the build was abandoned. */
struct TakeSet
{
    std::vector<float> restored;
    std::vector<float> voiced;
    std::vector<float> finished;
    std::vector<float> voicedFinished;
};

/** Voices a restored 48 kHz take through the HV-87 response (and the microphone model and
    close-distance curve when given), finishes the plain and the voiced take, and brings all four
    back to rate, cut or zero-padded to length samples. progress sees the two finishing runs in
    its first and second 45 % and 1.0 at the end; false from it abandons the build. */
TakeSet buildTakeSet (const std::vector<float>& restored48, const std::vector<float>& impulse, double rate, std::size_t length,
                      const std::function<bool (float)>& progress, const mic::Model* model, double closeness);
} // namespace hv
