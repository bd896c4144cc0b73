#include "restore/PauseNoise.h"
#include "SignalFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr size_t takeLength = 6 * 48000;
constexpr double noteStarts[] = { 1.0, 2.4, 3.8, 4.95 };
constexpr double noteLength = 0.5;

/** Four sung notes of half a second on f0, 20-ms attacks and releases, with pauses around them. */
std::vector<float> phrase (double f0 = 220.0)
{
    return fixtures::sung (
        takeLength, true,
        [] (double t)
        {
            for (double s : noteStarts)
                if (t >= s && t < s + noteLength)
                    return std::min ({ 1.0, (t - s) / 0.02, (s + noteLength - t) / 0.02 });
            return 0.0;
        },
        f0);
}

/** x plus uniform noise of the given amplitude from `from` to `to` seconds; as rumble, the noise
    is summed with a leak first (falling 6 dB an octave above 150 Hz, as a street's traffic and
    thuds do) and brought back to the same power. */
std::vector<float> plusNoise (std::vector<float> x, double amplitude, double from, double to, unsigned seed, bool rumble = false)
{
    auto noise = fixtures::uniformNoise<float> (x.size(), seed);
    const auto first = (size_t) (from * rate), last = std::min (x.size(), (size_t) (to * rate));
    double gain = amplitude;
    if (rumble)
    {
        double sum = 0.0, power = 0.0;
        for (size_t i = first; i < last; ++i)
        {
            sum = 0.98 * sum + noise[i];
            noise[i] = (float) sum;
            power += sum * sum;
        }
        gain *= std::sqrt ((double) (last - first) / 3.0 / power);
    }
    for (size_t i = first; i < last; ++i)
        x[i] += (float) (gain * noise[i]);
    return x;
}

/** A street's noise: a steady bed 30 dB under the notes, and in the pauses, well clear of the
    notes, two bursts of rumble about as loud as them (a car going by, a door), and a third 100 ms
    before a note. */
std::vector<float> street (std::vector<float> x)
{
    x = plusNoise (std::move (x), 0.01, 0.0, 6.0, 1);
    x = plusNoise (std::move (x), 0.3, 0.3, 0.4, 2, true);
    x = plusNoise (std::move (x), 0.3, 0.86, 0.92, 11, true);
    return plusNoise (std::move (x), 0.3, 1.95, 2.05, 3, true);
}

/** A breath from `from` to `to` seconds: air noise above 1 kHz, swelling and fading. */
std::vector<float> plusBreath (std::vector<float> x, double from, double to)
{
    const auto air = fixtures::highPassed (fixtures::uniformNoise<float> (x.size(), 10), 1000.0);
    for (auto i = (size_t) (from * rate); i < (size_t) (to * rate); ++i)
        x[i] += (float) (0.1 * std::sin (M_PI * ((double) i / rate - from) / (to - from)) * air[i]);
    return x;
}

std::vector<float> scaled (std::vector<float> x, float gain)
{
    for (auto& v : x)
        v *= gain;
    return x;
}

std::vector<float> sum (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}
} // namespace

// The model kept a street's noise whole. The bursts in the pauses must go down by most of the
// stage's 15 dB; the notes, the consonant-like noise that leads into a note, a breath before one,
// the "s" after one and an unvoiced sound in a short gap between two are the voice's and must
// keep their level.
TEST (PauseNoise, LowersNoiseInThePausesAndKeepsTheVoice)
{
    // A low voice, and a soprano whose notes leave the band under 1 kHz to the noise.
    for (double f0 : { 220.0, 1100.0 })
    {
        auto take = street (phrase (f0));
        take = plusNoise (std::move (take), 0.1, 2.30, 2.40, 4); // leads into the second note
        take = plusNoise (std::move (take), 0.1, 2.90, 3.05, 5); // a final "s"
        take = plusNoise (std::move (take), 0.1, 4.45, 4.95, 6); // between the last two notes
        take = plusBreath (std::move (take), 3.2, 3.5);
        const auto out = hv::lowerPauseNoise (take, take);
        ASSERT_EQ (out.size(), take.size());

        const auto change = [&] (double from, double to)
        { return fixtures::levelDb (out, from, to) - fixtures::levelDb (take, from, to); };
        // Under 400 Hz, where the rumble has most of its power, a burst is brought down by more
        // than the pause's depth, and so is one in the lead of a note.
        for (double burst : { 0.3, 1.95 })
            EXPECT_LT (change (burst, burst + 0.1), -18.0) << f0 << " Hz, burst at " << burst << " s";
        EXPECT_LT (change (0.86, 0.92), -4.0) << f0 << " Hz, burst just before a note";
        for (double s : noteStarts)
            EXPECT_NEAR (change (s + 0.05, s + 0.45), 0.0, 0.1) << f0 << " Hz, note at " << s << " s";
        EXPECT_NEAR (change (2.30, 2.40), 0.0, 1.0) << f0 << " Hz, lead into a note";
        EXPECT_NEAR (change (2.90, 3.05), 0.0, 1.0) << f0 << " Hz, final s";
        EXPECT_NEAR (change (4.45, 4.95), 0.0, 1.0) << f0 << " Hz, short gap";
        EXPECT_NEAR (change (3.25, 3.45), 0.0, 1.0) << f0 << " Hz, breath";
    }
}

TEST (PauseNoise, LeavesATakeWithNothingToLowerExactlyAsItWas)
{
    const auto voice = phrase();
    const auto noisy = street (voice);
    const struct
    {
        const char* name;
        std::vector<float> take, reference;
    } cases[] = {
        { "a clean phrase", voice, voice },
        // Breaths 30 dB under the notes in otherwise silent pauses: the singer's, not noise.
        { "a clean phrase with breaths",
          plusNoise (plusNoise (plusNoise (voice, 0.01, 0.5, 0.8, 7), 0.01, 1.9, 2.2, 8), 0.01, 3.3, 3.6, 9),
          plusNoise (plusNoise (plusNoise (voice, 0.01, 0.5, 0.8, 7), 0.01, 1.9, 2.2, 8), 0.01, 3.3, 3.6, 9) },
        { "noise and no voice", street (std::vector<float> (takeLength)), street (std::vector<float> (takeLength)) },
        // Another voice humming all through reads as voice everywhere: no pause to lower.
        { "a phrase over a hum", sum (noisy, scaled (fixtures::sung (takeLength, false, [] (double) { return 1.0; }), 0.3f)),
          sum (noisy, scaled (fixtures::sung (takeLength, false, [] (double) { return 1.0; }), 0.3f)) },
        // The model already took the street 40 dB down: the pauses are quiet enough.
        { "noise the model took down", sum (voice, scaled (street (std::vector<float> (takeLength)), 0.01f)), noisy },
        { "shorter than a frame", std::vector<float> (voice.begin(), voice.begin() + 2000),
          std::vector<float> (noisy.begin(), noisy.begin() + 2000) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hv::lowerPauseNoise (c.take, c.reference), c.take) << c.name;
}
