// The default restoration model, as the restorer runs it.

#include "SignalFixtures.h"
#include "restore/Restorer.h"

#include <gtest/gtest.h>

namespace
{
template <typename Sample>
double frameDb (const std::vector<Sample>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) length + 1e-30);
}

/** The highs a sibilant lives in: x through a 4 kHz high-pass run forwards and then backwards,
    without a delay between signals measured alike. */
std::vector<float> highsOf (const std::vector<float>& x) { return fixtures::zeroPhaseHighPassed (x, 4000.0); }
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

TEST (DefaultModel, KeepsASibilantBesideAVowelUnderHissButNotTheHissInAPause)
{
    // Sung syllables with an "s" in each gap (noise above 4 kHz, 130 ms, 10 dB under the vowel),
    // then 1.4 s of nothing, all under white hiss 15 dB down. Taught that bright bursts are noise,
    // the network took the "s" out with the hiss, and a voice without its s sounds lisped.
    constexpr double rate = 48000.0;
    auto clean = fixtures::vocalLike ((size_t) (5.0 * rate));
    std::fill (clean.begin() + (std::ptrdiff_t) (3.6 * rate), clean.end(), 0.0f);
    auto hiss = fixtures::uniformNoise<float> (clean.size(), 5);
    auto bright = highsOf (hiss);
    double vowel = 0.0, sibilant = 0.0;
    for (size_t i = 0; i < (size_t) (0.6 * rate); ++i)
        vowel += (double) clean[i] * clean[i];
    for (size_t i = 0; i < (size_t) (0.13 * rate); ++i)
        sibilant += (double) bright[i] * bright[i];
    const double sibilantGain = std::sqrt (vowel / 0.6 / (sibilant / 0.13) * std::pow (10.0, -10.0 / 10.0));
    for (int syllable = 0; syllable < 4; ++syllable)
    {
        const auto start = (size_t) ((0.61 + 0.75 * syllable) * rate);
        for (size_t i = 0; i < (size_t) (0.13 * rate); ++i)
            clean[start + i] += (float) (sibilantGain * bright[start + i]);
    }
    const auto noisy = fixtures::withNoise (clean, 15.0, 23);

    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    const auto out = restorer.restoreChunks (noisy, [] (float) { return true; });
    ASSERT_EQ (out.size(), noisy.size());
    const auto cleanHighs = highsOf (clean), noisyHighs = highsOf (noisy), outHighs = highsOf (out);

    // The middle 90 ms of each "s".
    double kept = 0.0, wanted = 0.0;
    for (int syllable = 0; syllable < 4; ++syllable)
    {
        const auto start = (size_t) ((0.63 + 0.75 * syllable) * rate);
        kept += std::pow (10.0, frameDb (outHighs, start, (size_t) (0.09 * rate)) / 10.0);
        wanted += std::pow (10.0, frameDb (cleanHighs, start, (size_t) (0.09 * rate)) / 10.0);
    }
    const auto pauseStart = (size_t) (4.0 * rate), pauseLength = (size_t) (0.6 * rate);
    const double pauseDrop = frameDb (outHighs, pauseStart, pauseLength) - frameDb (noisyHighs, pauseStart, pauseLength);
    std::printf ("[ sibilant ] highs %+.1f dB against the clean s; the pause's highs %+.1f dB\n",
                 10.0 * std::log10 (kept / wanted), pauseDrop);
    EXPECT_GT (10.0 * std::log10 (kept / wanted), -4.0);
    EXPECT_LT (pauseDrop, -15.0);
}

TEST (DefaultModel, TakesDownABrightBurstOverASungNote)
{
    // The same bright noise, 20 dB louder, struck in the middle of each syllable: the note holds on
    // under it, so it is not a sibilant beside the vowel but clatter over it.
    constexpr double rate = 48000.0;
    auto clean = fixtures::vocalLike ((size_t) (4.0 * rate));
    const auto bright = highsOf (fixtures::uniformNoise<float> (clean.size(), 5));
    auto noisy = fixtures::withNoise (clean, 15.0, 23);
    for (int syllable = 0; syllable < 5; ++syllable)
    {
        const auto start = (size_t) ((0.25 + 0.75 * syllable) * rate);
        for (size_t i = 0; i < (size_t) (0.1 * rate); ++i)
            noisy[start + i] += (float) (0.5 * bright[start + i] * std::exp (-(double) i / (0.03 * rate)));
    }

    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    const auto out = restorer.restoreChunks (noisy, [] (float) { return true; });
    const auto noisyHighs = highsOf (noisy), outHighs = highsOf (out);
    double in = 0.0, left = 0.0;
    for (int syllable = 0; syllable < 5; ++syllable)
    {
        const auto start = (size_t) ((0.25 + 0.75 * syllable) * rate);
        in += std::pow (10.0, frameDb (noisyHighs, start, (size_t) (0.1 * rate)) / 10.0);
        left += std::pow (10.0, frameDb (outHighs, start, (size_t) (0.1 * rate)) / 10.0);
    }
    std::printf ("[ burst    ] highs %+.1f dB\n", 10.0 * std::log10 (left / in));
    EXPECT_LT (10.0 * std::log10 (left / in), -10.0);
}
