#include "restore/Pipeline.h"
#include "SignalFixtures.h"
#include "signal/Resample.h"
#include "voicing/RenderTake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
std::string testModel (const char* name) { return std::string (HALVANE_TEST_MODELS) + "/" + name; }

/** A take that rises to a flat top of plateau samples at level, then falls: one clipped run. */
std::vector<float> flatTop (size_t plateau, float level)
{
    std::vector<float> x;
    for (int i = 0; i < 50; ++i)
        x.push_back (level * (0.5f + 0.0098f * (float) i));
    for (size_t i = 0; i < plateau; ++i)
        x.push_back (level);
    for (int i = 49; i >= 0; --i)
        x.push_back (level * (0.5f + 0.0098f * (float) i));
    return x;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

double toneAmplitude (const std::vector<float>& x, double freq, size_t from, size_t to)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        re += x[i] * std::cos (2.0 * M_PI * freq * (double) i / 48000.0);
        im += x[i] * std::sin (2.0 * M_PI * freq * (double) i / 48000.0);
    }
    return 2.0 * std::hypot (re, im) / (double) (to - from);
}
} // namespace

TEST (ClipRepair, RunsUpTo96SamplesAreRebuiltLongerOnesKept)
{
    const struct
    {
        size_t plateau;
        float level;
        bool repaired;
    } cases[] = {
        { 96, 1.0f, true },  { 97, 1.0f, false },  { 3, 1.0f, true },
        { 96, -1.0f, true }, { 97, -1.0f, false }, { 40, 0.949f, false },
    };

    for (const auto& c : cases)
    {
        const auto take = flatTop (c.plateau, c.level);
        const auto copy = take;
        const auto x = hv::repairClipping (take);
        EXPECT_EQ (take, copy) << "the input is never modified";
        ASSERT_EQ (x.size(), take.size());

        const float peak = std::abs (c.level);
        bool changed = false;
        for (size_t k = 50; k < 50 + c.plateau; ++k)
        {
            changed = changed || x[k] != take[k];
            if (c.repaired)
            {
                // The rebuilt run keeps its sign, at least the clip level, at most four times the peak.
                const float s = c.level > 0 ? 1.0f : -1.0f;
                EXPECT_GE (s * x[k], 0.997f * peak - 1e-6f) << c.plateau << " at " << k;
                EXPECT_LE (s * x[k], 4.0f * peak) << c.plateau << " at " << k;
            }
        }
        EXPECT_EQ (changed, c.repaired) << "plateau " << c.plateau << " level " << c.level;
        // A cubic through the slopes on both sides bulges beyond the clip level in the middle.
        if (c.repaired && c.plateau > 10)
        {
            EXPECT_GT (std::abs (x[50 + c.plateau / 2]), peak * 1.01f);
        }
    }
}

TEST (ClipRepair, TwoEqualSamplesAreNotARun)
{
    std::vector<float> x { 0.0f, 0.5f, 0.9f, 1.0f, 1.0f, 0.6f, 0.2f, 0.0f, -0.3f };
    EXPECT_EQ (hv::repairClipping (x), x);
}

TEST (PauseGate, ShortTakesPassAndEqualSignalsComeBackWhenOpen)
{
    std::vector<float> voice (48000);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = (float) (0.2 * std::sin (2 * M_PI * 300 * i / 48000.0) + 0.1 * std::sin (2 * M_PI * 1500 * i / 48000.0)
                            + 0.1 * std::sin (2 * M_PI * 80 * i / 48000.0));

    for (size_t n : { (size_t) 4095, (size_t) 4096, (size_t) 48000 })
    {
        const std::vector<float> z (voice.begin(), voice.begin() + (std::ptrdiff_t) n);
        std::vector<float> y (n, 0.0f); // a reference with nothing below 130 Hz
        const auto u = hv::pauseGate (z, y);
        ASSERT_EQ (u.size(), n);
        if (n < 4096)
            EXPECT_EQ (u, z);
        else
            EXPECT_LT (toneAmplitude (u, 80.0, 0, n), 0.05) << "the low band comes from the reference";

        const auto same = hv::pauseGate (z, z);
        double err = 0.0;
        for (size_t i = 0; i < n; ++i)
            err = std::max (err, (double) std::abs (same[i] - z[i]));
        EXPECT_LT (err, 1e-5) << n;
    }
}

TEST (PauseGate, ClosedFramesReturnTheReferenceLowBand18dBDown)
{
    // The reference hums at 60 Hz under a voice that stops halfway. The restored take carries the
    // hum as the model pass hands back what it kept (through the conditioning high-pass there and
    // back, 6 dB down at 60 Hz), or not at all when the model took it out as noise: then the
    // gate must not hand it back either.
    const struct
    {
        const char* name;
        double keptHum; // amplitude of the hum in the restored take
        double openDb, closedDb;
    } cases[] = {
        { "kept", 0.06, 0.0, -18.0 },
        { "removed", 0.0, -60.0, -60.0 },
    };
    for (const auto& c : cases)
    {
        const size_t n = 4 * 48000;
        std::vector<float> z (n, 0.0f), y (n);
        for (size_t i = 0; i < n; ++i)
        {
            const double hum = std::sin (2 * M_PI * 60 * i / 48000.0);
            z[i] = (float) (c.keptHum * hum + (i < n / 2 ? 0.3 * std::sin (2 * M_PI * 500 * i / 48000.0) : 0.0));
            y[i] = (float) (0.1 * hum);
        }
        const auto u = hv::pauseGate (z, y);
        const double open = toneAmplitude (u, 60.0, 20000, n / 2 - 20000);
        const double closed = toneAmplitude (u, 60.0, n / 2 + 30000, n - 10000);
        if (c.openDb < -50.0)
        {
            EXPECT_LT (20.0 * std::log10 (open / 0.1 + 1e-12), c.openDb) << c.name;
            EXPECT_LT (20.0 * std::log10 (closed / 0.1 + 1e-12), c.closedDb) << c.name;
            continue;
        }
        EXPECT_NEAR (20.0 * std::log10 (open / 0.1), c.openDb, 0.3) << c.name;
        EXPECT_NEAR (20.0 * std::log10 (closed / 0.1), c.closedDb, 0.5) << c.name;
    }
}

TEST (BlockwiseMovement, ShortTakesSkipThePass)
{
    std::vector<float> m (4095, 0.25f), y (4095, 0.5f);
    EXPECT_EQ (hv::blockwiseMovement (m, y), m) << "under 4096 samples the pass is skipped";
}

TEST (RestoreTake48, ProgressPointsAndStopping)
{
    hv::Restorer restorer (testModel ("identity.onnx"));
    const auto take = fixtures::vocalLike (48000);

    const struct
    {
        int stopAt; // the report that answers false (0 = never)
        std::vector<float> reports;
        bool empty;
    } cases[] = {
        { 0, { 0.05f, 0.92f, 1.0f }, false },
        { 1, { 0.05f }, true },
        { 2, { 0.05f, 0.92f }, true },
        { 3, { 0.05f, 0.92f, 1.0f }, false }, // the last answer is ignored
    };

    for (const auto& c : cases)
    {
        std::vector<float> reports;
        const auto out = hv::restoreTake48 (restorer, take, 48000.0,
                                            [&] (float p)
                                            {
                                                reports.push_back (p);
                                                return (int) reports.size() != c.stopAt;
                                            },
                                            {});
        EXPECT_EQ (reports, c.reports) << c.stopAt;
        EXPECT_EQ (out.empty(), c.empty) << c.stopAt;
        if (! c.empty)
        {
            EXPECT_EQ (out.size(), take.size());
        }
    }
}

// The worker lets the user change the microphone while a take restores: the voicing must be
// asked for only after the restoration, and not at all when it was stopped.
TEST (RenderTake, AsksForTheVoicingOnlyOnceTheRestorationIsThrough)
{
    hv::Restorer restorer (testModel ("identity.onnx"));
    const auto take = fixtures::vocalLike (44100, 44100.0);
    const hv::Voicing voicing { 1, 20.0 };

    std::vector<float> reports;
    std::vector<float> reportsWhenAsked;
    const auto set = hv::renderTake (
        restorer, take, 44100.0,
        [&]
        {
            reportsWhenAsked = reports;
            return voicing;
        },
        [&] (float p)
        {
            reports.push_back (p);
            return true;
        });
    EXPECT_EQ (reportsWhenAsked, (std::vector<float> { 0.7f * 0.05f, 0.7f * 0.92f, 0.7f }));
    ASSERT_FALSE (reports.empty());
    EXPECT_EQ (reports.back(), 1.0f);
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE (reports[i], reports[i - 1]);

    // The same as restoring and voicing one after the other.
    const auto r48 = hv::restoreTake48 (restorer, take, 44100.0, [] (float) { return true; }, {});
    const auto expected = hv::voiceTake (r48, 44100.0, take.size(), voicing, [] (float) { return true; });
    EXPECT_EQ (set.restored, expected.restored);
    EXPECT_EQ (set.voiced, expected.voiced);
    EXPECT_EQ (set.finished, expected.finished);
    EXPECT_EQ (set.voicedFinished, expected.voicedFinished);
    EXPECT_EQ (set.voicedFinished.size(), take.size());

    for (int stopAt : { 1, 2 })
    {
        int calls = 0;
        bool asked = false;
        const auto none = hv::renderTake (
            restorer, take, 44100.0,
            [&]
            {
                asked = true;
                return voicing;
            },
            [&] (float) { return ++calls != stopAt; });
        EXPECT_TRUE (none.restored.empty() && none.voicedFinished.empty()) << stopAt;
        EXPECT_FALSE (asked) << stopAt;
    }
}

TEST (RestoreTake48, AnEmptyTakeGivesAnEmptyResultAfterThreeReports)
{
    hv::Restorer restorer (testModel ("identity.onnx"));
    std::vector<float> reports;
    const auto out = hv::restoreTake48 (restorer, {}, 44100.0,
                                        [&] (float p)
                                        {
                                            reports.push_back (p);
                                            return true;
                                        },
                                        {});
    EXPECT_TRUE (out.empty());
    EXPECT_EQ (reports, (std::vector<float> { 0.05f, 0.92f, 1.0f }));
}

TEST (RestoreTake48, RestoresADegradedTakeAt44k)
{
    // A sung phrase in a small room with noise and clipping, at 44.1 kHz.
    const double rate = 44100.0;
    const auto dry = fixtures::vocalLike ((size_t) (6 * rate), rate);
    std::vector<float> room (2000, 0.0f);
    room[0] = 1.0f;
    std::mt19937 rng (3);
    std::normal_distribution<float> gauss;
    for (size_t i = 1; i < room.size(); ++i)
        room[i] = 0.05f * gauss (rng) * std::exp (-(float) i / 400.0f);
    std::vector<float> wet (dry.size(), 0.0f);
    for (size_t i = 0; i < dry.size(); ++i)
        for (size_t k = 0; k < room.size() && k <= i; k += 1)
            wet[i] += room[k] * dry[i - k];
    auto take = fixtures::withNoise (wet, 15.0, 4);
    float peak = 0.0f;
    for (auto& v : take)
    {
        v = std::clamp (v * 2.0f, -0.8f, 0.8f);
        peak = std::max (peak, std::abs (v));
    }

    hv::Restorer restorer (HALVANE_DEFAULT_MODEL);
    const auto out = hv::restoreTake48 (restorer, take, rate, [] (float) { return true; }, {});
    ASSERT_EQ (out.size(), (size_t) std::llround ((double) take.size() * 48000.0 / rate));

    float outPeak = 0.0f;
    for (float v : out)
    {
        ASSERT_TRUE (std::isfinite (v));
        outPeak = std::max (outPeak, std::abs (v));
    }
    EXPECT_LE (outPeak, 4.0f * peak);

    // The gaps between syllables (0.6 to 0.75 s of every 0.75 s), past the room's tail.
    const auto in48 = hv::resample (take, rate, 48000.0);
    double inGap = 0.0, outGap = 0.0;
    int gaps = 0;
    for (double start = 0.66; start + 0.08 < 6.0; start += 0.75, ++gaps)
    {
        const auto from = (size_t) (start * 48000.0), to = (size_t) ((start + 0.08) * 48000.0);
        inGap += rms (in48, from, to);
        outGap += rms (out, from, to);
    }
    const double drop = 20.0 * std::log10 (inGap / outGap);
    std::printf ("[ pauses   ] input peak %.3f, output peak %.3f, noise in the gaps %.1f dB lower over %d gaps\n", peak, outPeak,
                 drop, gaps);
    EXPECT_GT (drop, 6.0);
}

TEST (PauseGate, ADcOffsetIsNotSwitchedInAndOutWithThePhrases)
{
    // The reference carries a DC offset under the whole take; the restored take has none. A
    // gate that handed the offset back would step it by 18 dB at every phrase edge: a thump.
    const size_t n = 4 * 48000;
    const auto z = fixtures::vocalLike (n);
    std::vector<float> y (n);
    for (size_t i = 0; i < n; ++i)
        y[i] = z[i] + 0.1f;
    const auto u = hv::pauseGate (z, y);

    auto mean = [&] (double from, double to)
    {
        double sum = 0.0;
        const auto a = (size_t) (from * 48000), b = (size_t) (to * 48000);
        for (size_t i = a; i < b; ++i)
            sum += u[i];
        return sum / (double) (b - a);
    };
    for (double phrase : { 0.0, 0.75, 1.5, 2.25 })
    {
        EXPECT_NEAR (mean (phrase + 0.15, phrase + 0.45), 0.0, 0.004) << "inside the phrase at " << phrase << " s";
        EXPECT_NEAR (mean (phrase + 0.62, phrase + 0.73), 0.0, 0.004) << "in the pause after " << phrase << " s";
    }
}

TEST (RestoreTake48, NonFiniteSamplesBecomeSilenceAndTheRestIsRestored)
{
    hv::Restorer restorer (testModel ("identity.onnx"));
    const auto clean = fixtures::vocalLike (96000);
    const struct
    {
        const char* name;
        float bad;
    } cases[] = { { "NaN", std::numeric_limits<float>::quiet_NaN() },
                  { "+inf", std::numeric_limits<float>::infinity() },
                  { "-inf", -std::numeric_limits<float>::infinity() } };

    for (const auto& c : cases)
    {
        auto take = clean;
        take[30000] = c.bad;
        take[70000] = c.bad;
        const auto out = hv::restoreTake48 (restorer, take, 48000.0, [] (float) { return true; }, {});
        ASSERT_EQ (out.size(), take.size()) << c.name;
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v)) << c.name;
        EXPECT_NEAR (20.0 * std::log10 (rms (out, 4096, 90000) / rms (clean, 4096, 90000)), 0.0, 1.5) << c.name;
    }
}

TEST (RestoreTake48, TakesAboveFullScaleAreNotClippedAgainBeforeTheModel)
{
    // A repaired clip (or a float file) peaks above 1; the model must see its true shape.
    hv::Restorer restorer (testModel ("identity.onnx"));
    std::vector<float> take (96000);
    for (size_t i = 0; i < take.size(); ++i)
        take[i] = (float) (1.4 * std::sin (2.0 * M_PI * 440.0 * (double) i / 48000.0));
    const auto out = restorer.restoreChunks (take, [] (float) { return true; });
    const auto reference = fixtures::zeroPhaseHighPassed (take);
    ASSERT_EQ (out.size(), take.size());

    double err = 0.0;
    float peak = 0.0f;
    for (size_t i = 4096; i < take.size() - 4096; ++i)
    {
        err = std::max (err, (double) std::abs (out[i] - reference[i]));
        peak = std::max (peak, std::abs (out[i]));
    }
    EXPECT_GT (peak, 1.35f);
    EXPECT_LT (err, 0.01);
}
