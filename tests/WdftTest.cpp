#include "voicing/IronCircuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace
{
/** Wright omega to full precision by Newton's method on w + ln w = x. */
double omegaReference (double x)
{
    double w = x > 1.0 ? x - std::log (x) : std::exp (x);
    for (int i = 0; i < 100; ++i)
        w -= (w + std::log (w) - x) / (1.0 + 1.0 / w);
    return w;
}
} // namespace

TEST (Wdft, DerivedValuesAt48k)
{
    hv::IronCircuit c;
    EXPECT_NEAR (c.capacitor.wdf.R, 15318.627450980393, 1e-8);
    EXPECT_NEAR (c.adaptor.wdf.R, 3596.5277437680593, 1e-8);
    EXPECT_NEAR (c.adaptor.wdf.G, 2.780459574468085e-4, 1e-16);
    EXPECT_NEAR (c.adaptor.sourceShare, 0.7652186688868211, 1e-13);
    EXPECT_NEAR (c.diodes.rIs, 9.063249914295509e-6, 1e-18);
    EXPECT_NEAR (c.diodes.rIsOverVt, 3.506092810172344e-4, 1e-16);
    EXPECT_NEAR (c.diodes.logRIsOverVt, -7.955838114015663, 1e-12);
}

TEST (Wdft, PrepareAt96kPropagatesToTheRootAndClearsMemory)
{
    hv::IronCircuit c;
    for (int i = 0; i < 100; ++i)
        c.process (0.3);
    ASSERT_NE (c.process (0.3), 0.0);

    c.prepare (96000.0);
    EXPECT_NEAR (c.capacitor.wdf.R, 7659.3137254901965, 1e-8);
    const double adaptorR = 1.0 / (1.0 / 4700.0 + 1.0 / 7659.3137254901965);
    EXPECT_NEAR (c.adaptor.wdf.R, adaptorR, 1e-8);
    EXPECT_NEAR (c.diodes.logRIsOverVt, std::log (adaptorR * 2.52e-9 / 0.02585), 1e-12);

    // z starts from 0: with no source the first output is exactly zero.
    EXPECT_EQ (c.process (0.0), 0.0);
}

TEST (Wdft, ZeroSourceKeepsEveryWaveAtZero)
{
    hv::IronCircuit c;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (c.process (0.0), 0.0);
    EXPECT_EQ (c.diodes.wdf.a, 0.0);
    EXPECT_EQ (c.diodes.wdf.b, 0.0);
}

TEST (Wdft, SmallSignalsPassAndLargeOnesAreClampedSymmetrically)
{
    hv::IronCircuit c;
    double smallErr = 0.0, posPeak = 0.0, negPeak = 0.0;

    for (int n = 0; n < 48000; ++n)
    {
        const double s = std::sin (2.0 * M_PI * 50.0 * n / 48000.0);
        smallErr = std::max (smallErr, std::abs (c.process (0.05 * s) - 0.05 * s));
    }
    EXPECT_LT (smallErr, 0.002); // the diodes barely conduct at 50 mV

    for (int n = 0; n < 48000; ++n)
    {
        const double v = c.process (std::sin (2.0 * M_PI * 50.0 * n / 48000.0));
        posPeak = std::max (posPeak, v);
        negPeak = std::min (negPeak, v);
    }
    EXPECT_GT (posPeak, 0.2);
    EXPECT_LT (posPeak, 0.6); // a few tenths of a volt
    EXPECT_NEAR (posPeak, -negPeak, 1e-3);
}

TEST (Wdft, OmegaBelowThresholdIsTheFastExponential)
{
    for (double x : { -3.5, -10.0, -50.0, -700.0 })
        EXPECT_EQ (wdft::Omega::omega (x), wdft::Omega::expApprox (x)) << x;
}

class OmegaAccuracy : public ::testing::TestWithParam<double>
{
};

TEST_P (OmegaAccuracy, AgreesWithTheExactFunction)
{
    const double x = GetParam();
    const double exact = omegaReference (x);
    // The cubic first guess with one refinement is good to about 0.7 %; a wrong coefficient is far off.
    EXPECT_NEAR (wdft::Omega::omega (x), exact, 1e-2 * std::max (1.0, exact)) << x;
}

INSTANTIATE_TEST_SUITE_P (Range, OmegaAccuracy, ::testing::Values (-8.0, -3.3, -1.0, 0.0, 1.0, 4.0, 7.9, 8.0, 20.0, 200.0));

TEST (Wdft, FastLogAndExpTrackTheLibraryFunctions)
{
    for (double x : { 1e-6, 0.01, 0.5, 1.0, 1.5, 2.0, 10.0, 1e5 })
        EXPECT_NEAR (wdft::Omega::logApprox (x), std::log (x), 5e-3) << x;
    for (double x : { -20.0, -3.0, -0.5, 0.0, 0.7, 5.0, 30.0 })
        EXPECT_NEAR (wdft::Omega::expApprox (x) / std::exp (x), 1.0, 2e-3) << x;
}
