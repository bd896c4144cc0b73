#include "SignalFixtures.h"
#include "signal/Fft.h"
#include "voicing/Calibration.h"
#include "voicing/CloseDistance.h"
#include "voicing/FinishChain.h"
#include "voicing/Hv87Response.h"
#include "voicing/Loudness.h"
#include "voicing/MicProcess.h"
#include "voicing/TakeSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace
{
double responseDb (const std::vector<float>& taps, double freq, double rate = 48000.0)
{
    std::complex<double> sum;
    for (size_t k = 0; k < taps.size(); ++k)
        sum += (double) taps[k] * std::polar (1.0, -2.0 * M_PI * freq * (double) k / rate);
    return 20.0 * std::log10 (std::abs (sum));
}

double sectionsDb (const hv::mic::Model& m, double freq)
{
    const auto z = std::polar (1.0, -2.0 * M_PI * freq / 48000.0);
    std::complex<double> h = 1.0;
    for (int s = 0; s < m.sectionCount; ++s)
    {
        const auto& q = m.sections[(size_t) s];
        h *= (q.b0 + q.b1 * z + q.b2 * z * z) / (1.0 + q.a1 * z + q.a2 * z * z);
    }
    return 20.0 * std::log10 (std::abs (h));
}

std::vector<double> asDouble (const std::vector<float>& x) { return { x.begin(), x.end() }; }
} // namespace

TEST (Calibration, TablesPassThroughTheirMeasuredRows)
{
    const std::pair<size_t, double> resRows[] = { { 13, 0.348 },  { 31, 0.308 },  { 64, 0.428 },  { 128, 0.904 },
                                                  { 171, 1.584 }, { 213, 1.693 }, { 256, 1.591 }, { 341, 1.126 },
                                                  { 427, 0.821 }, { 512, 0.696 }, { 640, 1.205 }, { 682, 3.303 } };
    const std::pair<size_t, double> toneRows[] = { { 4, 0.126 },    { 16, 0.186 },  { 34, 0.351 },  { 64, -0.022 },
                                                   { 100, -0.407 }, { 200, 0.006 }, { 256, 0.330 }, { 512, -0.102 },
                                                   { 640, -0.484 }, { 682, -0.632 } };
    for (const auto& [bin, value] : resRows)
        EXPECT_DOUBLE_EQ (hv::cal::resSens[bin], value) << bin;
    for (const auto& [bin, value] : toneRows)
        EXPECT_DOUBLE_EQ (hv::cal::toneStaticDb[bin], value) << bin;

    for (size_t k = 0; k < 1025; ++k)
    {
        if (k < 13 || k > 682)
            EXPECT_EQ (hv::cal::resSens[k], 1.0) << k;
        else
        {
            EXPECT_GE (hv::cal::resSens[k], 0.308) << k;
            EXPECT_LE (hv::cal::resSens[k], 3.303) << k;
        }
        if (k < 4 || k > 682)
            EXPECT_EQ (hv::cal::toneStaticDb[k], 0.0) << k;
        else
        {
            EXPECT_GE (hv::cal::toneStaticDb[k], -0.632) << k;
            EXPECT_LE (hv::cal::toneStaticDb[k], 0.351) << k;
        }
        EXPECT_DOUBLE_EQ (std::round (hv::cal::resSens[k] * 1000.0) / 1000.0, hv::cal::resSens[k]) << "three decimals";
    }
    // Smooth in between: no jumps between neighbouring bins.
    for (size_t k = 14; k <= 682; ++k)
        EXPECT_LT (std::abs (hv::cal::resSens[k] - hv::cal::resSens[k - 1]), 0.15) << k;
}

TEST (CloseDistance, CurveFadeAndZeroDelay)
{
    const auto taps = hv::closeFir (1.0);
    ASSERT_EQ (taps.size(), 16384u);
    EXPECT_NEAR (responseDb (taps, 62.5), 13.17, 0.3);
    EXPECT_NEAR (responseDb (taps, 1000.0), 0.53, 0.3);
    EXPECT_NEAR (responseDb (taps, 23999.0), 0.48, 0.3);
    EXPECT_NEAR (responseDb (taps, 20.0), 0.0, 0.3) << "faded out below 35 Hz";
    EXPECT_NEAR (responseDb (hv::closeFir (0.5), 62.5), 13.17 / 2.0, 0.3);

    // Closeness 0 is a pure, aligned pass-through.
    std::vector<float> click (20000, 0.0f);
    click[1234] = 1.0f;
    const auto same = hv::applyCloseFir (click, hv::closeFir (0.0));
    ASSERT_EQ (same.size(), click.size());
    for (size_t i = 0; i < click.size(); ++i)
        ASSERT_NEAR (same[i], click[i], 1e-6) << i;
}

TEST (MicProcess, DistanceShelfCutsTheBassOfAFarSinger)
{
    const struct
    {
        double distance, dcDb;
    } cases[] = { { 0.30, -6.0206 }, { 0.15, 0.0 }, { 0.075, 6.0206 }, { 5.0, 20.0 * std::log10 (0.15 / 2.0) } };

    for (const auto& c : cases)
    {
        auto m = hv::mic::hv87();
        m.distance = c.distance;
        std::vector<double> dc (96000, 0.5), nyquist (96000);
        for (size_t i = 0; i < nyquist.size(); ++i)
            nyquist[i] = i % 2 == 0 ? 0.5 : -0.5;
        hv::mic::distanceShelf (dc, m);
        hv::mic::distanceShelf (nyquist, m);
        EXPECT_NEAR (20.0 * std::log10 (dc.back() / 0.5), c.dcDb, 0.01) << c.distance;
        EXPECT_NEAR (std::abs (nyquist.back()), 0.5, 1e-3) << "flat at the top, " << c.distance;
    }
}

TEST (MicProcess, SilenceStaysSilentAndLengthIsKept)
{
    for (size_t n : { (size_t) 4096, (size_t) 30000 })
    {
        const std::vector<float> silence (n, 0.0f);
        const auto out = hv::mic::process (silence, hv::mic::hv87());
        EXPECT_EQ (out, silence) << n;
        const auto voiced = hv::mic::process (fixtures::vocalLike (n), hv::mic::u67());
        EXPECT_EQ (voiced.size(), n);
    }
}

TEST (MicModels, CorrectionsMatchTheirMeasuredResponses)
{
    const auto u67 = hv::mic::u67();
    ASSERT_EQ (u67.sectionCount, 9);
    EXPECT_NEAR (u67.sections[0].b1, -1.981409011, 1e-12);
    EXPECT_NEAR (sectionsDb (u67, 8100.0), -1.16, 0.3);
    EXPECT_NEAR (sectionsDb (u67, 14600.0), 0.34, 0.3);
    for (double f = 20.0; f < 20000.0; f *= 1.05)
        EXPECT_LE (std::abs (sectionsDb (u67, f)), 1.2) << f;

    const auto c800g = hv::mic::c800g();
    ASSERT_EQ (c800g.sectionCount, 7);
    EXPECT_NEAR (c800g.sections[0].a2, 0.9794101273, 1e-12);
    EXPECT_NEAR (sectionsDb (c800g, 11100.0), 4.98, 0.3);
    EXPECT_NEAR (sectionsDb (c800g, 16000.0), 3.8, 0.3);
    for (double f = 20.0; f <= 4000.0; f *= 1.05)
        EXPECT_NEAR (sectionsDb (c800g, f), 0.0, 0.3) << f;

    EXPECT_EQ (hv::mic::hv87().sectionCount, 0);
}

TEST (FinishChain, ShortTakesComeBackUnchangedLongerOnesAreFinished)
{
    const auto take = fixtures::withNoise (fixtures::vocalLike (8192), 20.0, 1);
    const std::vector<float> shorter (take.begin(), take.end() - 1);
    EXPECT_EQ (hv::finishTake (
                   shorter, [] (float) { return true; }, true),
               shorter);
    EXPECT_NE (hv::finishTake (
                   take, [] (float) { return true; }, true),
               take);
    EXPECT_TRUE (hv::finishTake (
                     {}, [] (float) { return true; }, true)
                     .empty());
}

TEST (FinishChain, ReturnsTheInputsLoudnessAndKeepsSilenceSilent)
{
    for (bool exciter : { true, false })
    {
        auto take = fixtures::withNoise (fixtures::vocalLike (10 * 48000), 25.0, 2);
        std::vector<float> reports;
        const auto out = hv::finishTake (
            take,
            [&] (float p)
            {
                reports.push_back (p);
                return true;
            },
            exciter);
        ASSERT_EQ (out.size(), take.size());
        EXPECT_NEAR (hv::fin::lufs (asDouble (out)), hv::fin::lufs (asDouble (take)), 0.1) << exciter;
        EXPECT_EQ (reports, (std::vector<float> { 0.0f, 0.97f, 1.0f }));
    }

    const std::vector<float> silence (48000, 0.0f);
    EXPECT_EQ (hv::finishTake (
                   silence, [] (float) { return true; }, true),
               silence);
}

// A take captured from the middle of a held note starts at its full level. Its opening must come
// out as loud as the rest of the note, not lifted by a compressor that has not yet caught up.
TEST (FinishChain, ATakeThatStartsMidNoteKeepsItsOpeningLevel)
{
    std::vector<float> note (2 * 48000);
    for (std::size_t i = 0; i < note.size(); ++i)
        for (int k = 1; k <= 10; ++k)
            note[i] += (float) (0.12 / k * std::sin (2.0 * M_PI * 220.0 * k * (double) i / 48000.0 + k));

    const auto out = hv::finishTake (
        note, [] (float) { return true; }, false);

    const auto rmsDb = [] (const std::vector<float>& x, double from, double to)
    {
        double sum = 0.0;
        const auto a = (std::size_t) (from * 48000.0), b = (std::size_t) (to * 48000.0);
        for (std::size_t i = a; i < b; ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (sum / (double) (b - a));
    };
    const auto opening = [&] (const std::vector<float>& x) { return rmsDb (x, 0.005, 0.035) - rmsDb (x, 0.5, 1.5); };
    ASSERT_NEAR (opening (note), 0.0, 0.5);
    EXPECT_NEAR (opening (out), opening (note), 1.0);
}

TEST (FinishChain, StoppingAtAnyReportButTheLastAbandons)
{
    const auto take = fixtures::vocalLike (20000);
    for (int stopAt : { 1, 2 })
    {
        int calls = 0;
        EXPECT_TRUE (hv::finishTake (
                         take, [&] (float) { return ++calls != stopAt; }, true)
                         .empty())
            << stopAt;
    }
    int calls = 0;
    EXPECT_FALSE (hv::finishTake (
                      take, [&] (float) { return ++calls != 3; }, true)
                      .empty());
}

TEST (TakeSet, RenditionsHaveTheRequestedLengthAtTheTakesRate)
{
    const auto restored = fixtures::vocalLike (30000);
    const auto impulse = hv::mic::hv87Taps (48000);
    const struct
    {
        double rate;
        size_t length;
    } cases[] = { { 48000.0, 30000 }, { 48000.0, 31000 }, { 48000.0, 25000 }, { 44100.0, 27563 }, { 44100.0, 28000 } };

    for (const auto& c : cases)
    {
        const auto set = hv::buildTakeSet (
            restored, impulse, c.rate, c.length, [] (float) { return true; }, nullptr, 0.0);
        for (const auto* r : { &set.restored, &set.voiced, &set.finished, &set.voicedFinished })
            ASSERT_EQ (r->size(), c.length) << c.rate << " " << c.length;
        if (c.rate == 48000.0)
        {
            for (size_t i = 0; i < std::min (c.length, restored.size()); ++i)
                ASSERT_EQ (set.restored[i], restored[i]);
            for (size_t i = restored.size(); i < c.length; ++i)
                ASSERT_EQ (set.voicedFinished[i], 0.0f) << "padded with exact zeros";
        }
    }
}

TEST (TakeSet, PlainVoicingIsTheConvolutionAndARefusingCallbackGivesNothing)
{
    const auto restored = fixtures::vocalLike (30000);
    const auto impulse = hv::mic::hv87Taps (48000);
    const auto set = hv::buildTakeSet (
        restored, impulse, 48000.0, restored.size(), [] (float) { return true; }, nullptr, 0.0);
    // Voicing with the HV-87 response alone: its first tap scales the first sample.
    EXPECT_NEAR (set.voiced[0], restored[0] * impulse[0], 1e-6);
    EXPECT_NEAR (set.voiced[1], restored[1] * impulse[0] + restored[0] * impulse[1], 1e-6);

    int calls = 0;
    const auto none = hv::buildTakeSet (
        restored, impulse, 48000.0, restored.size(),
        [&] (float)
        {
            ++calls;
            return false;
        },
        hv::voicingModel (0, 20.0).get(), 0.3);
    EXPECT_TRUE (none.restored.empty() && none.voiced.empty() && none.finished.empty() && none.voicedFinished.empty());
    EXPECT_EQ (calls, 1);
}

TEST (TakeSet, AsHeardMixesTheChosenVoicingByFinish)
{
    const std::vector<float> restored (3, 1.0f), voiced (3, 2.0f), finished (3, 3.0f), voicedFinished (3, 5.0f);
    const struct
    {
        bool mic;
        double finish;
        float expected;
    } cases[] = {
        { true, 0.0, 2.0f },  { true, 1.0, 5.0f },  { true, 0.25, 2.75f },
        { false, 0.0, 1.0f }, { false, 1.0, 3.0f }, { false, 0.5, 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hv::asHeard (restored, voiced, finished, voicedFinished, c.mic, c.finish), std::vector<float> (3, c.expected))
            << c.mic << " " << c.finish;

    // A take whose finished renditions are being rebuilt is heard as its restored one.
    EXPECT_EQ (hv::asHeard (restored, {}, {}, {}, true, 0.7), restored);
}

// The plug-in's export hands its float finish amount over as a double; its file must be the one
// that mixing in float with that amount writes.
TEST (TakeSet, AsHeardOfAFloatFinishIsTheFloatMix)
{
    const auto raw = fixtures::withNoise (fixtures::vocalLike (4000), 10.0, 3);
    const auto done = fixtures::withNoise (fixtures::vocalLike (4000), 20.0, 4);
    for (const float f : { 0.0f, 0.1f, 0.2f, 0.333f, 0.5f, 0.7f, 0.999f, 1.0f, 1e-9f, 0.123456789f })
    {
        const auto mixed = hv::asHeard (raw, raw, done, done, false, f);
        for (size_t k = 0; k < raw.size(); ++k)
            ASSERT_EQ (mixed[k], raw[k] * (1.0f - f) + done[k] * f) << f << " at " << k;
    }
}

TEST (TakeSet, VoicingModelAndClosenessByDistance)
{
    EXPECT_EQ (hv::voicingModel (0, 15.0), nullptr);
    EXPECT_EQ (hv::voicingModel (0, 10.0), nullptr);
    const auto far = hv::voicingModel (0, 15.5);
    ASSERT_NE (far, nullptr);
    EXPECT_DOUBLE_EQ (far->distance, 0.155);
    const auto u67 = hv::voicingModel (1, 5.0);
    ASSERT_NE (u67, nullptr);
    EXPECT_EQ (u67->kind, 1);
    EXPECT_DOUBLE_EQ (u67->distance, 0.15);

    EXPECT_DOUBLE_EQ (hv::closenessFor (15.0), 0.0);
    EXPECT_DOUBLE_EQ (hv::closenessFor (30.0), 0.0);
    EXPECT_NEAR (hv::closenessFor (10.0), std::log (1.5) / std::log (7.5), 1e-12);
    EXPECT_NEAR (hv::closenessFor (7.5), 0.344, 1e-3);
    EXPECT_DOUBLE_EQ (hv::closenessFor (2.0), 1.0);
}

TEST (QuietTakes, ComeBackAtTheirOwnLevel)
{
    // A take peaking near -80 dBFS has no block above the loudness gate, so the measure reads
    // its floor; a level return matched to that floor would raise the take by about 20 dB.
    const auto voice = fixtures::vocalLike (6 * 48000);
    float peak = 0.0f;
    for (float v : voice)
        peak = std::max (peak, std::abs (v));
    std::vector<float> quiet (voice.size());
    for (size_t i = 0; i < voice.size(); ++i)
        quiet[i] = voice[i] * (1e-4f / peak);
    ASSERT_LE (hv::fin::lufs (asDouble (quiet)), hv::fin::loudnessFloor);

    const struct
    {
        const char* name;
        std::function<std::vector<float> (const std::vector<float>&)> render;
    } cases[] = {
        { "finish",
          [] (const std::vector<float>& x)
          {
              return hv::finishTake (
                  x, [] (float) { return true; }, true);
          } },
        { "finish without exciter",
          [] (const std::vector<float>& x)
          {
              return hv::finishTake (
                  x, [] (float) { return true; }, false);
          } },
        { "microphone", [] (const std::vector<float>& x) { return hv::mic::process (x, hv::mic::hv87()); } },
    };

    auto rmsDb = [] (const std::vector<float>& x)
    {
        double sum = 0.0;
        for (float v : x)
            sum += (double) v * v;
        return 10.0 * std::log10 (sum / (double) x.size());
    };
    for (const auto& c : cases)
    {
        const auto out = c.render (quiet);
        ASSERT_EQ (out.size(), quiet.size()) << c.name;
        EXPECT_NEAR (rmsDb (out) - rmsDb (quiet), 0.0, 2.0) << c.name;
    }
}
