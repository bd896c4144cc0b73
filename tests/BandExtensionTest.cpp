#include <gtest/gtest.h>

#include "SignalFixtures.h"
#include "restore/BandExtension.h"
#include "restore/HarmonicCopy.h"
#include "signal/Fft.h"
#include "signal/Resample.h"

#include <cmath>
#include <complex>
#include <string>

namespace
{
constexpr double rate = 48000.0;

/** Sung syllables of 0.6 s with 0.15-s gaps: pitch Hz (220 unless given) with vibrato,
    harmonics up to 20 kHz falling 6 dB an octave, each scaled by harmonicGain (f), with uniform
    noise at air (linear, against the voice's 0.2) for breath. */
template <typename HarmonicGain>
std::vector<float> sungSyllables (size_t n, HarmonicGain&& harmonicGain, double air, double pitch = 220.0)
{
    std::vector<float> x (n);
    const auto breath = fixtures::uniformNoise<float> (n, 7);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        phase += 2.0 * M_PI * pitch * (1.0 + 0.03 * std::sin (2.0 * M_PI * 5.5 * t)) / rate;
        const double cycle = std::fmod (t, 0.75);
        if (cycle >= 0.6)
            continue;
        double s = 0.0;
        for (int h = 1; h * pitch <= 20000.0; ++h)
            if (const double gain = harmonicGain (h * pitch); gain > 0.0)
                s += gain * std::sin (h * phase) / h;
        x[i] = (float) (std::sin (M_PI * cycle / 0.6) * (0.2 * s + air * breath[i]));
    }
    return x;
}

/** A sung voice with its whole band and breath noise about 20 dB under it. */
std::vector<float> voiceWithAir (size_t n)
{
    const auto wholeBand = [] (double) { return 1.0; };
    return sungSyllables (n, wholeBand, 0.02);
}

/** The same voice without its air, cut off at 3.4 kHz by a filter that kept its next third of an
    octave 25 dB down and the one after that keptDb down, and nothing above. */
std::vector<float> voiceWithSkirt (size_t n, double keptDb)
{
    const auto kept = [keptDb] (double f)
    {
        if (f < 3400.0)
            return 1.0;
        if (f < 3400.0 * std::exp2 (1.0 / 3.0))
            return std::pow (10.0, -25.0 / 20.0);
        return f < 3400.0 * std::exp2 (2.0 / 3.0) ? std::pow (10.0, keptDb / 20.0) : 0.0;
    };
    return sungSyllables (n, kept, 0.0);
}

std::vector<float> throughRate (const std::vector<float>& x, double lowRate)
{
    auto y = hv::resample (hv::resample (x, rate, lowRate), lowRate, rate);
    y.resize (x.size());
    return y;
}

/** Power in [lo, hi) Hz over the 4096-sample blocks starting at the given times (s), in dB. */
double bandDb (const std::vector<float>& x, double lo, double hi, const std::vector<double>& starts)
{
    double sum = 0.0;
    for (double start : starts)
    {
        std::vector<std::complex<double>> a (4096);
        const auto s0 = (size_t) (start * rate);
        for (size_t q = 0; q < a.size(); ++q)
            a[q] = x[s0 + q] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) q / 4096.0));
        hv::fft (a, false);
        for (size_t k = (size_t) std::ceil (lo / rate * 4096.0); (double) k < hi / rate * 4096.0; ++k)
            sum += std::norm (a[k]);
    }
    return 10.0 * std::log10 (sum + 1e-30);
}

// Blocks inside the stand-in's syllables and inside its gaps (syllables 0.6 s every 0.75 s).
const std::vector<double> sung { 0.2, 0.95, 1.7, 2.45 };
const std::vector<double> gaps { 0.66, 1.41, 2.16 };

struct EdgeCase
{
    std::string name;
    std::vector<float> take;
    double lo, hi; // the edge expected in [lo, hi]; 0, 0 for none
};
} // namespace

TEST (BandEdge, FindsAHardBandLimitAndNothingElse)
{
    const size_t n = 3 * 48000;
    const auto voice = voiceWithAir (n);
    std::vector<float> tone (n);
    for (size_t i = 0; i < n; ++i)
        tone[i] = 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / rate);

    // A dark voice (its harmonics falling 12 dB an octave faster above 4 kHz, no breath), as a
    // room leaves it, from a 44.1-kHz recording: nothing above 22 kHz, but no cliff within its band.
    const auto darkAbove4k = [] (double f) { return f < 4000.0 ? 1.0 : std::pow (4000.0 / f, 2.0); };

    const EdgeCase cases[] = {
        { "a full-band take", voice, 0.0, 0.0 },
        { "a dark take recorded at 44.1 kHz", throughRate (sungSyllables (n, darkAbove4k, 0.0), 44100.0), 0.0, 0.0 },
        { "a take recorded at 22.05 kHz", throughRate (voice, 22050.0), 9500.0, 11025.0 },
        { "a take recorded at 8 kHz", throughRate (voice, 8000.0), 3400.0, 4000.0 },
        { "a take recorded at 16 kHz", throughRate (voice, 16000.0), 7000.0, 8000.0 },
        { "a lone low tone", tone, 0.0, 0.0 },
        { "silence", std::vector<float> (n), 0.0, 0.0 },
        { "a take too short to judge", throughRate (voice, 8000.0), 0.0, 0.0 },
    };
    for (auto c : cases)
    {
        if (c.name == "a take too short to judge")
            c.take.resize (16000);
        const double edge = hv::bandEdge (c.take);
        if (c.hi == 0.0)
            EXPECT_EQ (edge, 0.0) << c.name;
        else
            EXPECT_TRUE (edge >= c.lo && edge <= c.hi) << c.name << ": edge " << edge;
    }
}

// A take through an 8 kHz phone line gets a band above the line's edge that follows the voice (up
// in its syllables, down in its gaps) at a plausible level, and keeps everything below the edge.
TEST (ExtendBand, GivesAPhoneTakeABandThatFollowsTheVoice)
{
    const size_t n = 3 * 48000;
    const auto phone = throughRate (voiceWithAir (n), 8000.0);
    const auto out = hv::extendBand (phone, phone);
    ASSERT_EQ (out.size(), n);

    const double voiceBand = bandDb (out, 300.0, 3000.0, sung);
    const double before = bandDb (phone, 5000.0, 8000.0, sung) - voiceBand;
    const double after = bandDb (out, 5000.0, 8000.0, sung) - voiceBand;
    EXPECT_LT (before, -80.0) << "the fixture has no band above its edge to begin with";
    EXPECT_GT (after, -45.0) << "5-8 kHz restored";
    EXPECT_LT (after, -8.0) << "never as loud as the voice itself";
    EXPECT_LT (bandDb (out, 5000.0, 8000.0, gaps), bandDb (out, 5000.0, 8000.0, sung) - 30.0)
        << "the new band comes and goes with the voice";

    // Below the edge the take is the take: the stage adds nothing there.
    std::vector<float> difference (n);
    for (size_t i = 0; i < n; ++i)
        difference[i] = out[i] - phone[i];
    EXPECT_LT (bandDb (difference, 50.0, 3000.0, sung), voiceBand - 60.0);
}

// What a band is filled to follows from the voice below the edge. Gains are spread between band
// centres, so without care a band the filter kept loud would pull up the empty band beside it.
TEST (ExtendBand, FillsAnEmptyBandToTheSameLevelWhateverTheFilterKeptBesideIt)
{
    const size_t n = 3 * 48000;
    double quietest = 0.0, loudest = -200.0;
    for (double keptDb : { -5.0, -25.0, -60.0 })
    {
        const auto take = voiceWithSkirt (n, keptDb);
        const double edge = hv::bandEdge (take);
        ASSERT_TRUE (edge > 3400.0 && edge < 3700.0) << keptDb << " dB kept: edge " << edge;
        const auto out = hv::extendBand (take, take);
        // The first third of an octave the filter left empty
        const double lo = edge * std::exp2 (2.0 / 3.0), hi = edge * 2.0;
        EXPECT_LT (bandDb (take, lo, hi, sung), bandDb (take, 300.0, 3000.0, sung) - 80.0) << keptDb;
        const double filled = bandDb (out, lo, hi, sung) - bandDb (out, 300.0, 3000.0, sung);
        EXPECT_GT (filled, -45.0) << keptDb << " dB kept: the empty band is filled";
        quietest = std::min (quietest, filled);
        loudest = std::max (loudest, filled);
    }
    EXPECT_LT (loudest - quietest, 2.5) << "filled to " << quietest << " to " << loudest << " dB";
}

// A phone line's low edge (300 Hz, eighth order) takes a low voice's fundamental 50 dB down and
// its second harmonic 20 dB: the stage turns them back up. A voice the line left its low end, or
// one with nothing under 300 Hz to begin with (a note sung at 350 Hz), keeps its low end as it is.
TEST (ExtendBand, GivesAPhoneTakeItsLowHarmonicsBack)
{
    struct LowCase
    {
        const char* name;
        double pitch;
        bool lowCut, lifted;
    };
    const LowCase cases[] = {
        { "a low voice through a phone line", 110.0, true, true },
        { "a woman's voice through a phone line", 190.0, true, true },
        { "a low voice through a line that keeps its low end", 110.0, false, false },
        { "a high note through a phone line", 350.0, true, false },
    };
    const size_t n = 3 * 48000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = [] (double) { return 1.0; };
        const auto line = [] (double f) { return 1.0 / std::sqrt (1.0 + std::pow (300.0 / f, 16.0)); };
        const auto voice = sungSyllables (n, whole, 0.0, c.pitch);
        const auto take = c.lowCut ? throughRate (sungSyllables (n, line, 0.0, c.pitch), 8000.0) : throughRate (voice, 8000.0);
        const auto out = hv::extendBand (take, take);

        // Against the harmonics at 400-800 Hz, which the line passes and the stage leaves.
        const auto relative = [] (const std::vector<float>& x, double lo, double hi)
        { return bandDb (x, lo, hi, sung) - bandDb (x, 400.0, 800.0, sung); };
        EXPECT_NEAR (bandDb (out, 400.0, 800.0, sung), bandDb (take, 400.0, 800.0, sung), 0.5);
        if (c.lifted)
        {
            if (const double second = 2.0 * c.pitch; second < 280.0)
            {
                const double wholeSecond = relative (voice, 0.9 * second, 1.1 * second);
                EXPECT_LT (relative (take, 0.9 * second, 1.1 * second), wholeSecond - 8.0) << "the fixture's line cuts it";
                EXPECT_NEAR (relative (out, 0.9 * second, 1.1 * second), wholeSecond, 4.0) << "the second harmonic back";
            }
            EXPECT_GT (relative (out, 0.9 * c.pitch, 1.1 * c.pitch), relative (take, 0.9 * c.pitch, 1.1 * c.pitch) + 15.0)
                << "the fundamental turned up";
            EXPECT_LT (relative (out, 0.9 * c.pitch, 1.1 * c.pitch), relative (voice, 0.9 * c.pitch, 1.1 * c.pitch) + 1.0)
                << "never over the whole voice's";
        }
        else
        {
            std::vector<float> difference (n);
            for (size_t i = 0; i < n; ++i)
                difference[i] = out[i] - take[i];
            EXPECT_LT (bandDb (difference, 40.0, 450.0, sung), bandDb (take, 40.0, 800.0, sung) - 60.0) << "nothing added";
        }
    }
}

TEST (ExtendBand, LeavesATakeWithoutABandLimitAsItIs)
{
    const auto voice = voiceWithAir (3 * 48000);
    EXPECT_EQ (hv::extendBand (voice, voice), voice);

    // The edge is read from the reference: a restored take of a full-band input is left alone
    // even where the restoration darkened it.
    const auto dark = throughRate (voice, 8000.0);
    EXPECT_EQ (hv::extendBand (dark, voice), dark);
}

TEST (FramePitch, ReadsAVoicesPitchAndNothingElse)
{
    const size_t n = 8192;
    // Harmonics up to a phone line's 3.4 kHz, falling 6 dB an octave, from harmonic `from` on.
    const auto voice = [n] (double f0, int from)
    {
        std::vector<float> x (n);
        for (size_t i = 0; i < n; ++i)
            for (int h = from; h * f0 < 3400.0; ++h)
                x[i] += (float) (0.2 / h * std::sin (2.0 * M_PI * h * f0 * (double) i / rate));
        return x;
    };
    struct Case
    {
        std::string name;
        std::vector<float> take;
        double pitch; // 0 for none
    };
    const Case cases[] = {
        { "a low man's voice", voice (82.0, 1), 82.0 },
        { "a man's voice", voice (150.0, 1), 150.0 },
        { "a woman's voice", voice (220.0, 1), 220.0 },
        { "a soprano's high note", voice (880.0, 1), 880.0 },
        { "a soprano's top note", voice (1320.0, 1), 1320.0 },
        { "a voice whose fundamental the line cut", voice (200.0, 3), 200.0 },
        { "breath", fixtures::uniformNoise<float> (n, 3), 0.0 },
        { "silence", std::vector<float> (n), 0.0 },
    };
    std::vector<std::complex<double>> scratch;
    for (const auto& c : cases)
    {
        const double pitch = hv::framePitch (c.take, 8, scratch);
        if (c.pitch == 0.0)
            EXPECT_EQ (pitch, 0.0) << c.name;
        else
            EXPECT_NEAR (pitch, c.pitch, 0.005 * c.pitch) << c.name;
    }
}

// The band given back to a sung take has its harmonics where the voice's would be, through a
// vibrato: copies moved by a fixed shift put them anywhere, half of them between two harmonics.
TEST (ExtendBand, PutsTheNewBandsHarmonicsOnTheVoicesHarmonics)
{
    const size_t n = 3 * 48000;
    const auto phone = throughRate (voiceWithAir (n), 8000.0);
    const auto out = hv::extendBand (phone, phone);

    // 2048-sample blocks at the vibrato's turns (where the pitch stands still for a moment), in
    // the syllables (0.6 s every 0.75 s), away from their fades.
    double onHarmonics = 0.0, all = 0.0;
    for (double centre = 0.5 / 5.5 / 2.0; centre < 3.0; centre += 0.5 / 5.5)
    {
        if (std::fmod (centre, 0.75) < 0.1 || std::fmod (centre, 0.75) > 0.5)
            continue;
        const double pitch = 220.0 * (1.0 + 0.03 * std::sin (2.0 * M_PI * 5.5 * centre));
        std::vector<std::complex<double>> a (2048);
        const auto s0 = (size_t) (centre * rate) - 1024;
        for (size_t q = 0; q < a.size(); ++q)
            a[q] = out[s0 + q] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) q / 2048.0));
        hv::fft (a, false);
        for (size_t k = (size_t) (4500.0 / rate * 2048.0); (double) k < 8000.0 / rate * 2048.0; ++k)
        {
            const double h = (double) k * rate / 2048.0 / pitch;
            (std::abs (h - std::round (h)) < 0.25 ? onHarmonics : all) += std::norm (a[k]);
        }
    }
    all += onHarmonics;
    EXPECT_GT (onHarmonics / all, 0.9) << "share of 4.5-8 kHz within a quarter harmonic of a harmonic";
}
