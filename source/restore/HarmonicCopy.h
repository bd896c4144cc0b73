#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace hv
{
/** The voice's pitch in one 2048-point square-root Hann frame of a 48 kHz take (frame t centred on
    sample t * 512), in Hz, or 0 where the frame has none: read from the frame's autocorrelation
    (zero-padded, so no lag wraps round, and divided by the window's own autocorrelation) as the
    shortest lag from 0.7 ms to 16.7 ms (1400 down to 60 Hz) whose peak comes within 10 % of the
    highest there, when that highest is 0.6 or more. Preferring the shortest lag keeps a multiple
    of the period (an octave down) from being taken for it. */
double framePitch (const std::vector<float>& take, long long t, std::vector<std::complex<double>>& scratch);

/** Copies of a band-limited take's top octave, moved up by whole multiples of the voice's pitch to
    fill the band above its edge (bandwidth extension by spectral translation, with the harmonics
    above the edge taking their phase from those below).

    Moved by a whole multiple of the pitch, each moved harmonic lands on a harmonic of the voice
    rather than between two. The move is a modulation in time, by a frequency that follows the
    pitch from sample to sample: every frame that covers a sample reads the same modulation there,
    so the copies of overlapping frames add up as one signal, through a vibrato as through a
    steady note. The multiple is chosen at a note's start, nearest the fixed shift, and kept while
    the pitch moves; where the take has no pitch the last move is held.

    The frames are those of the band extension: 2048-point square-root Hann, hop 512, 48 kHz. */
class HarmonicCopy
{
public:
    using Complex = std::complex<double>;

    /** Reads the pitch of every frame of take. The copies come from the bins below sourceTop and
        are moved, where there is no pitch to follow, by fixedShift bins. */
    HarmonicCopy (const std::vector<float>& take, std::size_t sourceTop, std::size_t fixedShift);

    /** Frame t's copies into bins [firstBin, lastBin) of added, from spectrum (frame t of the take):
        copy q, moved q times the frame's shift, fills the bins from sourceTop plus q - 1 shifts up
        to sourceTop plus q shifts. */
    void fill (long long t, const std::vector<Complex>& spectrum, std::size_t firstBin, std::size_t lastBin,
               std::vector<Complex>& added);

private:
    /** The modulation's phase increment over sample s, in radians. */
    double step (long long s) const;

    std::size_t sourceTop;
    std::vector<double> shifts; // per frame, Hz
    std::vector<double> phases; // per frame, the modulation's phase at the frame's centre, in [0, 2 pi)
    std::vector<Complex> analytic, summed, modulation;
    std::vector<double> phaseAt; // the modulation's phase at each sample of the frame and one past it
};
} // namespace hv
