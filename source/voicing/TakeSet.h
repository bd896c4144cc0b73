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

/** What a take's renditions are voiced for: the microphone (0 HV-87, 1 U67, 2 C800G) and the
    singing distance in cm. */
struct Voicing
{
    int micIndex = 0;
    double distanceCm = 15.0;
};

/** Voices a restored 48 kHz take through the HV-87 response (and the microphone model and
    close-distance curve when given), finishes the plain and the voiced take, and brings all four
    back to rate, cut or zero-padded to length samples. progress sees the two finishing runs in
    its first and second 45 % and 1.0 at the end; false from it abandons the build. */
TakeSet buildTakeSet (const std::vector<float>& restored48, const std::vector<float>& impulse, double rate, std::size_t length,
                      const std::function<bool (float)>& progress, const mic::Model* model, double closeness);

/** The take as heard: the raw and finished renditions of the chosen voicing (mic on: voiced),
    crossfaded by finish (0 raw ... 1 finished). A take whose finished renditions are still being
    rebuilt is heard as its restored rendition alone. */
std::vector<float> asHeard (const std::vector<float>& restored, const std::vector<float>& voiced,
                            const std::vector<float>& finished, const std::vector<float>& voicedFinished, bool mic,
                            double finish);

inline std::vector<float> asHeard (const TakeSet& set, bool mic, double finish)
{
    return asHeard (set.restored, set.voiced, set.finished, set.voicedFinished, mic, finish);
}

/** The microphone model a take is voiced with, for a microphone index (0 HV-87, 1 U67, 2 C800G)
    and a singing distance in cm; none when the HV-87 response alone voices it (the HV-87 at
    15 cm or closer, where the close-distance curve takes over). */
std::unique_ptr<mic::Model> voicingModel (int micIndex, double distanceCm);

/** How much of the close-distance curve a singing distance in cm calls for: 0 from 15 cm,
    1 at 2 cm, logarithmic between. */
double closenessFor (double distanceCm);
} // namespace hv
