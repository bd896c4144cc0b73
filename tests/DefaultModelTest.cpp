// The default restoration model, as the restorer runs it.

#include "SignalFixtures.h"
#include "restore/Restorer.h"

#include <gtest/gtest.h>

namespace
{
double frameDb (const std::vector<double>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) length + 1e-30);
}
} // namespace

TEST (DefaultModel, RaisesTheSnrOfANoisyVocalByAtLeast6dB)
{
    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    const auto clean = fixtures::vocalLike (4 * 48000);
    const auto noisy = fixtures::withNoise (clean, 5.0, 11);
    const auto out = restorer.restoreChunks (noisy, [] (float) { return true; });
    ASSERT_EQ (out.size(), noisy.size());

    // Against the clean take through the same 60 Hz conditioning, away from the run's short end.
    const auto reference = fixtures::zeroPhaseHighPassed (clean);
    const size_t from = 4800, to = noisy.size() - 4096;
    const double before = fixtures::siSnr (fixtures::zeroPhaseHighPassed (noisy), reference, from, to);
    const double after = fixtures::siSnr (out, reference, from, to);
    std::printf ("[ snr      ] %.2f dB -> %.2f dB (+%.2f)\n", before, after, after - before);
    EXPECT_NEAR (before, 5.0, 0.5);
    EXPECT_GE (after - before, 6.0);
}

TEST (DefaultModel, LeavesACleanDryVocalWithin1dBInEveryVoicedFrame)
{
    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    const auto clean = fixtures::vocalLike (4 * 48000);
    std::vector<double> chunk (clean.begin(), clean.end());
    double peak = 0.0;
    for (double v : chunk)
        peak = std::max (peak, std::abs (v));
    for (auto& v : chunk)
        v /= peak;

    const auto out = restorer.runModel (chunk);
    const size_t covered = chunk.size() / 2048 * 2048;
    double loudest = -1e9;
    for (size_t s = 0; s + 2048 <= covered; s += 2048)
        loudest = std::max (loudest, frameDb (chunk, s, 2048));

    int voiced = 0;
    for (size_t s = 0; s + 2048 <= covered; s += 2048)
    {
        const double in = frameDb (chunk, s, 2048);
        if (in < loudest - 30.0)
            continue;
        ++voiced;
        EXPECT_NEAR (frameDb (out, s, 2048), in, 1.0) << "frame at " << s;
    }
    EXPECT_GT (voiced, 50);

    // A clean voice stands far above its pauses, so the model keeps it whole, not just its level.
    const double kept = fixtures::siSnr (std::vector<float> (out.begin(), out.end()),
                                         std::vector<float> (chunk.begin(), chunk.end()), 4800, covered - 4096);
    std::printf ("[ clean    ] kept at %.1f dB SI-SNR, level %+.2f dB\n", kept,
                 frameDb (out, 4800, covered - 8896) - frameDb (chunk, 4800, covered - 8896));
    EXPECT_GT (kept, 25.0);
    EXPECT_NEAR (frameDb (out, 4800, covered - 8896), frameDb (chunk, 4800, covered - 8896), 0.5);
}

TEST (DefaultModel, AcceptsAnyNumberOfFramesAndKeepsSilenceSilent)
{
    // From one frame up to the longest single chunk (24 s: 563 frames).
    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    for (size_t n : { (size_t) 100, (size_t) 2048, (size_t) 4100, (size_t) 6200, (size_t) 1152000 })
    {
        std::vector<double> chunk (n);
        for (size_t i = 0; i < n; ++i)
            chunk[i] = std::sin ((double) i * 0.05);
        const auto out = restorer.runModel (chunk);
        ASSERT_EQ (out.size(), n);
        for (double v : out)
            ASSERT_TRUE (std::isfinite (v)) << n;

        const auto quiet = restorer.runModel (std::vector<double> (n, 0.0));
        ASSERT_EQ (quiet.size(), n);
        for (double v : quiet)
            ASSERT_EQ (v, 0.0) << n;
    }
}

TEST (DefaultModel, ShortTakesComeThroughClean)
{
    // A chunk of a few frames holds no pause to learn a noise floor from: its quietest frame is
    // the voice itself, and treating it as noise cut a one-frame take by 20 dB.
    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    const auto voice = fixtures::vocalLike (48000);
    for (size_t n : { (size_t) 1500, (size_t) 3000, (size_t) 5000, (size_t) 9000, (size_t) 20000 })
    {
        // From 0.1 s into a syllable, so that the whole take is voiced.
        const std::vector<float> take (voice.begin() + 4800, voice.begin() + 4800 + (std::ptrdiff_t) n);
        const auto out = restorer.restoreChunks (take, [] (float) { return true; });
        ASSERT_EQ (out.size(), n);
        const auto reference = fixtures::zeroPhaseHighPassed (take);
        const std::vector<double> a (reference.begin(), reference.end()), b (out.begin(), out.end());
        EXPECT_NEAR (frameDb (b, n / 8, n * 3 / 4), frameDb (a, n / 8, n * 3 / 4), 0.5) << n << " samples";
    }
}
