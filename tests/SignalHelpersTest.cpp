/*
 * Checks the transform, resampler, convolution, ordered parallel loop and overlap-add framing by
 * three means: results known in closed form, round trips that must return the input, and
 * comparison with slower direct or reference versions. Inputs come from seeded generators or
 * formulas, so a failing case repeats with the same data. Most checks are parameterised suites, in
 * which a table of cases feeds one test body and a small lambda or function builds each case's
 * name. Tolerances follow the size of the result, such as the spectrum's peak or the sum of the
 * kernel's magnitudes, where that size varies between cases.
 */
#include "SignalFixtures.h"
#include "restore/Restorer.h"
#include "signal/Convolve.h"
#include "signal/Fft.h"
#include "signal/FftReference.h"
#include "signal/Frames.h"
#include "signal/OrderedParallel.h"
#include "signal/Resample.h"
#include "signal/ResampleReference.h"
#include "signal/Windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using Spectrum = std::vector<std::complex<double>>;
using FftFunction = void (*) (Spectrum&, bool);

const double pi = 3.14159265358979323846;

// Real and imaginary parts are drawn separately from [-1, 1), so a magnitude can reach about 1.41.
// The braced list evaluates its two draws left to right, which keeps the sequence fixed for a
// seed.
Spectrum randomSpectrum (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    Spectrum a (n);
    for (auto& z : a)
        z = { dist (rng), dist (rng) };
    return a;
}

// Samples lie in [-1, 1), a bound that the absolute tolerances of the resampling and convolution
// tests rely on.
std::vector<float> randomSignal (std::size_t n, unsigned seed) { return fixtures::uniformNoise<float> (n, seed); }

double maxMagnitude (const Spectrum& a)
{
    double m = 0.0;
    for (const auto& z : a)
        m = std::max (m, std::abs (z));
    return m;
}

// Gives the largest distance between matching elements. The loop runs over a and indexes b with
// it, so b must be at least as long as a.
double maxDeviation (const Spectrum& a, const Spectrum& b)
{
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

// Rounds to whole hertz because the text goes into a test name, where GoogleTest accepts letters,
// digits and underscores but no decimal point. Rates that differ by less than a hertz can
// therefore share a name.
std::string rateName (double rate)
{
    std::string s = std::to_string ((long long) std::llround (rate));
    return s;
}

//==============================================================================
// FFT: known transforms and round trips, for the production transform and the plain one alike.

struct FftImplementation
{
    // Becomes part of the generated test names, so it must be unique in the table and hold only
    // characters valid there.
    const char* name;
    FftFunction fn;
};

// Every entry runs through the same property tests, so adding a transform here is enough to cover
// it. An entry must be a free or static function, since the table holds plain function pointers.
const FftImplementation fftImplementations[] = { { "Fftw", &hv::fft },
                                                 { "RestorerName", &hv::Restorer::fft },
                                                 { "Reference", &hv::fftReference } };

// The parameter pairs an implementation with a size, and the helpers below unpack it so that the
// test bodies name neither.
class FftProperties : public testing::TestWithParam<std::tuple<FftImplementation, std::size_t>>
{
protected:
    void transform (Spectrum& a, bool inverse) const { std::get<0> (GetParam()).fn (a, inverse); }
    std::size_t size() const { return std::get<1> (GetParam()); }

    // Both transforms round to well under this for the sizes used here.
    double tolerance() const { return 1e-12 * (double) size(); }

    // Compares real and imaginary parts bin by bin, within a tolerance that grows with the size:
    // 1e-12 * 4096, about 4.1e-9, at the largest. A failed ASSERT leaves only this helper and not
    // the calling test, so callers use it as their last step.
    void expectSpectrum (const Spectrum& actual, const Spectrum& expected) const
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (std::size_t k = 0; k < actual.size(); ++k)
        {
            EXPECT_NEAR (actual[k].real(), expected[k].real(), tolerance()) << "bin " << k;
            EXPECT_NEAR (actual[k].imag(), expected[k].imag(), tolerance()) << "bin " << k;
        }
    }
};

TEST_P (FftProperties, ImpulseAtZeroGivesAFlatSpectrum)
{
    // The vector starts as zeros, so the impulse is the only input and each bin is that one sample
    // times e^0 = 1.
    Spectrum a (size());
    a[0] = 1.0;
    transform (a, false);
    expectSpectrum (a, Spectrum (size(), 1.0));
}

TEST_P (FftProperties, ForwardTransformUsesTheNegativeExponent)
{
    // An impulse one sample late: X[k] = e^(-2 pi i k / N).
    const std::size_t n = size();
    // Writing a[1] needs a size of at least 2, which is the smallest one instantiated.
    Spectrum a (n);
    a[1] = 1.0;
    transform (a, false);

    Spectrum expected (n);
    for (std::size_t k = 0; k < n; ++k)
        expected[k] = std::polar (1.0, -2.0 * pi * (double) k / (double) n);
    expectSpectrum (a, expected);
}

TEST_P (FftProperties, ConstantLandsInBinZeroUnscaled)
{
    // Pins the scaling of the forward transform: the samples are summed without division, so at N
    // = 4 bin zero must hold 4 * (0.75 - 0.25i) = 3 - i.
    const std::size_t n = size();
    Spectrum a (n, std::complex<double> (0.75, -0.25));
    transform (a, false);

    Spectrum expected (n);
    expected[0] = std::complex<double> (0.75, -0.25) * (double) n;
    expectSpectrum (a, expected);
}

TEST_P (FftProperties, CosineSplitsBetweenItsTwoBins)
{
    const std::size_t n = size();
    // Picks a low bin that is never zero: n = 2 gives 1, n = 8 gives 2 and n = 4096 gives 513.
    const std::size_t bin = std::max<std::size_t> (1, n / 8 + 1) % n;
    Spectrum a (n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = std::cos (2.0 * pi * (double) (bin * i) / (double) n);
    transform (a, false);

    Spectrum expected (n);
    // The two halves are added rather than assigned because at n = 2 both land in bin 1, as n -
    // bin is also 1. The cosine is then 1, -1 and its bin holds the full n = 2.
    expected[bin] += 0.5 * (double) n;
    expected[(n - bin) % n] += 0.5 * (double) n;
    expectSpectrum (a, expected);
}

TEST_P (FftProperties, InverseOfOneBinIsAPositiveFrequencyExponentialScaledByOneOverN)
{
    const std::size_t n = size();
    // Takes the highest bin below the Nyquist bin, such as 3 at n = 8. At n = 2 that would be bin
    // zero, which shows no sign of the exponent, so the Nyquist bin 1 stands in.
    const std::size_t bin = n / 2 - (n > 2 ? 1 : 0);
    Spectrum a (n);
    // Filling the bin with n cancels the 1/N of the inverse, so the expected output has unit
    // magnitude.
    a[bin] = (double) n;
    transform (a, true);

    Spectrum expected (n);
    for (std::size_t i = 0; i < n; ++i)
        expected[i] = std::polar (1.0, 2.0 * pi * (double) (bin * i) / (double) n);
    expectSpectrum (a, expected);
}

TEST_P (FftProperties, ForwardThenInverseReturnsTheInput)
{
    // The bound grows with log2 of the size, the number of radix-2 stages, and with the input's
    // peak: at 4096 it is 12 * 1e-13 times that peak.
    const Spectrum input = randomSpectrum (size(), 17);
    Spectrum a = input;
    transform (a, false);
    transform (a, true);
    EXPECT_LE (maxDeviation (a, input), 1e-13 * std::log2 ((double) size()) * maxMagnitude (input));
}

TEST_P (FftProperties, InverseThenForwardReturnsTheInput)
{
    // Runs the pair in the other order, from a different seed. Together with the forward-first
    // test this requires each direction to undo the other, with a combined scale of exactly one.
    const Spectrum input = randomSpectrum (size(), 23);
    Spectrum a = input;
    transform (a, true);
    transform (a, false);
    EXPECT_LE (maxDeviation (a, input), 1e-13 * std::log2 ((double) size()) * maxMagnitude (input));
}

// Combine forms the full product, 3 implementations by 8 sizes, so each property above runs 24
// times under names such as Fftw_256.
INSTANTIATE_TEST_SUITE_P (
    Sizes, FftProperties,
    testing::Combine (testing::ValuesIn (fftImplementations), testing::Values<std::size_t> (2, 4, 8, 16, 32, 256, 1024, 4096)),
    [] (const auto& testParam)
    { return std::string (std::get<0> (testParam.param).name) + "_" + std::to_string (std::get<1> (testParam.param)); });

class FftDegenerateSizes : public testing::TestWithParam<FftImplementation>
{
};

// Compares exactly, without a tolerance, because a transform of one point is the value itself in
// both directions. Neither size may throw, unlike the sizes in the next test.
TEST_P (FftDegenerateSizes, SizesZeroAndOneAreLeftUnchanged)
{
    for (const bool inverse : { false, true })
    {
        Spectrum empty;
        GetParam().fn (empty, inverse);
        EXPECT_TRUE (empty.empty());

        Spectrum one { { 0.3, -7.5 } };
        GetParam().fn (one, inverse);
        ASSERT_EQ (one.size(), 1u);
        EXPECT_EQ (one[0], std::complex<double> (0.3, -7.5));
    }
}

TEST_P (FftDegenerateSizes, SizesThatAreNotPowersOfTwoThrowAndLeaveTheDataAlone)
{
    // 4095 and 4097 sit either side of a valid size, and 6, 12, 100 and 1000 are even, so a test
    // for oddness alone would let them through.
    for (const std::size_t n : { 3, 6, 12, 100, 1000, 4095, 4097 })
    {
        for (const bool inverse : { false, true })
        {
            const Spectrum input = randomSpectrum (n, (unsigned) n);
            Spectrum a = input;
            EXPECT_THROW (GetParam().fn (a, inverse), std::invalid_argument) << "size " << n;
            // Exact equality means that the size has to be rejected before the first write to the
            // data.
            EXPECT_EQ (a, input) << "size " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Implementations, FftDegenerateSizes, testing::ValuesIn (fftImplementations),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

//==============================================================================
// FFT: the production transform against the plain radix-2 algorithm.

class FftAgainstReference : public testing::TestWithParam<std::tuple<std::size_t, bool>>
{
};

// The error is measured against the largest expected bin, not against each bin's own magnitude,
// since rounding in a transform spreads over all the bins.
TEST_P (FftAgainstReference, AgreesWithinOnePartInATrillionOfThePeak)
{
    const auto [n, inverse] = GetParam();
    for (unsigned seed = 1; seed <= 3; ++seed)
    {
        // The seed mixes the size in, so each length gets its own data: seed 1 at n = 256 uses
        // 7919 + 256 = 8175. Both transforms work in place, hence the copy taken before either
        // runs.
        Spectrum expected = randomSpectrum (n, seed * 7919u + (unsigned) n);
        Spectrum actual = expected;
        hv::fftReference (expected, inverse);
        hv::fft (actual, inverse);
        EXPECT_LE (maxDeviation (actual, expected), 1e-12 * maxMagnitude (expected)) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P (
    PowersOfTwo, FftAgainstReference,
    testing::Combine (testing::Values<std::size_t> (256, 512, 1024, 2048, 4096, 8192, 16384), testing::Bool()),
    [] (const auto& testParam)
    { return std::to_string (std::get<0> (testParam.param)) + (std::get<1> (testParam.param) ? "_Inverse" : "_Forward"); });

TEST (FftThreads, ConcurrentCallersPlanAndTransformCorrectly)
{
    // Each thread walks the sizes in its own order, so new sizes are planned while other threads
    // plan or execute.
    const int threadCount = 4;
    // Sizes run from 2 up to 2^18 = 262144.
    const int largestPower = 18;
    std::atomic<int> ready { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
    {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference, which holds because the threads are joined before those
        // locals go away.
        threads.emplace_back (
            [&, t]
            {
                // A start gate: each thread counts itself in and then yields until all four have
                // arrived, so that none gets through its sizes before the others begin.
                ++ready;
                while (ready.load() < threadCount)
                    std::this_thread::yield();

                for (int step = 0; step < largestPower; ++step)
                {
                    // Thread 0 steps through powers 1 to 18 in order, while the others start at 6,
                    // 11 and 16 and stride by 2, 3 and 4, wrapping modulo 18. Threads 1 to 3
                    // revisit some sizes and skip others, so they also meet sizes that are already
                    // planned.
                    const int power = 1 + (step * (t + 1) + 5 * t) % largestPower;
                    const std::size_t n = std::size_t (1) << power;
                    const std::size_t bin = (std::size_t) (power * 7 + t) % n;

                    Spectrum a (n);
                    // Reducing bin * i modulo n keeps the angle within one turn without changing
                    // the exponential, so the input stays accurate at the largest sizes.
                    for (std::size_t i = 0; i < n; ++i)
                        a[i] = std::polar (1.0, 2.0 * pi * (double) ((bin * i) % n) / (double) n);

                    // The input is a single exponential, so the forward result must be n in its
                    // own bin and zero elsewhere. The allowance is scaled by n to match that peak.
                    hv::fft (a, false);
                    for (std::size_t k = 0; k < n; ++k)
                        if (std::abs (a[k] - (k == bin ? (double) n : 0.0)) > 1e-9 * (double) n)
                            ++failures;

                    // Inverts the same buffer, so the result is compared with the recomputed
                    // input. The scale is back to one here, and the allowance no longer carries n.
                    hv::fft (a, true);
                    for (std::size_t i = 0; i < n; ++i)
                        if (std::abs (a[i] - std::polar (1.0, 2.0 * pi * (double) ((bin * i) % n) / (double) n)) > 1e-9)
                            ++failures;
                }
            });
    }

    // Joining comes before the failure count is read, so every thread's findings are in it.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures.load(), 0);
}

//==============================================================================
// Resampler.

struct RatePair
{
    double from;
    double to;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter, so it has to
// stay in the same namespace as RatePair.
void PrintTo (const RatePair& rates, std::ostream* os) { *os << rates.from << " Hz to " << rates.to << " Hz"; }

std::string ratePairName (const testing::TestParamInfo<RatePair>& testParam)
{
    return rateName (testParam.param.from) + "_to_" + rateName (testParam.param.to);
}

// Four rates up and four down, mixing whole ratios such as 8000 to 48000 (6) with fractional ones
// such as 44100 to 48000 (160/147).
const RatePair conversions[] = { { 44100.0, 48000.0 }, { 48000.0, 96000.0 }, { 22050.0, 48000.0 }, { 8000.0, 48000.0 },
                                 { 48000.0, 44100.0 }, { 96000.0, 48000.0 }, { 48000.0, 22050.0 }, { 48000.0, 8000.0 } };

class ResampleConversions : public testing::TestWithParam<RatePair>
{
protected:
    // Output samples per input sample, so above one when the rate goes up.
    double ratio() const { return GetParam().to / GetParam().from; }

    /** The kernel reaches about 28 * max (ratio, 1) output samples either side of each output, so
        twice that keeps clear of the truncated ends of the take. */
    std::size_t edge() const { return (std::size_t) std::ceil (2.0 * 28.0 * std::max (ratio(), 1.0)) + 8; }
};

TEST_P (ResampleConversions, TabulatedKernelMatchesTheDirectSumOnEverySample)
{
    const auto [from, to] = GetParam();
    // The second length is one second of input. The first is short enough that, at 48000 to 8000,
    // the kernel's reach of about 28 * 6 = 168 input samples exceeds the whole take, so every
    // output there is truncated.
    for (const std::size_t n : { std::size_t (97), (std::size_t) from })
    {
        const std::vector<float> x = randomSignal (n, (unsigned) n);
        const std::vector<float> fast = hv::resample (x, from, to);
        const std::vector<float> direct = hv::resampleReference (x, from, to);

        ASSERT_EQ (fast.size(), direct.size());
        float worst = 0.0f;
        // Covers the ends too, unlike the tests that skip edge() samples, because both versions
        // must truncate the kernel in the same way.
        for (std::size_t i = 0; i < fast.size(); ++i)
            worst = std::max (worst, std::fabs (fast[i] - direct[i]));
        EXPECT_LE (worst, 1e-6f) << n << " input samples";
    }
}

TEST_P (ResampleConversions, ConstantKeepsItsLevelAwayFromTheEnds)
{
    const auto [from, to] = GetParam();
    const std::vector<float> y = hv::resample (std::vector<float> (4000, 0.5f), from, to);

    // Guards the loop below: with a shorter output the unsigned subtraction could wrap, or the
    // loop could check nothing. The shortest output here is 667 samples, at 48000 to 8000, against
    // 2 * 64.
    ASSERT_GT (y.size(), 2 * edge());
    for (std::size_t i = edge(); i < y.size() - edge(); ++i)
        ASSERT_NEAR (y[i], 0.5f, 1e-5f) << "sample " << i;
}

TEST_P (ResampleConversions, PassbandSinesComeThroughAtTheNewRate)
{
    const auto [from, to] = GetParam();
    // Frequencies are set from the lower of the two rates, so both lie in the band that survives:
    // 48000 to 8000 uses 160 Hz and 3200 Hz, below the new Nyquist of 4000 Hz.
    for (const double frequency : { 0.02 * std::min (from, to), 0.4 * std::min (from, to) })
    {
        std::vector<float> x (4000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = (float) std::sin (2.0 * pi * frequency * (double) i / from);

        const std::vector<float> y = hv::resample (x, from, to);
        // The upper tone sits at 80 % of the lower Nyquist, nearer the filter's cutoff, and is
        // allowed a hundred times more error than the low one.
        const float tolerance = frequency < 0.1 * std::min (from, to) ? 1e-5f : 1e-3f;
        // The expected sine is evaluated at i / to with no offset, so this also requires the
        // resampler to add no delay: output i stands at time i / to.
        for (std::size_t i = edge(); i < y.size() - edge(); ++i)
            ASSERT_NEAR (y[i], std::sin (2.0 * pi * frequency * (double) i / to), tolerance) << frequency << " Hz, sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ResampleConversions, testing::ValuesIn (conversions), ratePairName);

class ResampleDownwards : public testing::TestWithParam<RatePair>
{
};

TEST_P (ResampleDownwards, TonesAboveTheNewNyquistAreRemoved)
{
    // Just above the output band, where a missing cutoff change would alias the tone at full level.
    const auto [from, to] = GetParam();
    // The tone is 8 % above the new Nyquist yet must stay below the old one to exist in the input.
    // The tightest pair is 48000 to 44100, with 23814 Hz against 24000 Hz.
    const double frequency = 1.08 * 0.5 * to;
    std::vector<float> x ((std::size_t) (from / 10.0));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin (2.0 * pi * frequency * (double) i / from);

    const std::vector<float> y = hv::resample (x, from, to);
    // In output samples: 2 * 28 + 8, the value ResampleConversions::edge() gives whenever the rate
    // goes down.
    const std::size_t edge = 64;
    ASSERT_GT (y.size(), 2 * edge);

    float peak = 0.0f;
    for (std::size_t i = edge; i < y.size() - edge; ++i)
        peak = std::max (peak, std::fabs (y[i]));
    EXPECT_LT (peak, 1e-3f); // -60 dB
}

INSTANTIATE_TEST_SUITE_P (Rates, ResampleDownwards,
                          testing::Values (RatePair { 48000.0, 44100.0 }, RatePair { 96000.0, 48000.0 },
                                           RatePair { 48000.0, 22050.0 }, RatePair { 48000.0, 8000.0 },
                                           RatePair { 44100.0, 16000.0 }),
                          ratePairName);

class ResampleEqualRates : public testing::TestWithParam<RatePair>
{
};

TEST_P (ResampleEqualRates, ReturnTheInputBitForBit)
{
    std::vector<float> x = randomSignal (1000, 5);
    // These values show up any arithmetic on the samples: a negative zero can lose its sign, and a
    // denormal can be flushed to zero.
    x[3] = -0.0f;
    x[10] = std::numeric_limits<float>::denorm_min();
    x[11] = std::numeric_limits<float>::quiet_NaN();
    x[12] = 1e30f;

    const std::vector<float> y = hv::resample (x, GetParam().from, GetParam().to);
    ASSERT_EQ (y.size(), x.size());
    // Compares bytes because == would fail on the NaN, which never equals itself, and would accept
    // 0.0 in place of -0.0.
    EXPECT_EQ (std::memcmp (y.data(), x.data(), x.size() * sizeof (float)), 0);
}

// Rates that differ by 9e-7 Hz must count as equal and bypass the filter. Cases are named by index
// because ratePairName would round several of these pairs to the same 44100_to_44100.
INSTANTIATE_TEST_SUITE_P (Rates, ResampleEqualRates,
                          testing::Values (RatePair { 48000.0, 48000.0 }, RatePair { 44100.0, 44100.0 + 9e-7 },
                                           RatePair { 96000.0, 96000.0 - 9e-7 }, RatePair { 44100.3, 44100.3 }),
                          [] (const auto& testParam) { return "Case" + std::to_string (testParam.index); });

struct LengthCase
{
    std::size_t inputLength;
    double from;
    double to;
    std::size_t outputLength;
};

class ResampleLengths : public testing::TestWithParam<LengthCase>
{
};

// The length is the input length times to / from, rounded to nearest, and both versions must agree
// on it: 2 samples from 48000 to 8000 give 0.33 and so an empty result, while 3 give 0.5 and so
// one sample.
TEST_P (ResampleLengths, OutputHoldsTheRoundedScaledLength)
{
    const LengthCase c = GetParam();
    const std::vector<float> x (c.inputLength, 0.25f);
    EXPECT_EQ (hv::resample (x, c.from, c.to).size(), c.outputLength);
    EXPECT_EQ (hv::resampleReference (x, c.from, c.to).size(), c.outputLength);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ResampleLengths,
    testing::Values (LengthCase { 48000, 48000.0, 44100.0, 44100 }, LengthCase { 1, 44100.0, 48000.0, 1 },
                     LengthCase { 44100, 44100.0, 48000.0, 48000 }, LengthCase { 1000, 22050.0, 48000.0, 2177 }, // 2176.87
                     LengthCase { 7, 8000.0, 48000.0, 42 }, LengthCase { 3, 48000.0, 8000.0, 1 }, // 0.5 rounds away from zero
                     LengthCase { 2, 48000.0, 8000.0, 0 }, LengthCase { 0, 44100.0, 48000.0, 0 },
                     LengthCase { 0, 48000.0, 48000.0, 0 }, LengthCase { 10000, 44100.5, 48000.0, 10884 }), // 10883.91
    [] (const auto& testParam) { return "Case" + std::to_string (testParam.index); });

TEST (Resample, KernelIsTruncatedNotRenormalisedAtTheEnds)
{
    // The last output of a doubling sits half an input sample past the last input, so only the
    // half of the kernel that reaches back into the take contributes.
    const std::vector<float> y = hv::resample (std::vector<float> (1000, 1.0f), 48000.0, 96000.0);
    // Output i of a doubling stands at input position i / 2, so the last one, 1999, stands at
    // 999.5 while the input ends at 999.
    ASSERT_EQ (y.size(), 2000u);
    EXPECT_NEAR (y.back(), 0.5f, 0.05f);
    // The first output stands on the first input sample but lacks the kernel's left half. Dividing
    // by the weights actually used would give 1 here and at the last output, so both checks would
    // fail.
    EXPECT_LT (y.front(), 0.99f);
    // Position 500 is far from both ends, so the whole kernel contributes and the level is kept.
    EXPECT_NEAR (y[1000], 1.0f, 1e-5f);
}

//==============================================================================
// Convolution.

std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    // Sums h[q] * x[k - q] in double precision and keeps only the first x.size() outputs. The q <=
    // k condition treats samples before the start as silence and stops the unsigned k - q from
    // wrapping.
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t k = 0; k < x.size(); ++k)
        for (std::size_t q = 0; q < h.size() && q <= k; ++q)
            y[k] += (double) h[q] * (double) x[k - q];
    return y;
}

TEST (Convolve, EmptySignalGivesAnEmptyResult)
{
    EXPECT_TRUE (hv::convolve ({}, { 1.0f, 0.5f }).empty());
    EXPECT_TRUE (hv::convolve ({}, {}).empty());
}

// An empty kernel means no filtering, not silence. The direct sum above would give zeros for it,
// which is why the comparison cases further down all have at least one tap.
TEST (Convolve, EmptyKernelReturnsTheSignalUnchanged)
{
    const std::vector<float> x = randomSignal (333, 3);
    EXPECT_EQ (hv::convolve (x, {}), x);
}

class ConvolveSingleTap : public testing::TestWithParam<float>
{
};

TEST_P (ConvolveSingleTap, ScalesTheSignal)
{
    const float g = GetParam();
    const std::vector<float> x = randomSignal (5000, 11);
    const std::vector<float> y = hv::convolve (x, { g });

    ASSERT_EQ (y.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (y[i], x[i] * g, 1e-6f * std::fabs (g)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Gains, ConvolveSingleTap, testing::Values (1.0f, -1.0f, 0.125f, 3.5f),
                          [] (const auto& testParam) { return "Case" + std::to_string (testParam.index); });

class ConvolveDelayedImpulse : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>>
{
};

TEST_P (ConvolveDelayedImpulse, DelaysTheSignalAndDropsTheTail)
{
    // With n = 50, a delay of 49 leaves just x[0] in the last output, and a delay of 100 pushes
    // the whole signal past the end, so every output must be zero.
    const auto [n, delay] = GetParam();
    const std::vector<float> x = randomSignal (n, 13);
    std::vector<float> h (delay + 1, 0.0f);
    h[delay] = 1.0f;

    const std::vector<float> y = hv::convolve (x, h);
    ASSERT_EQ (y.size(), n);
    // The index i - delay is evaluated only once i has reached delay, so it cannot wrap.
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR (y[i], i < delay ? 0.0f : x[i - delay], 1e-6f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Cases, ConvolveDelayedImpulse,
                          testing::Values (std::make_tuple (std::size_t (5000), std::size_t (0)),
                                           std::make_tuple (std::size_t (5000), std::size_t (1)),
                                           std::make_tuple (std::size_t (5000), std::size_t (3)),
                                           std::make_tuple (std::size_t (5000), std::size_t (700)),
                                           std::make_tuple (std::size_t (50), std::size_t (49)),
                                           std::make_tuple (std::size_t (50), std::size_t (100))),
                          [] (const auto& testParam) {
                              return std::to_string (std::get<0> (testParam.param)) + "_samples_delay_"
                                     + std::to_string (std::get<1> (testParam.param));
                          });

class ConvolveAgainstDirect : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>>
{
};

TEST_P (ConvolveAgainstDirect, MatchesTheDirectSumCutToTheSignalLength)
{
    const auto [n, m] = GetParam();
    // The two seeds differ in every listed case, so the kernel is not simply a copy of the
    // signal's opening samples.
    const std::vector<float> x = randomSignal (n, (unsigned) (n * 31 + m));
    const std::vector<float> h = randomSignal (m, (unsigned) (m * 17 + n));

    // Samples are at most 1 in magnitude, so no output can exceed the sum of the kernel's
    // magnitudes. Scaling the tolerance by it keeps the check equally strict for 1 tap and for
    // 1000.
    double kernelSum = 0.0;
    for (const float v : h)
        kernelSum += std::fabs (v);

    const std::vector<float> y = hv::convolve (x, h);
    const std::vector<double> expected = directConvolution (x, h);

    ASSERT_EQ (y.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR (y[i], expected[i], 1e-6 * kernelSum) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Sizes, ConvolveAgainstDirect,
    testing::Values (std::make_tuple (std::size_t (1), std::size_t (1)), std::make_tuple (std::size_t (1), std::size_t (9)),
                     std::make_tuple (std::size_t (5), std::size_t (100)), std::make_tuple (std::size_t (17), std::size_t (3)),
                     std::make_tuple (std::size_t (64), std::size_t (64)), std::make_tuple (std::size_t (1000), std::size_t (2)),
                     std::make_tuple (std::size_t (1000), std::size_t (7)),
                     std::make_tuple (std::size_t (4097), std::size_t (33)),
                     std::make_tuple (std::size_t (3000), std::size_t (257)),
                     std::make_tuple (std::size_t (10000), std::size_t (1000))),
    [] (const auto& testParam)
    { return std::to_string (std::get<0> (testParam.param)) + "_by_" + std::to_string (std::get<1> (testParam.param)); });
} // namespace

TEST (OrderedParallel, AnItemIsAnnouncedOnlyWhenALaneIsFreeForIt)
{
    // Progress reports must not run ahead of the work: with two lanes, item i is announced
    // only once item i - 2 has finished, so that its report means it starts now.
    std::mutex lock;
    // finishedItems is written from the work callback and read from the announcing one, so both
    // take the lock. consumed is appended to without it, which relies on the consuming calls not
    // overlapping.
    std::vector<size_t> finishedItems, consumed;
    std::vector<std::pair<size_t, bool>> freeAtReport; // (item, item - 2 had finished)

    const bool finished = hv::orderedParallel (
        5, 2,
        [&] (size_t i)
        {
            std::lock_guard<std::mutex> g (lock);
            // Items 0 and 1 have a lane from the start, and testing i < 2 first also keeps i - 2
            // from wrapping.
            const bool free = i < 2 || std::find (finishedItems.begin(), finishedItems.end(), i - 2) != finishedItems.end();
            freeAtReport.emplace_back (i, free);
            return true;
        },
        [&] (size_t i)
        {
            // The sleep makes each item last long enough for an early announcement to find item i
            // - 2 unfinished. It comes before the lock is taken, so two items can run at once.
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            std::lock_guard<std::mutex> g (lock);
            // The finish is recorded before the callback returns, so an announcement that waits
            // for that return is sure to find the item listed.
            finishedItems.push_back (i);
            return i * 10;
        },
        [&] (size_t i, size_t&& result)
        {
            EXPECT_EQ (result, i * 10);
            consumed.push_back (i);
        });

    EXPECT_TRUE (finished);
    // Results must be handed over in item order, whichever lane finishes first.
    EXPECT_EQ (consumed, (std::vector<size_t> { 0, 1, 2, 3, 4 }));
    ASSERT_EQ (freeAtReport.size(), 5u);
    for (const auto& [item, free] : freeAtReport)
        EXPECT_TRUE (free) << "item " << item << " was announced while two earlier items were still running";
}

namespace
{
struct FramingCase
{
    // Frame length, distance between frame centres and signal length, all in samples.
    size_t size, hop, n;
};

class FramesRoundTrip : public ::testing::TestWithParam<FramingCase>
{
};
} // namespace

// An unchanged spectrum comes back as the signal, from its first sample to its last, at the sizes
// and overlaps the stages use.
TEST_P (FramesRoundTrip, ReturnsTheSignalForAnUnchangedSpectrum)
{
    const auto c = GetParam();
    const auto window = hv::sqrtHann (c.size);
    const hv::Frames framing (window, (long long) c.hop);
    std::vector<float> x (c.n);
    for (size_t i = 0; i < c.n; ++i)
        x[i] = (float) (std::sin (0.01 * (double) i) + 0.5 * std::cos (0.37 * (double) i));

    std::vector<double> y (c.n);
    hv::OverlapAdd synthesis (window, (long long) c.hop, y.data(), (long long) c.n);
    std::vector<std::complex<double>> spectrum;
    // Rounds n / hop up and adds one, which puts the last frame's centre at or beyond the end of
    // the signal: n = 2049 with a hop of 512 gives 6 frames, the last centred on 2560.
    const size_t frames = (c.n + c.hop - 1) / c.hop + 1;
    for (size_t t = 0; t < frames; ++t)
    {
        framing.analyse (x, (long long) c.n, (long long) t, spectrum);
        // The last argument alternates so that both settings are mixed in one synthesis. With a
        // complete spectrum, neither may change the result.
        framing.synthesise (spectrum, (long long) t, synthesis, t % 2 == 0);
    }
    // Called once after the last frame and before y is read.
    synthesis.finish();
    for (size_t i = 0; i < c.n; ++i)
        ASSERT_NEAR (y[i], x[i], 1e-9) << i;
}

// The lengths include one sample more than a frame (2049), one fewer (1023) and several that are
// not multiples of the hop, at overlaps of 4 and 8.
INSTANTIATE_TEST_SUITE_P (Sizes, FramesRoundTrip,
                          ::testing::Values (FramingCase { 4096, 1024, 10000 }, FramingCase { 1024, 256, 5000 },
                                             FramingCase { 2048, 512, 2049 }, FramingCase { 256, 32, 300 },
                                             FramingCase { 1024, 128, 1023 }),
                          [] (const auto& framingCase)
                          {
                              return std::to_string (framingCase.param.size) + "_" + std::to_string (framingCase.param.hop) + "_"
                                     + std::to_string (framingCase.param.n);
                          });

// Frame t is centred on sample t * hop: an impulse there reads as the window's middle value in
// every bin, with the phase of no delay.
TEST (Frames, AreCentredOnMultiplesOfTheHop)
{
    const auto window = hv::sqrtHann (64);
    const hv::Frames framing (window, 16);
    std::vector<float> x (200, 0.0f);
    x[48] = 1.0f;
    std::vector<std::complex<double>> spectrum;
    // Frame 3 is centred on 3 * 16 = 48 and covers samples 16 to 79, so the impulse falls at index
    // 32 of the window.
    framing.analyse (x, 200, 3, spectrum);
    ASSERT_EQ (spectrum.size(), 64u);
    for (size_t k = 0; k < 64; ++k)
        EXPECT_NEAR (std::abs (spectrum[k]), window[32], 1e-12) << k;
    // Phase is counted from the frame's first sample, 32 before its centre, so bin 1 is turned by
    // e^(-2 pi i 32 / 64) = -1.
    EXPECT_NEAR (spectrum[1].real(), -window[32], 1e-12) << "the impulse sits half a frame in";

    // Samples from the limit on are silence, whatever the vector holds there.
    std::vector<float> y (200, 1.0f);
    // Frame 0 covers samples -32 to 31, and window index q meets sample q - 32. With a limit of 10
    // only samples 0 to 9 count, which are indices 32 to 41, and bin zero is the plain sum of
    // their weights.
    framing.analyse (y, 10, 0, spectrum);
    double sum = 0.0;
    for (size_t q = 32; q < 42; ++q)
        sum += window[q];
    EXPECT_NEAR (spectrum[0].real(), sum, 1e-12);
}

// Two real frames in one transform give each frame's own spectrum, and back each frame's own
// signal, within rounding; an odd frame out at the end goes alone.
TEST (Frames, PairsMatchSingleFrames)
{
    const auto window = hv::sqrtHann (256);
    const hv::Frames framing (window, 64);
    const size_t n = 1000;
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = std::sin (0.05 * (double) i) * std::exp (-0.001 * (double) i);
    // Frames at both ends reach outside the signal, so the accessor has to answer zero for
    // negative positions and for those from n on.
    const auto sampleAt = [&] (long long s) { return s >= 0 && s < (long long) n ? x[(size_t) s] : 0.0; };

    const size_t frames = (n + 63) / 64 + 1; // 17: the last frame has no partner
    std::vector<std::complex<double>> z, single;
    // Each frame has a row of 256 / 2 + 1 = 129 bins. The signal is real, so the remaining 127
    // would only mirror these as conjugates.
    std::vector<std::complex<double>> bins (frames * 129);
    for (size_t t = 0; t < frames; t += 2)
    {
        const bool pair = t + 1 < frames;
        framing.analysePair ((long long) t, pair, sampleAt, z);
        for (size_t k = 0; k < 129; ++k)
        {
            std::complex<double> a, b;
            // Separates the shared transform into the two frames' bins. The factor 0.5 is the one
            // that makes them equal to the single-frame spectra compared below. For the lone last
            // frame, b is discarded.
            hv::Frames::split (z, k, 0.5, a, b);
            bins[t * 129 + k] = a;
            if (pair)
                bins[(t + 1) * 129 + k] = b;
        }
    }
    for (size_t t = 0; t < frames; ++t)
    {
        framing.analyse ((long long) t, sampleAt, single);
        for (size_t k = 0; k < 129; ++k)
            ASSERT_LT (std::abs (bins[t * 129 + k] - single[k]), 1e-12) << t << " " << k;
    }

    std::vector<double> paired (n), one (n);
    hv::OverlapAdd pairedSynthesis (window, 64, paired.data(), (long long) n);
    hv::OverlapAdd oneSynthesis (window, 64, one.data(), (long long) n);
    // A null second row marks the frame without a partner: at t = 16 there is no row 17 to point
    // to.
    for (size_t t = 0; t < frames; t += 2)
        framing.synthesisePair (bins.data() + t * 129, t + 1 < frames ? bins.data() + (t + 1) * 129 : nullptr, (long long) t, z,
                                pairedSynthesis);
    for (size_t t = 0; t < frames; ++t)
    {
        // Assigning first cuts the vector to 129 bins, so the resize fills the other 127 with
        // zeros instead of leaving the previous frame's values. With true as the last argument,
        // the synthesis must therefore rebuild the frame from the lower half alone.
        single.assign (bins.begin() + (std::ptrdiff_t) (t * 129), bins.begin() + (std::ptrdiff_t) ((t + 1) * 129));
        single.resize (256);
        framing.synthesise (single, (long long) t, oneSynthesis, true);
    }
    pairedSynthesis.finish();
    oneSynthesis.finish();
    for (size_t i = 0; i < n; ++i)
    {
        // The two syntheses must match to rounding, and the looser comparison with x shows that
        // they are not merely wrong in the same way.
        ASSERT_NEAR (paired[i], one[i], 1e-12) << i;
        ASSERT_NEAR (paired[i], x[i], 1e-9) << i;
    }
}
