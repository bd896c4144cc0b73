#include "restore/BoothFill.h"
#include "signal/Convolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
const double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

/** A sung note (220 Hz with harmonics to 4.4 kHz) that stops dead at sample stop. */
std::vector<float> dryPhrase (std::size_t length, std::size_t stop)
{
    std::vector<float> x (length, 0.0f);
    for (std::size_t i = 0; i < stop && i < length; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 20; ++h)
            v += 0.1 / h * std::sin (2.0 * pi * 220.0 * h * (double) i / rate);
        x[i] = (float) v;
    }
    return x;
}

/** The phrase with a room tail after its stop: noise starting levelDb below the note's level
    scale and falling 60 dB in t60 seconds. */
std::vector<float> withRoomTail (const std::vector<float>& dry, std::size_t stop, double levelDb, double t60 = 1.0)
{
    std::vector<float> x = dry;
    std::mt19937 rng (3);
    std::normal_distribution<double> gauss (0.0, 1.0);
    for (std::size_t i = stop; i < x.size(); ++i)
    {
        const double seconds = (double) (i - stop) / rate;
        x[i] += (float) (0.1 * std::pow (10.0, levelDb / 20.0) * std::pow (10.0, -3.0 * seconds / t60) * gauss (rng));
    }
    return x;
}

/** The take with its own booth sound mixed in at levelDb, as the stage would mix it. */
std::vector<float> withBooth (const std::vector<float>& take, double levelDb)
{
    const std::vector<float> wet = hv::convolve (take, hv::boothResponse());
    const auto amount = (float) std::pow (10.0, levelDb / 20.0);
    std::vector<float> x (take.size());
    for (std::size_t i = 0; i < take.size(); ++i)
        x[i] = take[i] + amount * wet[i];
    return x;
}

/** The booth level in dB that best explains out - take as a multiple of the take's booth sound. */
double fittedBoothLevelDb (const std::vector<float>& take, const std::vector<float>& out)
{
    const std::vector<float> wet = hv::convolve (take, hv::boothResponse());
    double cross = 0.0, power = 0.0;
    for (std::size_t i = 0; i < take.size(); ++i)
    {
        cross += (double) (out[i] - take[i]) * (double) wet[i];
        power += (double) wet[i] * (double) wet[i];
    }
    return 20.0 * std::log10 (cross / power);
}

//==============================================================================
// The level search: seven measurements, the first at -30 dB, ending at the midpoint of the last
// bracket; so its ends are -20.078125 and -39.921875 dB.

struct SearchCase
{
    const char* name;
    double crossingDb; // where fallAt (g) = target; beyond the range means never or always
    double expectedDb;
    double toleranceDb;
};

std::ostream& operator<< (std::ostream& os, const SearchCase& c) { return os << c.name; }

class BoothLevelSearch : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P (BoothLevelSearch, EndsInTheLastBracket)
{
    const SearchCase& c = GetParam();
    const double target = -80.0;
    std::vector<double> measured;

    // More booth sound makes the fall shallower: fallAt rises with g and meets target at crossingDb.
    const auto fallAt = [&] (double g)
    {
        measured.push_back (g);
        return target + (g - c.crossingDb);
    };

    const double level = hv::boothLevelDb (fallAt, target);

    EXPECT_NEAR (level, c.expectedDb, c.toleranceDb);
    ASSERT_EQ (measured.size(), 7u);
    EXPECT_EQ (measured.front(), -30.0);
}

INSTANTIATE_TEST_SUITE_P (BoothFill, BoothLevelSearch,
                          ::testing::Values (SearchCase { "DrierThanEvenTheLoudestMix", 50.0, -20.078125, 0.0 },
                                             SearchCase { "WetterThanEvenTheQuietestMix", -90.0, -39.921875, 0.0 },
                                             SearchCase { "CrossingInTheUpperHalf", -27.3, -27.3, 0.078125 },
                                             SearchCase { "CrossingInTheLowerHalf", -33.9, -33.9, 0.078125 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================

TEST (BoothFill, ResponseIsTheSameOnEveryCall)
{
    const std::vector<float> ir = hv::boothResponse();
    ASSERT_EQ (ir.size(), 16968u);
    EXPECT_EQ (ir, hv::boothResponse());

    // 1.5 ms of silence, and the onset ramp starts from zero.
    for (std::size_t i = 0; i <= 72; ++i)
        ASSERT_EQ (ir[i], 0.0f) << "tap " << i;

    double energy = 0.0;
    for (const float v : ir)
        energy += (double) v * (double) v;
    EXPECT_NEAR (energy, 1.0, 1e-6);

    // Taps from the noise, the five reflections and the end of the decay: any change in how the
    // generator is seeded or drawn moves them.
    const std::pair<std::size_t, double> pinned[] = { { 73, -4.23735073e-05 },   { 100, -0.00614245469 },
                                                      { 292, 0.0694785342 },     { 369, -0.0967875645 },
                                                      { 446, 0.0716354176 },     { 537, -0.085004665 },
                                                      { 667, 0.0498932675 },     { 5000, -0.00215065689 },
                                                      { 16967, -5.15370004e-07 } };
    for (const auto& [tap, value] : pinned)
        EXPECT_NEAR (ir[tap], value, 1e-5 * std::fabs (value)) << "tap " << tap;
}

//==============================================================================
// Phrase ends on band energies: a loud stretch (within 12 dB of the 95th percentile) that drops
// by more than 25 dB, looked for from frame 14 to frame F - 29.

struct EndsCase
{
    const char* name;
    std::vector<double> energies;
    std::vector<std::int64_t> ends;
};

std::ostream& operator<< (std::ostream& os, const EndsCase& c) { return os << c.name; }

/** Energies of the given number of frames: each step's level (second) up to its end frame (first, exclusive). */
std::vector<double> stairs (std::size_t frames, const std::vector<std::pair<std::size_t, double>>& steps)
{
    std::vector<double> e (frames);
    for (std::size_t t = 0; t < frames; ++t)
    {
        std::size_t s = 0;
        while (s + 1 < steps.size() && t >= steps[s].first)
            ++s;
        e[t] = steps[s].second;
    }
    return e;
}

class BoothPhraseEnds : public ::testing::TestWithParam<EndsCase>
{
};

TEST_P (BoothPhraseEnds, AreFoundWhereALoudStretchStops) { EXPECT_EQ (hv::phraseEnds (GetParam().energies), GetParam().ends); }

INSTANTIATE_TEST_SUITE_P (
    BoothFill, BoothPhraseEnds,
    ::testing::Values (EndsCase { "FortyDbDrop", stairs (60, { { 30, 0.0 }, { 60, -40.0 } }), { 30 } },
                       EndsCase { "TwentyDbDropIsNoEnd", stairs (60, { { 30, 0.0 }, { 60, -20.0 } }), {} },
                       EndsCase { "FortyTwoFramesAreTooFew", stairs (42, { { 14, 0.0 }, { 42, -40.0 } }), {} },
                       EndsCase { "FortyThreeFramesReachFrame14", stairs (43, { { 14, 0.0 }, { 43, -40.0 } }), { 14 } },
                       EndsCase { "PastTheLastFrameLookedAt", stairs (43, { { 15, 0.0 }, { 43, -40.0 } }), {} },
                       EndsCase { "BeforeFrame14", stairs (60, { { 13, 0.0 }, { 60, -40.0 } }), {} },
                       EndsCase { "QuietStretchesDoNotEnd", stairs (60, { { 20, 0.0 }, { 30, -20.0 }, { 60, -60.0 } }), { 20 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// The whole stage on a note that stops dead after one second.

constexpr std::size_t takeLength = 96000;
constexpr std::size_t stopSample = 48000;
constexpr std::size_t leadIn = 24000;

enum class Reference
{
    sameAsTake,
    tailAtMinus10Db,
    tailAtMinus100Db,
    boothAtMinus30Db,
    dry,                         // while the take has the tail
    underSteadyNoise,            // noise 25 dB below the note all through, of which the take keeps a trace 15 dB lower
    cleanedOfNoise,              // noise 20 dB below the note, of which the take keeps a trace 25 dB lower
    cleanedOfBabble,             // the note half a second in, under noise swelling and fading by 16 dB seven
                                 // times a second, 20 dB below the note on average; the take keeps a trace
                                 // 25 dB lower
    cleanedOfBabbleFromTheStart, // the same noise under the note from its first sample
    hallTail                     // a tail at -10 dB falling 60 dB in 2.4 s
};

struct FillCase
{
    const char* name;
    Reference reference;
    bool filled;
    double levelDb;
    double toleranceDb;
};

std::ostream& operator<< (std::ostream& os, const FillCase& c) { return os << c.name; }

class BoothFillStage : public ::testing::TestWithParam<FillCase>
{
};

TEST_P (BoothFillStage, AddsBoothSoundOnlyWhereTheTakeIsDrier)
{
    const FillCase& c = GetParam();
    const std::vector<float> dry = dryPhrase (takeLength, stopSample);
    std::vector<float> take = dry, reference;

    switch (c.reference)
    {
        case Reference::sameAsTake: reference = take; break;
        case Reference::tailAtMinus10Db: reference = withRoomTail (dry, stopSample, -10.0); break;
        case Reference::tailAtMinus100Db: reference = withRoomTail (dry, stopSample, -100.0); break;
        case Reference::boothAtMinus30Db: reference = withBooth (dry, -30.0); break;
        case Reference::dry:
            take = withRoomTail (dry, stopSample, -10.0);
            reference = dry;
            break;
        case Reference::underSteadyNoise:
        case Reference::cleanedOfNoise:
        {
            const bool cleaned = c.reference == Reference::cleanedOfNoise;
            std::mt19937 rng (4);
            std::normal_distribution<double> gauss (0.0, 1.0);
            reference = take = dry;
            for (float& v : reference)
                v += (float) (0.1 * std::pow (10.0, (cleaned ? -20.0 : -25.0) / 20.0) * gauss (rng));
            for (float& v : take)
                v += (float) (0.1 * std::pow (10.0, (cleaned ? -45.0 : -40.0) / 20.0) * gauss (rng));
            break;
        }
        case Reference::hallTail: reference = withRoomTail (dry, stopSample, -10.0, 2.4); break;
        case Reference::cleanedOfBabble:
        case Reference::cleanedOfBabbleFromTheStart:
        {
            if (c.reference == Reference::cleanedOfBabble)
            {
                take.assign (takeLength, 0.0f);
                std::copy (dry.begin(), dry.begin() + (long) (takeLength - leadIn), take.begin() + (long) leadIn);
            }
            std::mt19937 rng (5);
            std::normal_distribution<double> gauss (0.0, 1.0);
            reference = take;
            for (std::size_t i = 0; i < takeLength; ++i)
            {
                const double swellDb = 8.0 * std::sin (2.0 * pi * 7.0 * (double) i / rate) - 4.0;
                reference[i] += (float) (0.1 * std::pow (10.0, (-20.0 + swellDb) / 20.0) * gauss (rng));
                take[i] += (float) (0.1 * std::pow (10.0, (-45.0 + swellDb) / 20.0) * gauss (rng));
            }
            break;
        }
    }

    const std::vector<float> out = hv::boothFill (take, reference);

    ASSERT_EQ (out.size(), take.size());
    if (! c.filled)
    {
        EXPECT_EQ (out, take);
        return;
    }

    EXPECT_NEAR (fittedBoothLevelDb (take, out), c.levelDb, c.toleranceDb);

    // A tail after the stop, where the take itself is silent.
    double tail = 0.0;
    for (std::size_t i = stopSample; i < stopSample + 4800; ++i)
        tail += (double) out[i] * (double) out[i];
    EXPECT_GT (tail, 0.0);

    EXPECT_EQ (out, hv::boothFill (take, reference));
}

INSTANTIATE_TEST_SUITE_P (
    BoothFill, BoothFillStage,
    ::testing::Values (FillCase { "IdenticalSignals", Reference::sameAsTake, false, 0.0, 0.0 },
                       FillCase { "TakeAlreadyWetter", Reference::dry, false, 0.0, 0.0 },
                       FillCase { "ReferenceFarWetter", Reference::tailAtMinus10Db, true, -20.078125, 1e-4 },
                       FillCase { "ReferenceBarelyWetter", Reference::tailAtMinus100Db, true, -39.921875, 1e-4 },
                       // The take's fall is matched to the reference's less 1.5 dB, to within the last bracket.
                       FillCase { "ReferenceIsABoothMix", Reference::boothAtMinus30Db, true, -31.5, 0.08 },
                       // The reference falls only as far as its noise, and its noise is no room.
                       FillCase { "ReferenceUnderSteadyNoise", Reference::underSteadyNoise, false, 0.0, 0.0 },
                       // Nor is what is left of it once its mean is taken out: a frame's energy
                       // scatters around that mean, and the cleaner the take, the more it showed.
                       FillCase { "TakeCleanedOfTheNoise", Reference::cleanedOfNoise, false, 0.0, 0.0 },
                       // Nor is a noise that swells and fades, whose quietest frames lie far under
                       // its mean: it stands before the phrase as it does after it, where a room's
                       // tail only follows.
                       FillCase { "TakeCleanedOfBabble", Reference::cleanedOfBabble, false, 0.0, 0.0 },
                       // With no pause before the phrase, the noise still stands after it where a
                       // room's tail would have fallen away.
                       FillCase { "TakeCleanedOfBabbleFromTheStart", Reference::cleanedOfBabbleFromTheStart, false, 0.0, 0.0 },
                       // A hall's tail falls slowly, but it falls.
                       FillCase { "ReferenceWithAHallsLongTail", Reference::hallTail, true, -20.078125, 1e-4 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (BoothFill, SteadyTakeHasNoPhraseEnd)
{
    const std::vector<float> take = dryPhrase (takeLength, takeLength);
    const std::vector<float> reference = withRoomTail (take, stopSample, -10.0);

    EXPECT_EQ (hv::boothFill (take, reference), take);
}

//==============================================================================
// Lengths: nothing below 16384 common samples or 43 frames (21504 samples); the output has the
// take's length. The note stops where frame 14 is the only frame that can end it at 43 frames.

struct LengthCase
{
    std::size_t takeLength;
    std::size_t referenceLength;
    bool filled;
};

std::ostream& operator<< (std::ostream& os, const LengthCase& c)
{
    return os << "take " << c.takeLength << ", reference " << c.referenceLength;
}

class BoothFillLength : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P (BoothFillLength, FollowsTheLengthRules)
{
    const LengthCase& c = GetParam();
    constexpr std::size_t stop = 6550;
    const std::vector<float> take = dryPhrase (c.takeLength, stop);
    const std::vector<float> reference = withRoomTail (dryPhrase (c.referenceLength, stop), stop, -10.0);

    const std::vector<float> out = hv::boothFill (take, reference);

    ASSERT_EQ (out.size(), take.size());
    if (c.filled)
        EXPECT_NEAR (fittedBoothLevelDb (take, out), -20.078125, 1e-4);
    else
        EXPECT_EQ (out, take);
}

INSTANTIATE_TEST_SUITE_P (BoothFill, BoothFillLength,
                          ::testing::Values (LengthCase { 16383, 16383, false }, LengthCase { 16384, 16384, false },
                                             LengthCase { 21503, 21503, false }, LengthCase { 21504, 21504, true },
                                             LengthCase { 30000, 21503, false }, LengthCase { 30000, 21504, true },
                                             LengthCase { 21504, 30000, true }));
} // namespace
