#include "restore/Movement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
const double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

/** The two ways the pipeline calls the stage. */
struct Settings
{
    const char* name;
    double windowSeconds;
    double limitDb;
    double lowHz;
    double bandOctaves;
    int fftSize;
    int hop;
    double modulationHz; // a level movement the sliding window does not average away
};

const Settings wholeTake { "wholeTake", 0.25, 8.0, 150.0, 0.0, 1024, 128, 6.0 };
const Settings blocks { "blocks", 0.08, 9.0, 1500.0, 0.5, 256, 32, 20.0 };

std::vector<float> run (const Settings& s, const std::vector<float>& reference, const std::vector<float>& take)
{
    return hv::movement (reference, take, s.windowSeconds, s.limitDb, s.lowHz, s.bandOctaves, 1.0, 12.0, s.fftSize, s.hop, rate);
}

/** Noise with most of its energy below 16 kHz, or a sine at hz. */
std::vector<float> carrier (std::size_t n, double hz)
{
    std::vector<float> x (n);
    if (hz > 0.0)
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = (float) (0.3 * std::sin (2.0 * pi * hz * (double) i / rate));
        return x;
    }

    std::mt19937 rng (5);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    double a = 0.0, b = 0.0;
    for (auto& v : x)
    {
        a += 0.6 * (uniform (rng) - a);
        b += 0.6 * (a - b);
        v = (float) (0.5 * b);
    }
    return x;
}

/** Phrases of 0.6 s with 0.2-s pauses (when pauses is set), their level moving by
    1 + depth sin (2 pi fm t). */
double contour (std::size_t i, bool pauses, double depth, double fm)
{
    const double t = (double) i / rate;
    if (pauses && std::fmod (t, 0.8) >= 0.6)
        return 1e-4;
    return 1.0 + depth * std::sin (2.0 * pi * fm * t);
}

std::vector<float> shaped (const std::vector<float>& c, bool pauses, double depth, double fm)
{
    std::vector<float> x (c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        x[i] = (float) (c[i] * contour (i, pauses, depth, fm));
    return x;
}

/** Power at the crests of the level movement over power at its troughs, in dB, away from the
    phrase edges. */
double movementDepthDb (const std::vector<float>& y, double fm)
{
    double crest = 0.0, trough = 0.0;
    long crestCount = 0, troughCount = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        const double t = (double) i / rate;
        const double phrase = std::fmod (t, 0.8);
        if (phrase < 0.15 || phrase > 0.45 || t < 0.3 || t > (double) y.size() / rate - 0.3)
            continue;

        const double s = std::sin (2.0 * pi * fm * t);
        const double p = (double) y[i] * (double) y[i];
        if (s > 0.7)
        {
            crest += p;
            ++crestCount;
        }
        else if (s < -0.7)
        {
            trough += p;
            ++troughCount;
        }
    }
    return 10.0 * std::log10 ((crest / (double) crestCount) / (trough / (double) troughCount));
}

double energy (const std::vector<float>& x)
{
    double e = 0.0;
    for (const float v : x)
        e += (double) v * (double) v;
    return e;
}

double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, (double) std::fabs (a[i] - b[i]));
    return m;
}

//==============================================================================
// Only departures from the window mean move: a reference equal to the take, or louder by the same
// amount everywhere, leaves the take as the analysis and resynthesis give it back.

struct SteadyCase
{
    const Settings* settings;
    double referenceScale;
};

std::ostream& operator<< (std::ostream& os, const SteadyCase& c)
{
    return os << c.settings->name << ", reference x" << c.referenceScale;
}

class MovementSteadyDifference : public ::testing::TestWithParam<SteadyCase>
{
};

TEST_P (MovementSteadyDifference, LeavesTheTake)
{
    const SteadyCase& c = GetParam();
    const std::vector<float> take = shaped (carrier (96000, 0.0), true, 0.6, c.settings->modulationHz);
    std::vector<float> reference = take;
    for (auto& v : reference)
        v = (float) (v * c.referenceScale);

    const std::vector<float> out = run (*c.settings, reference, take);

    ASSERT_EQ (out.size(), take.size());
    EXPECT_LT (maxDifference (out, take), 2e-6);
}

INSTANTIATE_TEST_SUITE_P (Movement, MovementSteadyDifference,
                          ::testing::Values (SteadyCase { &wholeTake, 1.0 }, SteadyCase { &wholeTake, 2.0 },
                                             SteadyCase { &blocks, 1.0 }, SteadyCase { &blocks, 2.0 }),
                          [] (const auto& testInfo) {
                              return std::string (testInfo.param.settings->name)
                                     + (testInfo.param.referenceScale == 1.0 ? "Identical" : "SixDbLouder");
                          });

//==============================================================================
// The take (flat level in its phrases) is given the reference's level movement only where both
// stand clear of their noise floors and the weighting lets it through; the power of each bin
// stays where it was.

struct TransferCase
{
    const char* name;
    const Settings* settings;
    double carrierHz; // 0 = noise
    bool pauses;      // without pauses the floor sits at the signal and nothing counts as clean
    bool transferred;
};

std::ostream& operator<< (std::ostream& os, const TransferCase& c) { return os << c.name; }

class MovementTransfer : public ::testing::TestWithParam<TransferCase>
{
};

TEST_P (MovementTransfer, MovesTheTakeWhereItShould)
{
    const TransferCase& c = GetParam();
    const double fm = c.settings->modulationHz;
    const std::vector<float> source = carrier (3 * 48000, c.carrierHz);
    const std::vector<float> reference = shaped (source, c.pauses, 0.6, fm);
    const std::vector<float> take = shaped (source, c.pauses, 0.0, fm);

    const std::vector<float> out = run (*c.settings, reference, take);

    ASSERT_GT (movementDepthDb (reference, fm), 10.0);
    ASSERT_LT (std::fabs (movementDepthDb (take, fm)), 0.2);

    if (c.transferred)
        EXPECT_GT (movementDepthDb (out, fm), 5.0);
    else
        EXPECT_LT (std::fabs (movementDepthDb (out, fm)), 0.5);

    EXPECT_NEAR (10.0 * std::log10 (energy (out) / energy (take)), 0.0, 0.25);
}

INSTANTIATE_TEST_SUITE_P (Movement, MovementTransfer,
                          ::testing::Values (TransferCase { "WholeTakeNoise", &wholeTake, 0.0, true, true },
                                             TransferCase { "WholeTake1kHz", &wholeTake, 1000.0, true, true },
                                             TransferCase { "WholeTake60HzBelowWeighting", &wholeTake, 60.0, true, false },
                                             TransferCase { "WholeTake21kHzAboveWeighting", &wholeTake, 21000.0, true, false },
                                             TransferCase { "WholeTakeNoPauses", &wholeTake, 0.0, false, false },
                                             TransferCase { "BlocksNoise", &blocks, 0.0, true, true },
                                             TransferCase { "Blocks4kHz", &blocks, 4000.0, true, true },
                                             TransferCase { "Blocks600HzBelowWeighting", &blocks, 600.0, true, false },
                                             TransferCase { "Blocks21kHzAboveWeighting", &blocks, 21000.0, true, false },
                                             TransferCase { "BlocksNoPauses", &blocks, 0.0, false, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Lengths: the output always has the take's length; fewer than one transform of common samples
// returns the take as it is; samples of the take beyond the reference are kept.

// A take the restoration cleaned: the reference is the same phrases over steady hiss 40 dB
// down, which the take no longer has in its pauses. That difference is no movement of the voice,
// and must not push the voice down around every pause.
TEST (Movement, LeavesACleanedTakesPhrasesAlone)
{
    const std::vector<float> take = shaped (carrier (4 * (std::size_t) rate, 0.0), true, 0.0, 1.0);
    std::mt19937 rng (8);
    std::normal_distribution<double> gauss (0.0, 1.0);
    std::vector<float> reference (take);
    for (float& v : reference)
        v += (float) (0.002 * gauss (rng));

    for (const Settings* s : { &wholeTake, &blocks })
    {
        SCOPED_TRACE (s->name);
        const std::vector<float> out = run (*s, reference, take);
        std::vector<float> change (take.size());
        for (std::size_t i = 0; i < take.size(); ++i)
            change[i] = out[i] - take[i];
        EXPECT_LT (10.0 * std::log10 (energy (change) / energy (take)), -25.0);
    }
}

// A take that stands as it was recorded where it is loud, but lost some low-level sound before
// each phrase (a rumble or a breath 40 dB down, lowered by 12 dB), in a recording whose floor is
// digital silence, so that quiet stretch stands well clear of it. The loud phrase is where the
// take and the reference agree: its onset must not be pulled down by the quiet frames beside it.
TEST (Movement, KeepsAPhraseWhereTheQuietBeforeItWasLowered)
{
    const std::vector<float> source = carrier (4 * (std::size_t) rate, 0.0);
    std::vector<float> reference (source.size()), take (source.size());
    const auto phase = [] (std::size_t i) { return std::fmod ((double) i / rate, 1.0); };
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const double t = phase (i);
        const double quiet = t >= 0.3 && t < 0.5, loud = t >= 0.5;
        reference[i] = (float) (source[i] * (loud ? 1.0 : quiet ? 0.01 : 0.0));
        take[i] = (float) (source[i] * (loud ? 1.0 : quiet ? 0.0025 : 0.0));
    }

    for (const Settings* s : { &wholeTake, &blocks })
    {
        SCOPED_TRACE (s->name);
        const std::vector<float> out = run (*s, reference, take);
        // each phrase's first 100 ms, and the whole phrase, against the take
        for (const double length : { 0.1, 0.5 })
        {
            double before = 0.0, after = 0.0;
            for (std::size_t i = 0; i < take.size(); ++i)
                if (phase (i) >= 0.5 && phase (i) < 0.5 + length)
                {
                    before += (double) take[i] * take[i];
                    after += (double) out[i] * out[i];
                }
            EXPECT_NEAR (10.0 * std::log10 (after / before), 0.0, 0.5) << "over the first " << length << " s";
        }
    }
}

struct LengthCase
{
    const char* name;
    const Settings* settings;
    std::size_t referenceLength;
    std::size_t takeLength;
    bool processed;
};

std::ostream& operator<< (std::ostream& os, const LengthCase& c) { return os << c.name; }

class MovementLength : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P (MovementLength, FollowsTheLengthRules)
{
    const LengthCase& c = GetParam();
    const std::size_t common = std::min (c.referenceLength, c.takeLength);

    // A take rising by 40 dB, so its floor lies well below most frames, and a reference 12 dB
    // louder in its middle third: a level movement that even a few frames can see.
    const std::vector<float> noise = carrier (std::max (c.referenceLength, c.takeLength), 0.0);
    const auto rise = [common] (std::size_t i)
    { return std::pow (10.0, -2.0 + 2.0 * (double) std::min (i, common) / (double) std::max<std::size_t> (common, 1)); };

    std::vector<float> take (c.takeLength), reference (c.referenceLength);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = (float) (noise[i] * rise (i));
    for (std::size_t i = 0; i < reference.size(); ++i)
        reference[i] = (float) (noise[i] * rise (i) * (3 * i >= common && 3 * i < 2 * common ? 4.0 : 1.0));

    const std::vector<float> out = run (*c.settings, reference, take);

    ASSERT_EQ (out.size(), take.size());

    if (! c.processed)
    {
        EXPECT_EQ (out, take);
        return;
    }

    const std::vector<float> commonOut (out.begin(), out.begin() + (std::ptrdiff_t) common);
    const std::vector<float> commonTake (take.begin(), take.begin() + (std::ptrdiff_t) common);
    const std::vector<float> silence (common, 0.0f);
    EXPECT_GT (maxDifference (commonOut, commonTake), 0.01 * maxDifference (commonTake, silence));
    EXPECT_TRUE (std::equal (out.begin() + (std::ptrdiff_t) common, out.end(), take.begin() + (std::ptrdiff_t) common));
}

INSTANTIATE_TEST_SUITE_P (Movement, MovementLength,
                          ::testing::Values (LengthCase { "WholeTake1023", &wholeTake, 1023, 1023, false },
                                             LengthCase { "WholeTake1024", &wholeTake, 1024, 1024, true },
                                             LengthCase { "WholeTakeShortReference", &wholeTake, 1023, 5000, false },
                                             LengthCase { "Blocks255", &blocks, 255, 255, false },
                                             LengthCase { "Blocks256", &blocks, 256, 256, true },
                                             LengthCase { "TakeLongerThanReference", &blocks, 3000, 5000, true },
                                             LengthCase { "ReferenceLongerThanTake", &wholeTake, 9000, 5000, true },
                                             LengthCase { "Empty", &wholeTake, 0, 0, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================

// The named presets are the two settings the tests above exercise, and called with one the stage
// gives exactly what it gives with the same values one by one.
TEST (Movement, NamedPresetsAreTheWholeTakeAndBlockSettings)
{
    const std::vector<float> reference = carrier (12000, 0.0), take = carrier (12000, 440.0);
    const std::pair<const Settings*, hv::MovementSettings> presets[] = { { &wholeTake, hv::MovementSettings::wholeTake() },
                                                                         { &blocks, hv::MovementSettings::block() } };
    for (const auto& [expected, preset] : presets)
    {
        SCOPED_TRACE (expected->name);
        EXPECT_EQ (preset.windowSeconds, expected->windowSeconds);
        EXPECT_EQ (preset.limitDb, expected->limitDb);
        EXPECT_EQ (preset.lowHz, expected->lowHz);
        EXPECT_EQ (preset.bandOctaves, expected->bandOctaves);
        EXPECT_EQ (preset.strength, 1.0);
        EXPECT_EQ (preset.floorMarginDb, 12.0);
        EXPECT_EQ (preset.fftSize, expected->fftSize);
        EXPECT_EQ (preset.hop, expected->hop);
        EXPECT_EQ (preset.rate, rate);
        EXPECT_EQ (hv::movement (reference, take, preset), run (*expected, reference, take));
    }
}

TEST (Movement, RejectsTransformSizesAndHopsItCannotUse)
{
    const std::vector<float> x = carrier (4096, 0.0);
    const std::pair<int, int> bad[] = { { 1000, 128 }, { 1, 1 }, { 0, 128 }, { 1024, 0 }, { 1024, -32 } };

    for (const auto& [size, hop] : bad)
        EXPECT_THROW (hv::movement (x, x, 0.25, 8.0, 150.0, 0.0, 1.0, 12.0, size, hop, rate), std::invalid_argument)
            << "size " << size << ", hop " << hop;
}
} // namespace
