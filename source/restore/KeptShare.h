#pragma once

#include <algorithm>

namespace hv
{
/** How much of a time-frequency cell the restoration kept: the take's power over the
    reference's, at most 1 (a cell the reference does not hold counts as kept whole).

    A noise turned down rather than out stays coherent with the reference, since what is left of
    it moves with the take's gains; the stages that read the reference's voice through the take
    (follow, the tone anchor) tell it from the voice by this share. Averaged over the cells the
    take holds, each weighted by the take's power there times its share squared, it is the gain
    the take gives the cells it keeps most of (its voice); the take's power divided by that gain
    is the reference's voice as a filter would have passed it. Weighting by the share itself, and
    not by power alone, keeps a loud noise the take only turned down from counting as much as the
    voice it kept under it. The cap keeps the few cells where a noise happened to cancel the
    voice in the reference from standing for the whole take; a take louder than its reference is
    read by the coherent reading beside this one. */
struct KeptShare
{
    static constexpr double most = 1.0;

    static double of (double referencePower, double takePower)
    {
        return referencePower > 0.0 ? std::min (takePower / referencePower, most) : most;
    }

    /** Adds one cell to the weighted sums. */
    void add (double referencePower, double takePower)
    {
        const double share = of (referencePower, takePower);
        held += takePower * share * share;
        kept += takePower * share * share * share;
    }

    /** The weighted mean share; 0 when nothing was held. */
    double mean() const { return held > 0.0 ? kept / held : 0.0; }

    double held = 0.0, kept = 0.0;
};
} // namespace hv
