#include "voicing/MicModel.h"
#include "voicing/NonlinearCore.h"
#include "voicing/Oversampler.h"
#include "voicing/StagePhysics.h"
#include "voicing/Transformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
const double pi = 3.14159265358979323846;

std::vector<double> tone (std::size_t n, double freq, double amplitude, double rate)
{
    std::vector<double> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (2.0 * pi * freq * (double) i / rate);
    return x;
}

/** Complex amplitude of the component at freq over x[from, to), relative to a sine of phase 0. */
std::complex<double> component (const std::vector<double>& x, std::size_t from, std::size_t to, double freq, double rate)
{
    std::complex<double> sum;
    for (std::size_t i = from; i < to; ++i)
        sum += x[i] * std::polar (1.0, -2.0 * pi * freq * (double) i / rate);
    return sum * (2.0 / (double) (to - from)) * std::complex<double> (0.0, 1.0);
}

double responseDb (const std::array<double, hv::mic::Oversampler::length>& taps, double freq)
{
    std::complex<double> sum;
    for (std::size_t n = 0; n < taps.size(); ++n)
        sum += taps[n] * std::polar (1.0, -2.0 * pi * freq * (double) n / 192000.0);
    return 20.0 * std::log10 (std::abs (sum));
}

/** The core as the pure rate-change round trip: no amplifier, no transformer. */
hv::mic::Model linearOnly()
{
    auto m = hv::mic::hv87();
    m.drive = 0.0;
    m.transformer = false;
    return m;
}
} // namespace

//==============================================================================
// Oversampler

TEST (Oversampler, KaiserLowpassAtTheWorkingNyquist)
{
    const auto& taps = hv::mic::oversampler().taps;

    for (std::size_t n = 0; n < taps.size(); ++n)
        ASSERT_EQ (taps[n], taps[taps.size() - 1 - n]) << "linear phase needs symmetric taps, tap " << n;
    EXPECT_EQ (taps[64], 0.25);
    EXPECT_LT (std::abs (taps[0]), 1e-18);

    EXPECT_NEAR (std::accumulate (taps.begin(), taps.end(), 0.0), 1.0, 1e-4);
    for (std::size_t p = 0; p < 4; ++p)
    {
        double phaseSum = 0.0;
        for (std::size_t n = p; n < taps.size(); n += 4)
            phaseSum += taps[n];
        EXPECT_NEAR (4.0 * phaseSum, 1.0, 1e-4) << "each interpolation phase passes DC at unit gain, phase " << p;
    }

    for (double f = 0.0; f <= 20000.0; f += 250.0)
        ASSERT_NEAR (responseDb (taps, f), 0.0, 0.002) << f << " Hz";
    EXPECT_NEAR (responseDb (taps, 24000.0), -6.02, 0.05);
    for (double f = 28000.0; f <= 96000.0; f += 100.0)
        ASSERT_LT (responseDb (taps, f), -80.0) << f << " Hz";
}

//==============================================================================
// The core: timing and silence

class CoreImpulse : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P (CoreImpulse, RoundTripIsZeroPhaseAndTheSameEverywhere)
{
    // Without the nonlinear stages the core is a linear filter: its impulse response must be
    // centred on the impulse (no net delay), symmetric, and the same wherever the impulse falls.
    constexpr std::size_t n = 3 * 4096 + 123;
    constexpr std::size_t reach = 40;
    const std::size_t at = GetParam();

    std::vector<double> reference (n, 0.0);
    reference[6000] = 1.0;
    hv::mic::nonlinearCore (reference, linearOnly());

    std::vector<double> x (n, 0.0);
    x[at] = 1.0;
    hv::mic::nonlinearCore (x, linearOnly());

    EXPECT_NEAR (x[at], reference[6000], 1e-15);
    EXPECT_GT (x[at], 0.5);
    double total = x[at];
    for (std::size_t d = 1; d <= reach; ++d)
    {
        ASSERT_NEAR (x[at + d], x[at - d], 1e-15) << "lag " << d;
        ASSERT_NEAR (x[at + d], reference[6000 + d], 1e-15) << "lag " << d;
        ASSERT_LT (std::abs (x[at + d]), x[at]);
        total += 2.0 * x[at + d];
    }
    EXPECT_NEAR (total, 1.0, 1e-3);
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i + reach < at || i > at + reach)
        {
            ASSERT_EQ (x[i], 0.0) << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Positions, CoreImpulse, ::testing::Values (40, 41, 4063, 4064, 4095, 4096, 4097, 8191, 8192, 12000));

TEST (NonlinearCore, SmallToneComesBackAlignedAndUnchanged)
{
    constexpr double rate = 48000.0, amplitude = 0.01;
    const auto x = tone (24000, 1000.0, amplitude, rate);
    auto y = x;
    hv::mic::nonlinearCore (y, hv::mic::hv87());
    ASSERT_EQ (y.size(), x.size());

    // After the transformer's 6 Hz corner has settled, sample for sample within 1 % (its phase
    // lead at 1 kHz is 0.34 degrees, 0.6 %): one sample of delay would leave errors of 13 %.
    double err = 0.0;
    for (std::size_t i = 12000; i < x.size() - 100; ++i)
        err = std::max (err, std::abs (y[i] - x[i]));
    EXPECT_LT (err, 0.01 * amplitude);

    const auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (std::size_t i = 12000; i < x.size() - 100; ++i)
            sum += x[i] * y[(std::size_t) ((int) i + lag)];
        return sum;
    };
    const double atZero = correlation (0);
    for (const int lag : { -3, -2, -1, 1, 2, 3 })
        EXPECT_LT (correlation (lag), atZero) << "lag " << lag;
}

TEST (NonlinearCore, OutputDependsOnlyOnInputUpTo32SamplesAhead)
{
    // The decimator reads 32 working-rate samples ahead and everything else is causal, so a take
    // cut short gives exactly the same samples up to 32 before its new end, whether it runs in one
    // pass or in several handed between threads.
    auto x = tone (30000, 180.0, 3.0, 48000.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] *= 0.5 + 0.5 * std::sin (2.0 * pi * 3.0 * (double) i / 48000.0) + 0.1 * std::sin (0.37 * (double) (i * i % 1000));
    auto whole = x;
    hv::mic::nonlinearCore (whole, hv::mic::hv87());

    for (const std::size_t length : { 100, 5000, 8160, 8161, 9000, 20000 })
    {
        std::vector<double> part (x.begin(), x.begin() + (std::ptrdiff_t) length);
        hv::mic::nonlinearCore (part, hv::mic::hv87());
        for (std::size_t i = 0; i + 32 < length; ++i)
            ASSERT_EQ (part[i], whole[i]) << "length " << length << ", sample " << i;
        EXPECT_NE (part.back(), whole[length - 1]) << "the cut must show in the last samples, length " << length;
    }
}

TEST (NonlinearCore, SilenceStaysExactlySilent)
{
    for (const std::size_t n : { 1, 100, 4096, 20000 })
    {
        std::vector<double> x (n, 0.0);
        hv::mic::nonlinearCore (x, hv::mic::hv87());
        ASSERT_EQ (x.size(), n);
        for (const double v : x)
            ASSERT_EQ (v, 0.0) << "length " << n;
    }
}

TEST (NonlinearCore, LoudSignalIsShapedButStaysFinite)
{
    // Far past the table's +-3 V input: the amplifier clips asymmetrically, which adds even
    // harmonics, and nothing blows up.
    constexpr double rate = 48000.0;
    auto y = tone (48000, 200.0, 20.0, rate);
    hv::mic::nonlinearCore (y, hv::mic::hv87());

    double peak = 0.0;
    for (const double v : y)
    {
        ASSERT_TRUE (std::isfinite (v));
        peak = std::max (peak, std::abs (v));
    }
    EXPECT_LT (peak, 10.0); // clipped near the table's end values (2.4 V / 0.378 V per unit = 6.3), plus filter overshoot
    const double fundamental = std::abs (component (y, 24000, 48000, 200.0, rate));
    const double second = std::abs (component (y, 24000, 48000, 400.0, rate));
    EXPECT_GT (second, 0.01 * fundamental);
}

//==============================================================================
// Amplifier

TEST (StagePhysics, TransistorTableIsUnitSlopeThroughZeroAndClipsAsymmetrically)
{
    const auto model = hv::mic::hv87();
    const hv::mic::StagePhysics stage (model);
    EXPECT_EQ (stage.cathodeVoltage, 0.0);
    EXPECT_GT (stage.restOutput, 0.3 * model.supply); // biased well inside the rails
    EXPECT_LT (stage.restOutput, 0.7 * model.supply);
    EXPECT_GT (stage.raw (-0.1), stage.raw (0.1)); // common source inverts

    const auto t = hv::mic::transferTable (model);
    ASSERT_EQ (t.size(), 4097u);
    const double step = model.inputRange / 2048.0;
    EXPECT_EQ (t[2048], 0.0);
    EXPECT_NEAR ((t[2049] - t[2047]) / (2.0 * step), 1.0, 1e-3);
    // Below -2.5 V the transistor is cut off, above about +2.3 V the drain sits at ground, and the
    // curve is flat there; in between it rises throughout.
    for (std::size_t j = 0; j < 4096; ++j)
        ASSERT_LE (t[j], t[j + 1]) << "entry " << j;
    for (std::size_t j = 400; j < 3500; ++j)
        ASSERT_LT (t[j], t[j + 1]) << "entry " << j;

    // The drain swings further towards ground than towards the supply.
    EXPECT_GT (t[4096], 2.0);
    EXPECT_LT (t[0], -1.5);
    EXPECT_GT (std::abs (t[4096] + t[0]), 0.2);

    // Beyond +-inputRange volts (|s| > 7.93 at the HV-87's drive) the table holds its end values.
    for (const double s : { 7.94, 20.0, 1e6 })
    {
        EXPECT_DOUBLE_EQ (hv::mic::amplify (t.data(), s, model.drive, model.inputRange), t[4096] / model.drive);
        EXPECT_DOUBLE_EQ (hv::mic::amplify (t.data(), -s, model.drive, model.inputRange), t[0] / model.drive);
    }
}

struct TriodeCase
{
    const char* name;
    hv::mic::Model model;
};

class TriodeTable : public ::testing::TestWithParam<TriodeCase>
{
};

TEST_P (TriodeTable, IsMonotoneBoundedAndUnitSlopeAtRest)
{
    const auto& model = GetParam().model;
    const hv::mic::StagePhysics stage (model);
    EXPECT_GT (stage.cathodeVoltage, 0.5); // self-bias across the cathode resistor
    EXPECT_LT (stage.cathodeVoltage, 5.0);
    EXPECT_GT (stage.restOutput, 0.3 * model.supply);
    EXPECT_LT (stage.restOutput, 0.8 * model.supply);

    const auto t = hv::mic::transferTable (model);
    ASSERT_EQ (t.size(), 4097u);
    const double step = model.inputRange / 2048.0;
    EXPECT_NEAR (t[2048], 0.0, 1e-9);
    EXPECT_NEAR ((t[2049] - t[2047]) / (2.0 * step), 1.0, 1e-3);
    for (std::size_t j = 0; j < 4096; ++j)
    {
        ASSERT_TRUE (std::isfinite (t[j]));
        ASSERT_LE (t[j], t[j + 1]) << "entry " << j;
    }
    // The plate cannot swing past the rails: at most the supply, over the small-signal gain.
    EXPECT_GT (t[0], -model.supply);
    EXPECT_LT (t[4096], model.supply);
    EXPECT_LT (t[0], -1.0);
    EXPECT_GT (t[4096], 1.0);
}

hv::mic::Model u67OpenLoop()
{
    auto m = hv::mic::u67();
    m.feedback = 0.0;
    return m;
}

INSTANTIATE_TEST_SUITE_P (Presets, TriodeTable,
                          ::testing::Values (TriodeCase { "u67_feedback", hv::mic::u67() },
                                             TriodeCase { "c800g", hv::mic::c800g() },
                                             TriodeCase { "u67_open_loop", u67OpenLoop() }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (StagePhysics, FeedbackStraightensTheTriode)
{
    const auto closed = hv::mic::transferTable (hv::mic::u67());
    const auto open = hv::mic::transferTable (u67OpenLoop());
    const double range = hv::mic::u67().inputRange;

    // Within a quarter of the range either side of rest, the fed-back curve stays nearer the
    // unit-slope line.
    double closedErr = 0.0, openErr = 0.0;
    for (std::size_t j = 1536; j <= 2560; ++j)
    {
        const double x = ((double) j / 2048.0 - 1.0) * range;
        closedErr = std::max (closedErr, std::abs (closed[j] - x));
        openErr = std::max (openErr, std::abs (open[j] - x));
    }
    EXPECT_LT (closedErr, 0.5 * openErr);
}

TEST (StagePhysics, UnusableAmplifiersAreRejected)
{
    auto unknownKind = hv::mic::hv87();
    unknownKind.kind = 2;
    EXPECT_THROW ((void) hv::mic::StagePhysics (unknownKind), std::invalid_argument);

    // A transistor whose pinch-off lies above 0 V sits cut off at rest: no gain to normalise by.
    auto cutOff = hv::mic::hv87();
    cutOff.pinchOff = 0.5;
    EXPECT_THROW ((void) hv::mic::transferTable (cutOff), std::invalid_argument);
}

//==============================================================================
// Transformer

struct CornerCase
{
    double freq;
    double gainDb;
    double gainTolerance;
};

class TransformerSmallSignal : public ::testing::TestWithParam<CornerCase>
{
};

TEST_P (TransformerSmallSignal, IsASixHertzFirstOrderHighPass)
{
    constexpr double rate = 192000.0, amplitude = 1e-3;
    const auto c = GetParam();
    const std::size_t periods = (std::size_t) std::max (12.0, c.freq * 1.0);
    const std::size_t n = (std::size_t) std::lround (2.0 * (double) periods * rate / c.freq);
    auto y = tone (n, c.freq, amplitude, rate);

    hv::mic::Transformer transformer (hv::mic::hv87());
    transformer.process (y.data(), y.size());

    // The second half, after the corner's transient, measured over whole periods.
    const auto a = component (y, n / 2, n, c.freq, rate) / amplitude;
    EXPECT_NEAR (20.0 * std::log10 (std::abs (a)), c.gainDb, c.gainTolerance) << c.freq << " Hz";
    const double leadDegrees = 90.0 - std::atan (c.freq / 6.0) * 180.0 / pi;
    EXPECT_NEAR (std::arg (a) * 180.0 / pi, leadDegrees, 0.5) << c.freq << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Frequencies, TransformerSmallSignal,
                          ::testing::Values (CornerCase { 6.0, -3.01, 0.05 }, CornerCase { 100.0, -0.016, 0.01 },
                                             CornerCase { 300.0, 0.0, 0.01 }, CornerCase { 1000.0, 0.0, 0.005 }));

TEST (Transformer, LoudBassSaturatesTheCore)
{
    constexpr double rate = 192000.0, freq = 100.0;
    const std::size_t n = (std::size_t) rate; // 100 periods

    const auto measure = [&] (double amplitude, double& peakMagnetisation)
    {
        auto y = tone (n, freq, amplitude, rate);
        hv::mic::Transformer transformer (hv::mic::hv87());
        peakMagnetisation = 0.0;
        for (std::size_t i = 0; i < n; i += 960)
        {
            transformer.process (y.data() + i, std::min<std::size_t> (960, n - i));
            peakMagnetisation = std::max (peakMagnetisation, std::abs (transformer.magnetisation()));
        }
        const double fundamental = std::abs (component (y, n / 2, n, freq, rate));
        const double third = std::abs (component (y, n / 2, n, 3.0 * freq, rate));
        return std::make_pair (20.0 * std::log10 (fundamental / amplitude), 20.0 * std::log10 (third / fundamental));
    };

    double quietM = 0.0, loudM = 0.0;
    const auto [quietGain, quietThird] = measure (1e-3, quietM);
    const auto [loudGain, loudThird] = measure (3.0, loudM);

    EXPECT_LT (quietThird, -100.0);
    EXPECT_GT (loudThird, -65.0);           // hysteresis distortion
    EXPECT_LT (loudGain, quietGain - 0.03); // the core's permeability falls, the corner rises
    EXPECT_GT (loudM, 0.01);
    EXPECT_LE (loudM, 1.0);
}

TEST (StagePhysics, TableLookupsAreSafeAgainstNonFiniteInput)
{
    // A NaN passes std::clamp; as a table index it read far outside the table.
    const auto model = hv::mic::hv87();
    const auto t = hv::mic::transferTable (model);
    for (double bad : { std::nan (""), HUGE_VAL, -HUGE_VAL })
    {
        const double y = hv::mic::amplify (t.data(), bad, model.drive, model.inputRange);
        EXPECT_FALSE (std::isnan (y)) << bad;
        EXPECT_LE (std::abs (y), model.inputRange / model.drive * 4.0) << bad;
    }
}

TEST (Transformer, ComesBackExactlyToRestAfterALongSilence)
{
    // After a loud passage the field decays into the subnormal range; it must reach zero, with
    // the core's remanence kept, or the shortcut for silence never applies again and every
    // sample of a silent tail costs far more.
    auto model = hv::mic::hv87();
    hv::mic::Transformer transformer (model);
    auto loud = tone (19200, 100.0, 0.5, 192000.0);
    transformer.process (loud.data(), loud.size());
    EXPECT_NE (transformer.field(), 0.0);

    std::vector<double> silence (192000, 0.0);
    for (int second = 0; second < 5; ++second)
    {
        std::fill (silence.begin(), silence.end(), 0.0);
        transformer.process (silence.data(), silence.size());
    }
    EXPECT_EQ (transformer.field(), 0.0);
    EXPECT_NE (transformer.magnetisation(), 0.0) << "the core keeps its remanence";
    for (double v : silence)
        ASSERT_EQ (v, 0.0);
}
