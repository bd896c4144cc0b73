#pragma once

#include "MicModel.h"

#include <cstddef>
#include <functional>
#include <memory>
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

/** The microphone model a take is voiced with, for a microphone index (0 HV-87, 1 U67, 2 C800G)
    and a singing distance in cm; none when the HV-87 response alone voices it (the HV-87 at
    15 cm or closer, where the close-distance curve takes over). */
std::unique_ptr<mic::Model> voicingModel (int micIndex, double distanceCm);

/** How much of the close-distance curve a singing distance in cm calls for: 0 from 15 cm,
    1 at 2 cm, logarithmic between. */
double closenessFor (double distanceCm);
} // namespace hv
