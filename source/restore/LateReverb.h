#pragma once

#include <vector>

namespace hv
{
/** What a take at 48 kHz tells of the room it was sung in. */
struct RoomReading
{
    /** How fast the take lets its level fall, as the time a fall at that rate takes for 60 dB, in
        seconds; 0 when the take has too little loud sound to tell.

        In each octave from 300 Hz to 9.6 kHz (1024-point square-root Hann frames, hop 256), every
        cell that stands within 30 dB of its band's loudest and 15 dB over its band's floor (its
        5th-percentile level) is followed 48 ms on; a fall into the floor counts only as far as
        the floor. The rate is the 98th percentile of those falls. A dry voice stops within a frame
        or two and reads under 0.13 s, noisy or not. In a room every stop leaves the tail behind,
        falling no faster than the room lets it, and the take reads 0.16 s and up: about half of
        the room's reverberation time, as the direct sound's step down at each stop comes first.
        Octaves, not narrower bands: a vibrato swings its harmonics across a narrow band's edge,
        and the band's level then falls and rises as fast as a stop's. */
    double fallTime = 0.0;

    /** How many times the voice stops: peaks of the 300 Hz - 4.8 kHz level within 25 dB of its
        loudest that fall 10 dB within 150 ms, 100 ms apart at least. One sung note's soft release
        falls as a room's tail does; only several stops, none of them falling fast, tell a room. */
    int stops = 0;

    /** How much of the late reverberation cut the take gets, 0 ... 1 (see cutLateReverb): none
        where it reads as dry, as a slow fade or from too few stops, all of it where it reads as
        a room. */
    double weight() const;
};

/** Reads fallTime and stops from a take at 48 kHz. */
RoomReading readRoom (const std::vector<float>& take);

/** Takes a room's late reverberation out of a take at 48 kHz by spectral subtraction of its
    predicted tail (Lebart, Boucher and Denbigh, "A new method based on spectral subtraction for
    speech dereverberation", Acta Acustica 2001): a diffuse tail decays exponentially, so the
    power it holds in a bin 48 ms on is the take's own power there now, decayed by
    exp (-2 delta 48 ms) with delta = 3 ln 10 / T60. The take's power is smoothed over about 20 ms
    before it is compared, and no bin is cut by more than 15 dB.

    T60 is read blind, as twice room.fallTime (the take's own reading, or another signal's: noise
    fills a noisy take's falls, so the pipeline reads the model's cleaned output and cuts the
    unprocessed take with that reading too), and the cut is faded in as that reading rises from
    0.13 to 0.17 s and as the stops counted rise from 3 to 6: a take that reads as dry (every
    clean, noisy or band-limited take we measure, and a single sung note) comes back exactly as
    it was. It is faded out again from 0.45 to 0.7 s, where a take is more likely one long note
    fading slowly, with no stop to read a room from, than a hall. The early reflections (about
    the first 50 ms) are the room's colour, which the voicing replaces; they are kept.

    Returns take unchanged when it reads as dry or is shorter than one frame; otherwise a vector of
    take's length. */
std::vector<float> cutLateReverb (const std::vector<float>& take, const RoomReading& room);
} // namespace hv
