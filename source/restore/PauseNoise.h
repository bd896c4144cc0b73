#pragma once

#include <vector>

namespace hv
{
/** Lowers what noise the model left in the pauses of the voice, a take at 48 kHz against the
    unprocessed take (the reference, same rate).

    A band gain leaves a burst of noise it does not recognise whole: a street's passing car or
    slammed door in a pause comes out as loud as it went in, and a listener hears the pause by its
    loudest moments. The voice is told by its pitch, not its level: every 10 ms, the normalised
    autocorrelation of the take's 70 Hz - 1 kHz band, or of its 70 Hz - 2 kHz band for a soprano's
    high notes, over a 43-ms Hann window (Rabiner, "On the use of autocorrelation analysis for pitch
    detection", 1977) peaks over 0.6 at a lag of 1.25 to 16 ms for a voiced sound; a burst of noise
    does that for a frame now and then, a voice for 50 ms and more on end. Everything from 150 ms
    before a voiced stretch (the consonants and breath that lead into it) to 250 ms after it (a
    final "s", a release) is the voice's, and so is a gap under 300 ms between two such stretches (a
    word's unvoiced middle, or voiced sounds a room or babble has smeared), and so is a breath that
    leads into a voiced stretch: 50 ms of bright air (its 1 - 5 kHz 10 dB over its 50 - 300 Hz,
    where a street's rumble and thuds are strong, and 6 dB over the pauses' own) within 700 ms of
    the onset keeps all the time from it to the onset. The rest is pause, lowered by up to 15 dB,
    with ramps of 100 ms. Under 400 Hz, where a consonant has next to nothing and a street's thuds
    have most of their power, the pause runs on to 50 ms before a voiced onset, and a burst of
    rumble that stands more than 6 dB over the pauses' own is brought down towards them by up to as
    much again.

    The depth follows the noise: none where the reference's pauses lie 50 dB and more under its
    loudest (a clean take, whose breaths and room are the singer's), all of it from 40 dB; and the
    pauses end at most 30 dB under the reference's, so a steady hiss the model already took down
    is not gated into dead silence; and it is scaled by strength (0 ... 1): in a room a voice's
    pitch smears, it reads as voiced in fewer frames, and the pipeline lowers the pauses of a take
    only as far as that take reads as dry. Noise with a pitch of its own (other voices) reads as
    voice and is left.

    Returns take unchanged when it has no voiced stretch, no pause, no noise in its pauses, no
    strength, or is shorter than one frame; otherwise a vector of take's length. */
std::vector<float> lowerPauseNoise (const std::vector<float>& take, const std::vector<float>& reference, double strength = 1.0);
} // namespace hv
