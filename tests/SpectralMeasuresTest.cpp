#include "voicing/Loudness.h"
#include "voicing/SpectrumAverage.h"
#include "voicing/Stft.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
const double pi = 3.14159265358979323846;

std::size_t samples (double seconds) { return (std::size_t) std::lround (seconds * rate); }

/** Uniform values in [-1, 1) from a fixed seed, the same on every standard library. */
std::vector<double> whiteNoise (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<double> x (n);
    for (auto& v : x)
        v = (double) rng() / 2147483648.0 - 1.0;
    return x;
}

std::vector<double> tone (std::size_t n, double freq, double amplitude)
{
    std::vector<double> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (2.0 * pi * freq * (double) i / rate);
    return x;
}

/** Voiced syllables at four a second on a gliding pitch, each harmonic weighted by two formant
    bumps, with a breathy noise floor and a 0.4 s pause every 1.5 s: level gating matters. */
std::vector<double> speechLike (double seconds)
{
    const auto n = samples (seconds);
    const auto breath = whiteNoise (n, 7);
    std::vector<double> x (n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double f0 = 150.0 + 60.0 * std::sin (2.0 * pi * 0.7 * t);
        phase += 2.0 * pi * f0 / rate;

        double voiced = 0.0;
        for (int h = 1; h * f0 < 5000.0; ++h)
        {
            const double f = h * f0;
            const double formants =
                std::exp (-std::pow ((f - 600.0) / 250.0, 2.0)) + 0.5 * std::exp (-std::pow ((f - 1800.0) / 400.0, 2.0));
            voiced += (0.05 + formants) * std::sin (h * phase) / h;
        }
        const double syllable = std::pow (std::max (0.0, std::sin (2.0 * pi * 4.0 * t)), 2.0);
        const bool pause = std::fmod (t, 1.5) > 1.1;
        x[i] = pause ? 3e-4 * breath[i] : 0.3 * syllable * voiced + 0.003 * breath[i];
    }
    return x;
}

/** A sustained three-note chord with harmonics, a quiet passage 25 dB down in its middle third. */
std::vector<double> musicLike (double seconds)
{
    const auto n = samples (seconds);
    std::vector<double> x (n, 0.0);
    for (const double root : { 220.0, 277.18, 329.63 })
        for (int h = 1; h <= 6; ++h)
            for (std::size_t i = 0; i < n; ++i)
                x[i] += 0.08 / h * std::sin (2.0 * pi * root * h * (double) i / rate + h);
    for (std::size_t i = n / 3; i < 2 * n / 3; ++i)
        x[i] *= 0.056;
    return x;
}

std::vector<double> noiseLike (double seconds)
{
    auto x = whiteNoise (samples (seconds), 3);
    for (auto& v : x)
        v *= 0.25;
    return x;
}

/** libebur128's integrated loudness. One channel is mapped to EBUR128_LEFT with weight 1, as in
    BS.1770 for a single channel; mapping it to EBUR128_DUAL_MONO would read 3.01 LU higher. */
double referenceLufs (const std::vector<double>& x)
{
    ebur128_state* state = ebur128_init (1, (unsigned long) rate, EBUR128_MODE_I);
    EXPECT_NE (state, nullptr);
    EXPECT_EQ (ebur128_add_frames_double (state, x.data(), x.size()), EBUR128_SUCCESS);
    double loudness = 0.0;
    EXPECT_EQ (ebur128_loudness_global (state, &loudness), EBUR128_SUCCESS);
    ebur128_destroy (&state);
    return loudness;
}

double maxDeviation (const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}
} // namespace

//==============================================================================
// Integrated loudness

struct LoudnessFixture
{
    const char* name;
    std::vector<double> (*make) (double);
    double seconds;
};

class LufsAgreement : public ::testing::TestWithParam<LoudnessFixture>
{
};

TEST_P (LufsAgreement, MatchesLibebur128)
{
    const auto fixture = GetParam();
    const auto x = fixture.make (fixture.seconds);
    const double ours = hv::fin::lufs (x);
    const double reference = referenceLufs (x);
    EXPECT_NEAR (ours, reference, 0.05) << fixture.name;
    RecordProperty ("lufs", std::to_string (ours));
    RecordProperty ("differenceFromLibebur128", (std::ostringstream() << std::scientific << ours - reference).str());
    EXPECT_GT (ours, -40.0); // a real reading, not a gate's floor
}

INSTANTIATE_TEST_SUITE_P (
    Fixtures, LufsAgreement,
    ::testing::Values (LoudnessFixture { "speech_0_45s", speechLike, 0.45 }, LoudnessFixture { "speech_9s", speechLike, 9.0 },
                       LoudnessFixture { "music_0_6s", musicLike, 0.6 }, LoudnessFixture { "music_12s", musicLike, 12.0 },
                       LoudnessFixture { "noise_1s", noiseLike, 1.0 }, LoudnessFixture { "noise_5s", noiseLike, 5.0 }),
    [] (const auto& test) { return std::string (test.param.name); });

struct LoudnessCase
{
    const char* name;
    std::vector<double> signal;
    double expected;
    double tolerance;
};

std::vector<LoudnessCase> loudnessCases()
{
    auto halfTone = tone (18000, 997.0, 1.0);
    std::fill (halfTone.begin() + 9000, halfTone.end(), 0.0);
    return {
        { "sine_997Hz_minus20dBFS_10s", tone (samples (10.0), 997.0, 0.1), -23.01, 0.01 },
        { "sine_997Hz_0dBFS_10s", tone (samples (10.0), 997.0, 1.0), -3.01, 0.01 },
        // Too short to gate: half tone, half silence is one mean square, 3 dB down.
        { "half_sine_18000_samples", halfTone, -6.02, 0.03 },
        { "silence_10s", std::vector<double> (samples (10.0), 0.0), -70.0, 0.0 },
        { "silence_one_block", std::vector<double> (19200, 0.0), -70.0, 0.0 },
        { "silence_below_one_block", std::vector<double> (19199, 0.0), -200.691, 1e-9 },
        { "empty", {}, -200.691, 1e-9 },
    };
}

class LufsCalibration : public ::testing::TestWithParam<LoudnessCase>
{
};

TEST_P (LufsCalibration, ReadsTheStandardsLevel)
{
    const auto& c = GetParam();
    EXPECT_NEAR (hv::fin::lufs (c.signal), c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (Cases, LufsCalibration, ::testing::ValuesIn (loudnessCases()),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (Lufs, RelativeGateIgnoresQuietPassages)
{
    // Ten seconds of a 0 dBFS tone and ten of the same tone 30 dB down: the quiet half falls
    // under the relative gate, so the reading is the loud half's (less 0.07 dB for the blocks
    // that straddle the step), not 3 dB below it.
    auto x = tone (samples (20.0), 997.0, 1.0);
    for (std::size_t i = x.size() / 2; i < x.size(); ++i)
        x[i] *= std::pow (10.0, -30.0 / 20.0);
    EXPECT_NEAR (hv::fin::lufs (x), -3.08, 0.02);
}

//==============================================================================
// Short-time spectra

class StftRoundTrip : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P (StftRoundTrip, ReproducesTheSignal)
{
    const std::size_t n = GetParam();
    const auto x = whiteNoise (n, 11);
    const auto spectrum = hv::fin::stft (x);

    EXPECT_EQ (spectrum.frames, (std::int64_t) ((n + 511) / 512 + 1));
    ASSERT_EQ (spectrum.bins.size(), (std::size_t) spectrum.frames * 1025);

    const auto y = hv::fin::istft (spectrum, n);
    ASSERT_EQ (y.size(), n);
    EXPECT_LT (maxDeviation (x, y), 1e-12);
}

INSTANTIATE_TEST_SUITE_P (Lengths, StftRoundTrip,
                          ::testing::Values (0, 1, 2, 511, 512, 513, 1024, 2047, 2048, 2049, 3000, 4097, 48333));

TEST (Stft, FramesAreCentredOnMultiplesOfTheHop)
{
    // A unit impulse at sample s shows in frame i as the window value at s - 512 i + 1024 with
    // the linear phase of that position.
    constexpr std::size_t s = 700;
    std::vector<double> x (3000, 0.0);
    x[s] = 1.0;
    const auto spectrum = hv::fin::stft (x);
    const auto& win = hv::fin::window();

    for (std::int64_t i = 0; i < spectrum.frames; ++i)
    {
        const std::int64_t j = (std::int64_t) s - 512 * i + 1024;
        const double w = (j >= 0 && j < 2048) ? win.w[(std::size_t) j] : 0.0;
        double err = 0.0;
        for (int k = 0; k < 1025; ++k)
        {
            const auto expected = std::polar (w / win.sum, -2.0 * pi * k * (double) j / 2048.0);
            err = std::max (err, std::abs (spectrum.bins[(std::size_t) i * 1025 + (std::size_t) k] - expected));
        }
        EXPECT_LT (err, 1e-12 / win.sum) << "frame " << i;
    }
}

TEST (Stft, BinCentredCosineReadsHalfItsAmplitude)
{
    const double amplitude = 0.8;
    const auto x = tone (20000, 64 * 23.4375, amplitude); // bin 64
    const auto spectrum = hv::fin::stft (x);
    for (std::int64_t i = 4; i < spectrum.frames - 4; ++i)
        ASSERT_NEAR (std::abs (spectrum.bins[(std::size_t) i * 1025 + 64]), amplitude / 2.0, 1e-4) << "frame " << i;
}

TEST (Stft, ResynthesisAppliesSpectralGains)
{
    // Two tones; removing one bin's neighbourhood in every frame leaves the other tone alone.
    const auto keep = tone (30000, 40 * 23.4375, 0.5);
    const auto drop = tone (30000, 300 * 23.4375, 0.5);
    std::vector<double> x (keep.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = keep[i] + drop[i];

    auto spectrum = hv::fin::stft (x);
    for (std::int64_t f = 0; f < spectrum.frames; ++f)
        for (int k = 250; k <= 350; ++k)
            spectrum.bins[(std::size_t) f * 1025 + (std::size_t) k] = 0.0;
    const auto y = hv::fin::istft (spectrum, x.size());

    double err = 0.0;
    for (std::size_t i = 4096; i < x.size() - 4096; ++i)
        err = std::max (err, std::abs (y[i] - keep[i]));
    EXPECT_LT (err, 1e-4);
}

TEST (Stft, ResynthesisRejectsAMalformedSpectrum)
{
    hv::fin::Spec spectrum;
    spectrum.frames = 3;
    spectrum.bins.resize (2 * 1025);
    EXPECT_THROW (hv::fin::istft (spectrum, 100), std::invalid_argument);
}

//==============================================================================
// Long-term average spectrum

TEST (Ltas, SumsHannPowerOfTheSelectedBlocksOnly)
{
    // Blocks 0, 2 and 3 hold a cosine on bin 100; blocks 1 and 4 a louder one on bin 300, which
    // the mask leaves out (block 4 lies beyond the mask's end).
    constexpr double a = 0.5;
    std::vector<double> x (5 * 2048);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const std::size_t block = i / 2048;
        const bool selected = block == 0 || block == 2 || block == 3;
        const double bin = selected ? 100.0 : 300.0;
        x[i] = (selected ? a : 4.0 * a) * std::cos (2.0 * pi * bin * (double) i / 2048.0);
    }
    const auto power = hv::fin::ltas (x, { 1, 0, 1, 1 });
    ASSERT_EQ (power.size(), 1025u);

    // Periodic Hann on a bin-centred cosine: 512 a in its bin, -256 a in each neighbour.
    EXPECT_NEAR (power[100], 3.0 * std::pow (512.0 * a, 2.0), 1e-6);
    EXPECT_NEAR (power[99], 3.0 * std::pow (256.0 * a, 2.0), 1e-6);
    EXPECT_NEAR (power[101], 3.0 * std::pow (256.0 * a, 2.0), 1e-6);
    EXPECT_LT (power[300], 1e-12);
    EXPECT_LT (power[200], 1e-12);
}

TEST (Ltas, BlockRunningPastTheEndReadsZeros)
{
    const auto x = whiteNoise (2 * 2048 + 700, 5);
    auto padded = x;
    padded.resize (3 * 2048, 0.0);
    const std::vector<char> mask { 0, 1, 1 };
    EXPECT_EQ (hv::fin::ltas (x, mask), hv::fin::ltas (padded, mask));
}

//==============================================================================
// Fractional-octave smoothing

struct SmoothCase
{
    const char* name;
    double octaves;
    int bin;
    int halfWidth; // expected
};

class LogSmoothWidth : public ::testing::TestWithParam<SmoothCase>
{
};

TEST_P (LogSmoothWidth, AveragesTheBandAroundEachBin)
{
    // Over a power of j^2 the mean of bins k - h ... k + h is k^2 + h (h + 1) / 3, which reveals h.
    const auto c = GetParam();
    std::vector<double> power (1025);
    for (std::size_t j = 0; j < power.size(); ++j)
        power[j] = (double) (j * j);
    const auto out = hv::fin::logSmooth (power, 1, c.octaves);

    const double k = c.bin, h = c.halfWidth;
    EXPECT_NEAR (out[(std::size_t) c.bin], k * k + h * (h + 1.0) / 3.0, 1e-9 * k * k);
}

// Two octaves give b = 2 - 1/2 = 1.5 exactly, so k * b / 2 = 0.75 k lands on halves: ties go
// to the even neighbour (4.5 -> 4, 7.5 -> 8, 10.5 -> 10).
INSTANTIATE_TEST_SUITE_P (
    Bins, LogSmoothWidth,
    ::testing::Values (SmoothCase { "two_octaves_bin_2", 2.0, 2, 2 }, SmoothCase { "two_octaves_bin_3", 2.0, 3, 2 },
                       SmoothCase { "two_octaves_bin_6", 2.0, 6, 4 }, SmoothCase { "two_octaves_bin_10", 2.0, 10, 8 },
                       SmoothCase { "two_octaves_bin_14", 2.0, 14, 10 }, SmoothCase { "two_octaves_bin_18", 2.0, 18, 14 },
                       SmoothCase { "zero_octaves_bin_500", 0.0, 500, 1 }, SmoothCase { "third_octave_bin_2", 1.0 / 3.0, 2, 1 },
                       SmoothCase { "third_octave_bin_200", 1.0 / 3.0, 200, 23 }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST (LogSmooth, ClipsAtTheEdgesAndKeepsFramesApart)
{
    std::vector<double> power (2 * 1025, 7.0);
    for (std::size_t j = 0; j < 1025; ++j)
        power[j] = (double) (j * j);
    const auto out = hv::fin::logSmooth (power, 2, 0.0);

    EXPECT_DOUBLE_EQ (out[0], 0.5);                                          // bins 0 and 1
    EXPECT_DOUBLE_EQ (out[1024], (1023.0 * 1023.0 + 1024.0 * 1024.0) / 2.0); // bins 1023 and 1024
    for (std::size_t j = 1025; j < out.size(); ++j)
        ASSERT_EQ (out[j], 7.0) << "bin " << j - 1025 << " of the second frame";
}

TEST (LogSmooth, RejectsAMismatchedFrameCount)
{
    EXPECT_THROW (hv::fin::logSmooth (std::vector<double> (1025), 2, 1.0), std::invalid_argument);
}
