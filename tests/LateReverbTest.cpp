#include "restore/LateReverb.h"
#include "SignalFixtures.h"
#include "restore/Pipeline.h"
#include "signal/Convolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr size_t takeLength = 4 * 48000;
constexpr double syllableLength = 0.25, syllablePeriod = 0.45;

/** A room's response: the direct sound, a few early reflections, and from 5 ms a diffuse tail of
    noise falling 60 dB in t60 seconds, 6 dB under the direct sound over its first 50 ms. early
    keeps only the first 50 ms (what the cut is to leave). */
std::vector<float> roomResponse (double t60, bool early = false)
{
    const auto length = (size_t) (1.2 * t60 * rate);
    const auto noise = fixtures::uniformNoise<float> (length, 11);
    std::vector<float> h (length, 0.0f);
    double tailPower = 0.0;
    for (size_t i = (size_t) (0.005 * rate); i < length; ++i)
    {
        h[i] = (float) (noise[i] * std::exp (-6.9 * (double) i / rate / t60));
        if (i < (size_t) (0.05 * rate))
            tailPower += h[i] * h[i];
    }
    const auto scale = (float) std::sqrt (0.25 / tailPower);
    for (auto& v : h)
        v *= scale;
    h[0] = 1.0f;
    h[(size_t) (0.011 * rate)] += 0.4f;
    h[(size_t) (0.023 * rate)] -= 0.3f;
    if (early)
        h.resize ((size_t) (0.05 * rate));
    return h;
}

/** One long sung note with no stop in it, fading 40 dB from its start to the take's end: a slow
    fall, as a room's tail is, but nothing in it falls fast. */
std::vector<float> fadingNote (size_t n)
{
    const double seconds = (double) n / rate;
    return fixtures::sung (n, false, [seconds] (double t) { return std::pow (10.0, -2.0 * t / seconds); });
}

/** Spoken-like syllables: the sung vowel of fixtures::vocalLike in syllables of `length` seconds,
    one every `period` seconds, each stopping within a few milliseconds; silence after the first
    `until` samples. */
std::vector<float> syllables (size_t n, double length = syllableLength, double period = syllablePeriod,
                              size_t until = std::numeric_limits<size_t>::max())
{
    const double end = (double) until / rate;
    return fixtures::sung (n, true,
                           [=] (double t)
                           {
                               const double cycle = std::fmod (t, period);
                               return t < end && cycle < length ? std::sqrt (std::sin (M_PI * cycle / length)) : 0.0;
                           });
}

/** One sung note of a second that then dies away over 0.35 s, exponentially, as a room's tail
    does (a singer's soft ending), and silence after it. */
std::vector<float> noteWithSoftEnding()
{
    return fixtures::sung ((size_t) (1.8 * rate), false,
                           [] (double t) { return t < 1.0 ? 1.0 : std::pow (10.0, -3.0 * (t - 1.0) / 0.35); });
}

double powerOver (const std::vector<float>& x, const std::vector<bool>& where)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (where[i])
        {
            sum += (double) x[i] * x[i];
            ++count;
        }
    return sum / (double) count;
}
} // namespace

TEST (LateReverb, ATakeWithoutARoomComesBackExactlyAsItWas)
{
    const struct
    {
        const char* name;
        std::vector<float> take;
    } cases[] = {
        { "sung syllables, dry", fixtures::vocalLike (takeLength) },
        { "spoken syllables, dry", syllables (takeLength) },
        { "one note fading 40 dB with no stop", fadingNote (takeLength) },
        { "one note ending as softly as a room's tail", noteWithSoftEnding() },
        { "steady noise", fixtures::uniformNoise<float> (takeLength, 3) },
        { "silence", std::vector<float> (takeLength, 0.0f) },
        { "shorter than a frame", fixtures::vocalLike (500) },
    };
    for (const auto& c : cases)
    {
        const auto room = hv::readRoom (c.take);
        EXPECT_EQ (hv::cutLateReverb (c.take, room), c.take)
            << c.name << " (reads " << room.fallTime << " s, " << room.stops << " stops)";
    }
}

// Syllables spoken into a room with a 0.6-s tail: after every stop the tail must go, and the
// syllables themselves (with the room's first 50 ms, which stay) must keep their level.
TEST (LateReverb, CutsARoomsTailAfterEveryStopAndKeepsTheVoice)
{
    const auto dry = syllables (takeLength);
    const auto wet = hv::convolve (dry, roomResponse (0.6));
    const auto early = hv::convolve (dry, roomResponse (0.6, true));
    const auto room = hv::readRoom (wet);
    EXPECT_GT (room.fallTime, 0.17);
    EXPECT_GE (room.stops, 6);

    const auto cut = hv::cutLateReverb (wet, room);
    ASSERT_EQ (cut.size(), wet.size());

    // The gaps between syllables, from 60 ms after each stop, hold only the tail; the syllables'
    // middles hold the voice.
    std::vector<bool> gaps (wet.size()), voice (wet.size());
    for (size_t i = 0; i < wet.size(); ++i)
    {
        const double cycle = std::fmod ((double) i / rate, syllablePeriod);
        gaps[i] = cycle > syllableLength + 0.06;
        voice[i] = cycle > 0.25 * syllableLength && cycle < 0.75 * syllableLength;
    }
    const double tailDrop = 10.0 * std::log10 (powerOver (cut, gaps) / powerOver (wet, gaps));
    const double voiceChange = 10.0 * std::log10 (powerOver (cut, voice) / powerOver (wet, voice));
    EXPECT_LT (tailDrop, -3.0);
    EXPECT_GT (voiceChange, -1.5);

    // Closer to the voice as the room's first 50 ms leave it.
    EXPECT_GT (fixtures::siSnr (cut, early, 0, wet.size()), fixtures::siSnr (wet, early, 0, wet.size()) + 0.5);
}

// The movement passes give the take its reference's short-term movement; read from a room's take
// as it stands, that movement is the tail after every stop. The tail the cut took out must not
// come back through them (at five syllables a second, as speech goes, it came back whole).
TEST (LateReverb, TheMovementPassesDoNotPutTheTailBack)
{
    hv::Restorer restorer (std::string (HALVANE_TEST_MODELS) + "/identity.onnx");
    // A phrase and a pause after it, as a take has: the movement passes read their floors there.
    const auto dry = syllables (takeLength, 0.12, 0.2, takeLength / 2);
    const auto wet = hv::convolve (dry, roomResponse (0.6));
    const auto early = hv::convolve (dry, roomResponse (0.6, true));
    const auto always = [] (float) { return true; };

    hv::PipelineStages cutAlone { false, false, false, false, false, false, false, false, false };
    cutAlone.lateReverb = true;
    auto thenMovement = cutAlone;
    thenMovement.movement = thenMovement.blockwiseMovement = true;
    const auto cut = hv::restoreTake48 (restorer, wet, rate, always, {}, cutAlone);
    const auto moved = hv::restoreTake48 (restorer, wet, rate, always, {}, thenMovement);
    ASSERT_EQ (moved.size(), wet.size());

    const double before = fixtures::siSnr (wet, early, 0, wet.size());
    const double afterCut = fixtures::siSnr (cut, early, 0, wet.size());
    EXPECT_GT (afterCut, before + 1.0);
    EXPECT_GT (fixtures::siSnr (moved, early, 0, wet.size()), afterCut - 0.5);
}
