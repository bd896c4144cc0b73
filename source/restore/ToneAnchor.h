#pragma once

#include <utility>
#include <vector>

namespace hv
{
/** Keeps the take's long-term tonal balance near the reference's.

    The long-term spectra of both signals over the reference's active frames (4096-point
    square-root Hann frames, hop 1024; a frame is active within 30 dB of the 95th-percentile
    152 Hz - 5 kHz band energy) are compared, the reference's counting only its part coherent
    with the take (not below the lesser of the two signals' own powers), at most the take's
    power undone by the gain the take gives the cells it keeps most of (KeptShare; so noise the
    restoration removed, or only turned down, is not read as tone), and at most its own power
    less its steady background, unless that lies under the take's (the mean of its quietest 15 %
    of frames, over a third of an octave, when those lie 2 dB or more under its median frame; so
    a hiss turned down evenly where the voice has nothing is not read as a voice the restoration
    dulled), optionally after shifting the reference's by toneTarget. The difference is smoothed
    over +-1/6 octave, offset by the change it would make to the take's power over 300 Hz
    - 3 kHz (so the voice keeps its level), limited to +-6 dB and faded out below 60 Hz and
    above 16 kHz (toneAnchorGains), then applied to the take as one fixed equaliser by weighted
    overlap-add.

    toneTarget is a list of (frequency in Hz, offset in dB) in ascending frequency; empty means
    none. Returns a vector with the length of take: the equalised first min (reference.size(),
    take.size()) samples, then zeros. Below 16384 samples the take comes back unchanged. Throws
    std::invalid_argument for a target frequency that is not positive and finite. */
std::vector<float> toneAnchor (const std::vector<float>& reference, const std::vector<float>& take,
                               const std::vector<std::pair<double, double>>& toneTarget);

/** The equaliser's gain (linear, not dB) at bins k = 0 ... 2048 (k 11.71875 Hz) for the first
    min (reference.size(), take.size()) samples of both signals. */
std::vector<double> toneAnchorGains (const std::vector<float>& reference, const std::vector<float>& take,
                                     const std::vector<std::pair<double, double>>& toneTarget);

/** The target's offset in dB at frequency hz: linear in log frequency between its points, held
    at the first point's offset below it and the last point's above it; 0 for an empty target. */
double toneTargetOffset (const std::vector<std::pair<double, double>>& toneTarget, double hz);
} // namespace hv
