#include "SignalFixtures.h"
#include "restore/Follow.h"
#include "restore/ToneAnchor.h"
#include "signal/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
using Target = std::vector<std::pair<double, double>>;

std::vector<float> noise (std::size_t n, unsigned seed = 11)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uniform (-0.3, 0.3);
    std::vector<float> x (n);
    for (auto& v : x)
        v = (float) uniform (rng);
    return x;
}

/** x with the stretch [from, to) seconds scaled by stepDb. */
std::vector<float> withStep (const std::vector<float>& x, double from, double to, double stepDb)
{
    std::vector<float> y = x;
    const double gain = std::pow (10.0, stepDb / 20.0);
    for (std::size_t i = (std::size_t) (from * rate); i < std::min (y.size(), (std::size_t) (to * rate)); ++i)
        y[i] = (float) (y[i] * gain);
    return y;
}

/** Second differences of white noise: +12 dB an octave, so hiss, sibilance or a street's clatter
    that lives in the highs. */
double bright (const std::vector<float>& x, std::size_t i) { return i < 2 ? 0.0 : (double) x[i] - 2.0 * x[i - 1] + x[i - 2]; }

double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, (double) std::fabs (a[i] - b[i]));
    return m;
}

/** Expects the tone anchor's gains (linear, at bins of 11.71875 Hz) within toleranceDb of 0 dB
    from fromHz to toHz. */
void expectFlat (const std::vector<double>& gains, double fromHz, double toHz, double toleranceDb)
{
    for (std::size_t k = 0; k < gains.size(); ++k)
    {
        const double hz = (double) k * 11.71875;
        if (hz >= fromHz && hz <= toHz)
        {
            EXPECT_NEAR (20.0 * std::log10 (gains[k]), 0.0, toleranceDb) << hz << " Hz";
        }
    }
}

/** Power in dB of x's whole-signal spectrum between two frequencies (x padded to a power of two). */
double bandDb (const std::vector<float>& x, double fromHz, double toHz)
{
    std::size_t size = 1;
    while (size < x.size())
        size <<= 1;
    std::vector<std::complex<double>> spectrum (size);
    std::copy (x.begin(), x.end(), spectrum.begin());
    hv::fft (spectrum, false);

    double sum = 0.0;
    for (std::size_t k = 0; k <= size / 2; ++k)
    {
        const double hz = (double) k * rate / (double) size;
        if (hz >= fromHz && hz < toHz)
            sum += std::norm (spectrum[k]);
    }
    return 10.0 * std::log10 (sum);
}

/** x with every component above hz raised by db, done on the whole signal's spectrum. */
std::vector<float> raisedAbove (const std::vector<float>& x, double hz, double db)
{
    const std::size_t size = x.size(); // a power of two
    std::vector<std::complex<double>> spectrum (x.begin(), x.end());
    hv::fft (spectrum, false);
    const double gain = std::pow (10.0, db / 20.0);
    for (std::size_t k = 1; k < size / 2 + 1; ++k)
        if ((double) k * rate / (double) size > hz)
        {
            spectrum[k] *= gain;
            if (k < size / 2)
                spectrum[size - k] *= gain;
        }
    hv::fft (spectrum, true);

    std::vector<float> y (size);
    for (std::size_t i = 0; i < size; ++i)
        y[i] = (float) spectrum[i].real();
    return y;
}

//==============================================================================
// Follow

struct SteadyCase
{
    const char* name;
    double referenceScale;
    double tolerance; // 0: the take comes back bit for bit
};

std::ostream& operator<< (std::ostream& os, const SteadyCase& c) { return os << c.name; }

class FollowSteady : public ::testing::TestWithParam<SteadyCase>
{
};

// A steady level difference is absorbed by the typical offset.
TEST_P (FollowSteady, LeavesTheTake)
{
    const SteadyCase& c = GetParam();
    const std::vector<float> take = withStep (noise (96000), 0.5, 1.2, -12.0);
    std::vector<float> reference = take;
    for (auto& v : reference)
        v = (float) (v * c.referenceScale);

    const std::vector<float> out = hv::follow (reference, take);

    ASSERT_EQ (out.size(), take.size());
    if (c.tolerance == 0.0)
        EXPECT_EQ (out, take);
    else
        EXPECT_LT (maxDifference (out, take), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (Follow, FollowSteady,
                          ::testing::Values (SteadyCase { "Identical", 1.0, 0.0 },
                                             SteadyCase { "ThreeDbLouder", std::sqrt (2.0), 1e-6 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct ContourCase
{
    const char* name;
    double stepDb;
    double expectedDb; // the correction is limited to 6 dB
};

std::ostream& operator<< (std::ostream& os, const ContourCase& c) { return os << c.name; }

class FollowContour : public ::testing::TestWithParam<ContourCase>
{
};

// The reference dips or rises for one second in four; the flat take follows it there.
TEST_P (FollowContour, GivesTheTakeTheReferencesLevelContour)
{
    const ContourCase& c = GetParam();
    const std::vector<float> take = noise (4 * 48000);
    const std::vector<float> reference = withStep (take, 1.5, 2.5, c.stepDb);

    const std::vector<float> out = hv::follow (reference, take);

    ASSERT_EQ (out.size(), take.size());
    const double before = fixtures::levelDb (out, 0.3, 1.1);
    EXPECT_NEAR (fixtures::levelDb (out, 1.85, 2.15) - before, c.expectedDb, 0.3);
    EXPECT_NEAR (fixtures::levelDb (out, 2.9, 3.7) - before, 0.0, 0.3);
    EXPECT_NEAR (before, fixtures::levelDb (take, 0.3, 1.1), 0.3);
}

INSTANTIATE_TEST_SUITE_P (Follow, FollowContour,
                          ::testing::Values (ContourCase { "FourDbDip", -4.0, -4.0 }, ContourCase { "TenDbDip", -10.0, -6.0 },
                                             ContourCase { "TenDbRise", 10.0, 6.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A take of loud and quiet words with silent pauses, and its reference: the same take under
// steady noise 12 dB below the loud words. The noise makes the quiet words read louder in the
// reference; following that would raise them, and the noise the model took out with them.
TEST (Follow, FollowsTheVoiceUnderSteadyNoiseNotTheNoise)
{
    const std::size_t n = 8 * 48000;
    const std::vector<float> words = noise (n, 3);
    std::vector<float> take (n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double second = std::fmod ((double) i / 48000.0, 2.0);
        const double gain = second < 0.5 ? 0.0 : second < 1.2 ? 1.0 : second < 1.9 ? 0.25 : 0.0; // quiet words 12 dB down
        take[i] = (float) (words[i] * gain);
    }
    const std::vector<float> hiss = noise (n, 4);
    std::vector<float> reference (take);
    for (std::size_t i = 0; i < n; ++i)
        reference[i] += hiss[i] * 0.25f;

    const std::vector<float> out = hv::follow (reference, take);
    ASSERT_EQ (out.size(), take.size());
    for (double start = 1.3; start < 8.0; start += 2.0)
        EXPECT_NEAR (fixtures::levelDb (out, start, start + 0.5), fixtures::levelDb (take, start, start + 0.5), 0.5)
            << "quiet word at " << start << " s";
}

// A burst of street noise over a steady voice, which the model removed: the reference is loud
// there only because of the noise, and raising the cleaned take to it would bring the burst's
// swell back as a swell of the voice.
TEST (Follow, DoesNotFollowANoiseBurstTheTakeNoLongerHas)
{
    const std::vector<float> take = noise (4 * 48000);
    const std::vector<float> burst = withStep (noise (take.size(), 9), 0.0, 4.0, 8.0);
    std::vector<float> reference (take);
    for (std::size_t i = (std::size_t) (1.5 * rate); i < (std::size_t) (2.5 * rate); ++i)
        reference[i] += burst[i];
    ASSERT_GT (fixtures::levelDb (reference, 1.85, 2.15) - fixtures::levelDb (take, 1.85, 2.15), 8.0);

    const std::vector<float> out = hv::follow (reference, take);

    ASSERT_EQ (out.size(), take.size());
    for (const double start : { 0.3, 1.6, 1.85, 2.1, 2.9 })
        EXPECT_NEAR (fixtures::levelDb (out, start, start + 0.3), fixtures::levelDb (take, start, start + 0.3), 0.5)
            << start << " s";
}

// The same burst, bright and over a dull voice, which the model only turned down by 10 dB: what is
// left of it moves with the take and stays coherent with the reference. The take kept its voice
// whole, so there is nothing to follow.
TEST (Follow, DoesNotFollowANoiseBurstTheTakeTurnedDown)
{
    const std::size_t n = 4 * 48000;
    const std::vector<float> source = noise (n), clatter = noise (n, 9);
    std::vector<float> reference (n), take (n);
    double voice = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        voice += 0.15 * ((double) source[i] - voice); // dull: most of its energy below 2 kHz
        const bool burst = i >= (std::size_t) (1.5 * rate) && i < (std::size_t) (2.5 * rate);
        const double street = burst ? 0.6 * bright (clatter, i) : 0.0;
        reference[i] = (float) (voice + street);
        take[i] = (float) (voice + 0.3 * street);
    }
    ASSERT_GT (fixtures::levelDb (reference, 1.85, 2.15) - fixtures::levelDb (take, 1.85, 2.15), 4.0);

    const std::vector<float> out = hv::follow (reference, take);

    ASSERT_EQ (out.size(), take.size());
    for (const double start : { 0.3, 1.6, 1.85, 2.1, 2.9 })
        EXPECT_NEAR (fixtures::levelDb (out, start, start + 0.3), fixtures::levelDb (take, start, start + 0.3), 0.5)
            << start << " s";
}

struct FollowLengthCase
{
    std::size_t referenceLength;
    std::size_t takeLength;
    bool corrected;
};

std::ostream& operator<< (std::ostream& os, const FollowLengthCase& c)
{
    return os << "reference " << c.referenceLength << ", take " << c.takeLength;
}

class FollowLength : public ::testing::TestWithParam<FollowLengthCase>
{
};

// The output is the common part of the two; below one 0.4-s envelope window it is left alone.
// The reference dips for a tenth of a second, which the take, louder there, follows at any length.
TEST_P (FollowLength, FollowsTheLengthRules)
{
    const FollowLengthCase& c = GetParam();
    const std::vector<float> source = noise (std::max (c.referenceLength, c.takeLength));
    const std::vector<float> take (source.begin(), source.begin() + (std::ptrdiff_t) c.takeLength);
    const std::vector<float> reference =
        withStep (std::vector<float> (source.begin(), source.begin() + (std::ptrdiff_t) c.referenceLength), 0.2, 0.3, -8.0);

    const std::vector<float> out = hv::follow (reference, take);

    const std::size_t n = std::min (c.referenceLength, c.takeLength);
    ASSERT_EQ (out.size(), n);
    const std::vector<float> common (take.begin(), take.begin() + (std::ptrdiff_t) n);
    if (c.corrected)
        EXPECT_GT (maxDifference (out, common), 1e-3);
    else
        EXPECT_EQ (out, common);
}

INSTANTIATE_TEST_SUITE_P (Follow, FollowLength,
                          ::testing::Values (FollowLengthCase { 19199, 19199, false }, FollowLengthCase { 19200, 19200, true },
                                             FollowLengthCase { 19199, 30000, false }, FollowLengthCase { 30000, 20000, true }));

//==============================================================================
// The correction on envelopes: activity, the typical offset, the 6-dB limit and the 15-value box.

struct CorrectionCase
{
    const char* name;
    std::vector<double> reference;
    std::vector<double> take;
    std::vector<double> expected; // empty: no correction at all
};

std::ostream& operator<< (std::ostream& os, const CorrectionCase& c) { return os << c.name; }

std::vector<double> constant (double value) { return std::vector<double> (40, value); }

std::vector<double> changedAt (std::vector<double> values, std::size_t index, double value)
{
    values[index] = value;
    return values;
}

/** value / 15 on the 15 envelope values around index 20, 0 elsewhere. */
std::vector<double> boxAround20 (double value)
{
    std::vector<double> v (40, 0.0);
    for (std::size_t f = 13; f <= 27; ++f)
        v[f] = value / 15.0;
    return v;
}

/** value / 15 on the first eight envelope values: the box is divided by 15 even where it is cut off. */
std::vector<double> firstEight (double value)
{
    std::vector<double> v (40, 0.0);
    for (std::size_t f = 0; f < 8; ++f)
        v[f] = value / 15.0;
    return v;
}

/** Four or five values at 0 dB among values at -100 dB: only those are active. */
std::vector<double> activeValues (std::size_t count)
{
    std::vector<double> v (40, -100.0);
    for (std::size_t f = 18; f < 18 + count; ++f)
        v[f] = 0.0;
    return v;
}

class FollowCorrection : public ::testing::TestWithParam<CorrectionCase>
{
};

TEST_P (FollowCorrection, ComesOutAsExpected)
{
    const CorrectionCase& c = GetParam();
    const std::vector<double> smooth = hv::followCorrection (c.reference, c.take);

    ASSERT_EQ (smooth.size(), c.expected.size());
    for (std::size_t f = 0; f < smooth.size(); ++f)
        EXPECT_NEAR (smooth[f], c.expected[f], 1e-12) << "value " << f;
}

INSTANTIATE_TEST_SUITE_P (
    Follow, FollowCorrection,
    ::testing::Values (
        CorrectionCase { "SingleValueReachesAFifteenth", changedAt (constant (-20.0), 20, -17.0), constant (-20.0),
                         boxAround20 (3.0) },
        CorrectionCase { "LimitedToSixDbBeforeSmoothing", changedAt (constant (-20.0), 20, -10.0), constant (-20.0),
                         boxAround20 (6.0) },
        CorrectionCase { "BoxTapersAtTheEnds", changedAt (constant (-20.0), 0, -17.0), constant (-20.0), firstEight (3.0) },
        CorrectionCase { "TypicalOffsetRemoved", changedAt (constant (-17.0), 20, -14.0), constant (-20.0), boxAround20 (3.0) },
        CorrectionCase { "InactiveValuesIgnored", changedAt (constant (-60.0), 5, -40.0), changedAt (activeValues (5), 5, -90.0),
                         std::vector<double> (40, 0.0) },
        CorrectionCase { "FourActiveValuesAreTooFew", changedAt (activeValues (4), 19, 4.0), activeValues (4), {} },
        CorrectionCase { "FiveActiveValuesAreEnough", changedAt (activeValues (5), 20, 4.0), activeValues (5),
                         boxAround20 (4.0) }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Follow, EnvelopeIsTheMeanPowerOverTheSurroundingFourTenthsOfASecond)
{
    // A unit impulse at sample 20000 is inside the windows of values 22 ... 61 (20000 - 9600 ... 20000 + 9599).
    std::vector<float> x (48000, 0.0f);
    x[20000] = 1.0f;

    const std::vector<double> envelope = hv::levelEnvelope (x, x.size());

    ASSERT_EQ (envelope.size(), 100u);
    const double inside = 10.0 * std::log10 (1.0 / 19200.0 + 1e-12);
    const double outside = 10.0 * std::log10 (1e-12);
    for (std::size_t f = 0; f < envelope.size(); ++f)
        EXPECT_NEAR (envelope[f], f >= 22 && f <= 61 ? inside : outside, 1e-9) << "value " << f;
}

//==============================================================================
// Tone anchor

struct NeutralCase
{
    const char* name;
    Target target;
};

std::ostream& operator<< (std::ostream& os, const NeutralCase& c) { return os << c.name; }

class ToneAnchorNeutral : public ::testing::TestWithParam<NeutralCase>
{
};

// With the same balance on both sides, and a target that only shifts every bin by the same amount,
// the equaliser is flat and the take comes back as the analysis and resynthesis give it.
TEST_P (ToneAnchorNeutral, LeavesTheTake)
{
    const std::vector<float> take = withStep (noise (65536), 0.3, 0.6, -40.0);

    const std::vector<double> gains = hv::toneAnchorGains (take, take, GetParam().target);
    ASSERT_EQ (gains.size(), 2049u);
    for (std::size_t k = 0; k < gains.size(); ++k)
        EXPECT_NEAR (gains[k], 1.0, 1e-12) << "bin " << k;

    const std::vector<float> out = hv::toneAnchor (take, take, GetParam().target);
    ASSERT_EQ (out.size(), take.size());
    EXPECT_LT (maxDifference (out, take), 1e-6);
}

INSTANTIATE_TEST_SUITE_P (ToneAnchor, ToneAnchorNeutral,
                          ::testing::Values (NeutralCase { "NoTarget", {} }, NeutralCase { "ThreeDbAt1kHz", { { 1000.0, 3.0 } } },
                                             NeutralCase { "MinusFiveDbAt50Hz", { { 50.0, -5.0 } } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ToneAnchor, RaisesABrightReferencesHighBandBySixDbAtMost)
{
    const std::vector<float> take = noise (131072);
    const std::vector<float> reference = raisedAbove (take, 4000.0, 10.0);

    const std::vector<double> gains = hv::toneAnchorGains (reference, take, {});

    const double limit = std::pow (10.0, 6.0 / 20.0);
    for (std::size_t k = 0; k < gains.size(); ++k)
    {
        const double hz = (double) k * 11.71875;
        EXPECT_LE (gains[k], limit + 1e-12) << hz << " Hz";
        if (hz >= 300.0 && hz <= 3000.0)
        {
            EXPECT_NEAR (gains[k], 1.0, 0.01) << hz << " Hz";
        }
        if (hz >= 5000.0 && hz <= 16000.0)
        {
            EXPECT_NEAR (gains[k], limit, 1e-9) << hz << " Hz";
        }
        if (hz >= 19200.0)
        {
            EXPECT_EQ (gains[k], 1.0) << hz << " Hz";
        }
    }

    const std::vector<float> out = hv::toneAnchor (reference, take, {});
    EXPECT_NEAR (bandDb (out, 6000.0, 12000.0) - bandDb (take, 6000.0, 12000.0), 6.0, 0.2);
    EXPECT_NEAR (bandDb (out, 500.0, 2000.0) - bandDb (take, 500.0, 2000.0), 0.0, 0.2);
}

TEST (ToneAnchor, PullsADullTakeBackTowardsTheReference)
{
    const std::vector<float> reference = noise (131072);
    std::vector<float> take (reference.size());
    double state = 0.0;
    for (std::size_t i = 0; i < take.size(); ++i)
    {
        state += 0.55 * ((double) reference[i] - state); // a one-pole low-pass, about 3.5 dB down at 7 kHz
        take[i] = (float) state;
    }

    const std::vector<float> out = hv::toneAnchor (reference, take, {});

    const auto tilt = [] (const std::vector<float>& x) { return bandDb (x, 6000.0, 8000.0) - bandDb (x, 500.0, 1000.0); };
    ASSERT_LT (tilt (take) - tilt (reference), -2.5);
    EXPECT_NEAR (tilt (out), tilt (reference), 0.5);
}

// A take the restoration left dull over 1 - 3 kHz, where a voice has most of the band's bins but
// little of its power: its highs come back up, and the voice, whose power lies under 1 kHz, keeps
// its level.
TEST (ToneAnchor, LiftsADullTakesHighsAndKeepsTheVoicesLevel)
{
    const std::vector<float> reference = fixtures::vocalLike (131072);
    const auto highs = fixtures::zeroPhaseHighPassed (reference, 1000.0);
    std::vector<float> take (reference.size());
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = reference[i] - 0.6f * highs[i]; // 8 dB down from 1 kHz up

    const std::vector<float> out = hv::toneAnchor (reference, take, {});

    ASSERT_LT (bandDb (take, 1500.0, 3000.0) - bandDb (reference, 1500.0, 3000.0), -6.0);
    EXPECT_GT (bandDb (out, 1500.0, 3000.0) - bandDb (take, 1500.0, 3000.0), 4.0);
    EXPECT_NEAR (bandDb (out, 150.0, 1000.0) - bandDb (take, 150.0, 1000.0), 0.0, 1.0);
}

// A restored take is the reference's voice without its noise. The hiss made the reference
// brighter, but it is not the voice's tone, and turning the take's highs up towards it would put
// back, as brightness, the noise the restoration removed.
TEST (ToneAnchor, DoesNotReadRemovedNoiseAsTone)
{
    const std::vector<float> hiss = noise (131072, 5);
    std::vector<float> voice (hiss.size());
    const std::vector<float> source = noise (hiss.size());
    double state = 0.0;
    for (std::size_t i = 0; i < voice.size(); ++i)
    {
        state += 0.15 * ((double) source[i] - state); // dull: most of its energy below 2 kHz
        voice[i] = (float) state;
    }
    std::vector<float> reference (voice.size());
    for (std::size_t i = 0; i < voice.size(); ++i)
        reference[i] = voice[i] + 0.5f * hiss[i];
    ASSERT_GT (bandDb (reference, 6000.0, 12000.0) - bandDb (voice, 6000.0, 12000.0), 6.0);

    const std::vector<double> gains = hv::toneAnchorGains (reference, voice, {});

    expectFlat (gains, 300.0, 16000.0, 1.0);
}

// Above a dull voice a band holds nothing but hiss, and the restoration turned it down evenly by
// 10 dB. What is left still moves with the reference, and every cell of the band is kept in the
// same small share, so neither reading tells it from a voice the restoration dulled; the hiss the
// take's pauses show is what tells it.
TEST (ToneAnchor, DoesNotGiveBackAHissTurnedDownWhereTheVoiceHasNothing)
{
    const std::size_t n = 131072;
    const std::vector<float> hiss = noise (n, 5), source = noise (n);

    std::vector<float> reference (n), take (n);
    double voice = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        voice += 0.15 * ((double) source[i] - voice);          // dull: most of its energy below 2 kHz
        const double phrase = i % 36000 < 24000 ? voice : 0.0; // 0.5 s phrases, 0.25 s pauses
        reference[i] = (float) (phrase + 0.6 * bright (hiss, i));
        take[i] = (float) (phrase + 0.6 * std::sqrt (0.1) * bright (hiss, i));
    }
    ASSERT_GT (bandDb (reference, 6000.0, 12000.0) - bandDb (take, 6000.0, 12000.0), 8.0);

    const std::vector<double> gains = hv::toneAnchorGains (reference, take, {});

    expectFlat (gains, 6000.0, 12000.0, 1.0);
}

struct TurnedDownCase
{
    const char* name;
    double hiss; // the hiss's amplitude; the sibilants stay at 0.05
};

std::ostream& operator<< (std::ostream& os, const TurnedDownCase& c) { return os << c.name; }

class ToneAnchorTurnedDown : public ::testing::TestWithParam<TurnedDownCase>
{
};

// A restoration rarely takes a noise out whole: here it keeps the hiss band only in the short
// bursts where a sibilant stands above the hiss and turns it down 10 dB everywhere else. What is
// left of the hiss moves with that gain and stays coherent with the reference, and must not be
// read as brightness the take lacks, however loud the hiss was.
TEST_P (ToneAnchorTurnedDown, DoesNotReadNoiseTurnedDownAsTone)
{
    const std::size_t n = 131072;
    const std::vector<float> hiss = noise (n, 5), source = noise (n), sibilance = noise (n, 9);

    std::vector<float> reference (n), take (n);
    double voice = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        voice += 0.15 * ((double) source[i] - voice); // dull: most of its energy below 2 kHz
        const bool burst = i % 48000 < 7200;          // a sibilant of 0.15 s every second
        const double highs = GetParam().hiss * bright (hiss, i) + (burst ? 0.05 * bright (sibilance, i) : 0.0);
        reference[i] = (float) (voice + highs);
        take[i] = (float) (voice + (burst ? 1.0 : 0.3) * highs);
    }

    const std::vector<double> gains = hv::toneAnchorGains (reference, take, {});

    expectFlat (gains, 6000.0, 10000.0, 1.5);
}

INSTANTIATE_TEST_SUITE_P (ToneAnchor, ToneAnchorTurnedDown,
                          ::testing::Values (TurnedDownCase { "SoftHiss", 0.15 }, TurnedDownCase { "LoudHiss", 0.6 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ToneAnchor, TiltedTargetLowersTheLowsAndRaisesTheHighs)
{
    const std::vector<float> take = noise (65536);
    const Target tilt { { 100.0, 0.0 }, { 10000.0, 6.0 } };

    const std::vector<double> gains = hv::toneAnchorGains (take, take, tilt);

    const auto gainAt = [&gains] (double hz) { return gains[(std::size_t) std::lround (hz / 11.71875)]; };
    EXPECT_LT (gainAt (200.0), 1.0);
    EXPECT_LT (gainAt (500.0), 1.0);
    EXPECT_GT (gainAt (2000.0), 1.0);
    EXPECT_GT (gainAt (5000.0), gainAt (2000.0));
}

struct OffsetCase
{
    const char* name;
    Target target;
    double hz;
    double expectedDb;
};

std::ostream& operator<< (std::ostream& os, const OffsetCase& c) { return os << c.name; }

class ToneTargetOffset : public ::testing::TestWithParam<OffsetCase>
{
};

TEST_P (ToneTargetOffset, IsLinearInLogFrequency)
{
    const OffsetCase& c = GetParam();
    EXPECT_NEAR (hv::toneTargetOffset (c.target, c.hz), c.expectedDb, 1e-12);
}

const Target tiltUp { { 100.0, 0.0 }, { 10000.0, 6.0 } };
const Target notch { { 100.0, 0.0 }, { 1000.0, -6.0 }, { 10000.0, 0.0 } };

INSTANTIATE_TEST_SUITE_P (ToneAnchor, ToneTargetOffset,
                          ::testing::Values (OffsetCase { "EmptyIsZero", {}, 1000.0, 0.0 },
                                             OffsetCase { "HeldBelowTheFirstPoint", tiltUp, 50.0, 0.0 },
                                             OffsetCase { "AtTheFirstPoint", tiltUp, 100.0, 0.0 },
                                             OffsetCase { "HalfwayInOctaves", tiltUp, 1000.0, 3.0 },
                                             OffsetCase { "QuarterWayInOctaves", tiltUp, std::sqrt (10.0) * 100.0, 1.5 },
                                             OffsetCase { "HeldAboveTheLastPoint", tiltUp, 20000.0, 6.0 },
                                             OffsetCase { "SecondSegment", notch, std::sqrt (10.0) * 1000.0, -3.0 },
                                             OffsetCase { "DcCountsAsOneHertz", { { 2.0, 1.0 }, { 4.0, 3.0 } }, 0.0, 1.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ToneAnchor, RejectsTargetFrequenciesWithoutALogarithm)
{
    const std::vector<float> x = noise (20000);
    const Target bad[] = { { { 0.0, 3.0 } },
                           { { -100.0, 3.0 } },
                           { { 100.0, 0.0 }, { std::numeric_limits<double>::quiet_NaN(), 1.0 } } };

    for (const Target& target : bad)
        EXPECT_THROW (hv::toneAnchor (x, x, target), std::invalid_argument);
}

struct ToneLengthCase
{
    std::size_t referenceLength;
    std::size_t takeLength;
    bool equalised;
};

std::ostream& operator<< (std::ostream& os, const ToneLengthCase& c)
{
    return os << "reference " << c.referenceLength << ", take " << c.takeLength;
}

class ToneAnchorLength : public ::testing::TestWithParam<ToneLengthCase>
{
};

// The output has the take's length; below 16384 common samples it is the take; beyond the
// reference's end it is silent.
TEST_P (ToneAnchorLength, FollowsTheLengthRules)
{
    const ToneLengthCase& c = GetParam();
    const std::vector<float> source = noise (std::max (c.referenceLength, c.takeLength));
    const std::vector<float> take (source.begin(), source.begin() + (std::ptrdiff_t) c.takeLength);
    std::vector<float> reference (source.begin(), source.begin() + (std::ptrdiff_t) c.referenceLength);
    for (std::size_t i = 1; i < reference.size(); ++i)
        reference[i] = 0.5f * (reference[i] + source[i - 1]); // duller than the take

    const std::vector<float> out = hv::toneAnchor (reference, take, {});

    ASSERT_EQ (out.size(), take.size());
    if (! c.equalised)
    {
        EXPECT_EQ (out, take);
        return;
    }

    const std::size_t n = std::min (c.referenceLength, c.takeLength);
    EXPECT_GT (maxDifference (std::vector<float> (out.begin(), out.begin() + (std::ptrdiff_t) n), take), 1e-2);
    EXPECT_TRUE (std::all_of (out.begin() + (std::ptrdiff_t) n, out.end(), [] (float v) { return v == 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P (ToneAnchor, ToneAnchorLength,
                          ::testing::Values (ToneLengthCase { 16383, 16383, false }, ToneLengthCase { 16384, 16384, true },
                                             ToneLengthCase { 16383, 40000, false }, ToneLengthCase { 20000, 30000, true },
                                             ToneLengthCase { 30000, 20000, true }));
} // namespace
