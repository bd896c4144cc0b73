#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace hv
{
/** Gives a restored take back a small, even amount of room sound when restoration has left its
    phrase endings drier than the reference's.

    Phrase ends are frames (2048 points, hop 512) where a loud stretch (within 12 dB of the 95th
    percentile of the take's 305 Hz - 6 kHz band energy) drops by more than 25 dB. The median fall
    from before such an ending to just after it is measured in both signals (in the reference's,
    a frame no louder than twice its noise counts as dry: its steady noise, or a noise read where
    no room's tail can be, before the take's phrases start or, where it holds its level, 250 to
    400 ms after they stop); when the take falls
    at least 2 dB further than the reference, the take convolved with boothResponse() is mixed in
    at the level (between -40 and -20 dB, found by boothLevelDb) that makes the take's fall match
    the reference's less 1.5 dB. The mix is measured sample by sample without being built.

    Returns a vector with the length of take: the take itself, or take[i] + a wet[i] in single
    precision. Takes shorter than 16384 samples, or with fewer than 43 frames, no phrase end or
    endings already wet enough, come back unchanged. */
std::vector<float> boothFill (const std::vector<float>& take, const std::vector<float>& reference);

/** The booth's impulse response at 48 kHz, 16968 taps of unit energy: 1.5 ms of silence, then
    Gaussian noise (Mersenne Twister seeded with 87, Marsaglia's polar method) falling 60 dB in
    0.22 s, with a 4-ms onset, five early reflections between 4.6 and 12.4 ms and one-pole
    colouring to 180 Hz - 5 kHz. The same taps on every call and every machine. */
std::vector<float> boothResponse();

/** Frames of band energies (dB) where a phrase stops: frame t (14 <= t <= F - 29) when the mean
    of the 9 frames before it lies above the 95th-percentile energy less 12 dB, the mean of frames
    t + 9 ... t + 22 lies more than 25 dB below that, and the energy falls by 6 dB from the 9-frame
    mean between frames t - 1 and t. None with fewer than 43 frames. */
std::vector<std::int64_t> phraseEnds (const std::vector<double>& energies);

/** The booth level in dB by bisection between -40 and -20 dB: fallAt (g) is the tail fall of the
    take mixed with its booth sound at g dB, and the level rises while that falls further than
    target. Seven measurements (the first at -30 dB); the result is the midpoint of the last
    0.15625-dB bracket, so it lies strictly between -40 and -20 dB. */
double boothLevelDb (const std::function<double (double)>& fallAt, double target);
} // namespace hv
