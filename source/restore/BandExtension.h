#pragma once

#include <vector>

namespace hv
{
/** The edge of a hard band limit in a take at 48 kHz, in Hz, or 0 when it has none.

    A phone line, a codec or a take recorded at 8 to 22 kHz leaves the voice's long-term spectrum
    falling off a cliff. Over the active frames (2048-point square-root Hann frames, hop 512; within
    35 dB of the 95th-percentile 152 Hz - 3 kHz level), the lowest candidate from 3 to 10.5 kHz is
    sought whose mean power per bin over the third of an octave from half an octave to a sixth of an
    octave below it stands 60 dB or more above the mean over the octave from twice to four times it
    (at most 21 kHz, and never less than the third of an octave below that), with that span below no
    more than 50 dB under the voice band (a lone low tone has no edge). The edge is the first bin
    from a sixth of an octave below the candidate whose level over a twelfth of an octave lies 12 dB
    under the loudest in the third of an octave before it (the candidate itself when there is none). */
double bandEdge (const std::vector<float>& x);

/** Gives a band-limited take its missing band back: the band above reference's edge (bandEdge) is
    filled, up to two octaves above it and at most 24 kHz, with a copy of the take's spectrum from
    the octave below the edge, translated up by a whole number of octave-widths. The translation
    is a multiple of four bins, so each copy keeps its phase from frame to frame (bandwidth
    extension by spectral translation: the harmonics above the edge borrow their phase from those
    below). Each frame's copy is shaped, third of an octave by third of an octave, to an envelope
    predicted from the shape of the band below the edge (the table in BandExtensionTable.h, fitted
    on full-band speech and singing) and added only as far as the take's own level there falls
    short of it, so the skirt a gentle filter left is kept. No band ends louder than its envelope
    or than the take already was there.

    Where the line also cut the low end (the voice's harmonics under 300 Hz read, by its pitch,
    15 dB and more under its harmonics at 400-800 Hz, where a whole voice's stand level with them
    or over them), the take's band under 450 Hz is turned back up by one fixed filter, to 6 dB
    over those harmonics and by at most 24 dB: an inverse of the line's low edge read from the
    voice itself.

    Returns take unchanged when reference has no edge or either is shorter than 16384 samples;
    otherwise a vector of take's length. */
std::vector<float> extendBand (const std::vector<float>& take, const std::vector<float>& reference);
} // namespace hv
