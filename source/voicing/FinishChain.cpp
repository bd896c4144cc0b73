#include "FinishChain.h"

#include "Calibration.h"
#include "Loudness.h"
#include "SpectrumAverage.h"
#include "Stft.h"
#include "signal/Cancel.h"
#include "signal/SegmentRunner.h"
#include "signal/Statistics.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace hv
{
namespace
{
constexpr size_t bins = 1025;
constexpr double binHz = 48000.0 / 2048.0;

double freqOf (size_t k) { return (double) k * binHz; }

/** Frees a frames x bins array as soon as a stage is done with it: two segments are in flight at
    once, and each array of a 20-s segment is 31 MB. */
void release (std::vector<double>& v) { std::vector<double>().swap (v); }

std::vector<double> powerOf (const fin::Spec& S, double floor)
{
    std::vector<double> P (S.bins.size());
    for (size_t i = 0; i < P.size(); ++i)
        P[i] = std::norm (S.bins[i]) + floor;
    return P;
}

/** Per-frame sum of power over the bins from lowHz to highHz inclusive. */
std::vector<double> bandSum (const std::vector<double>& P, size_t frames, double lowHz, double highHz)
{
    std::vector<double> sums (frames, 0.0);
    for (size_t t = 0; t < frames; ++t)
        for (size_t k = 0; k < bins; ++k)
            if (freqOf (k) >= lowHz && freqOf (k) <= highHz)
                sums[t] += P[t * bins + k];
    return sums;
}

std::vector<double> decibelsOf (const std::vector<double>& v)
{
    std::vector<double> db (v.size());
    for (size_t i = 0; i < v.size(); ++i)
        db[i] = 10.0 * std::log10 (v[i]);
    return db;
}

/** Resonance suppressor: cuts narrow peaks that stand above the 2-octave trend of the spectrum, with a fast
    attack and slow release per bin, strongest where resSens says resonances hurt. */
void suppressResonances (std::vector<double>& s)
{
    auto S = fin::stft (s);
    const auto frames = (size_t) S.frames;
    auto P = powerOf (S, 1e-18);
    auto A6 = fin::logSmooth (P, (std::int64_t) frames, 0.166666666667);
    auto B2 = fin::logSmooth (P, (std::int64_t) frames, 2.0);
    const size_t cells = P.size();
    release (P);

    std::vector<double> cut (cells);
    for (size_t k = 0; k < bins; ++k)
    {
        const double f = freqOf (k);
        const double w = std::clamp (2.0 * std::log2 (std::max (1.0, f) / 300.0), 0.0, 1.0)
                         * std::clamp (2.0 * std::log2 (16000.0 / std::max (1.0, f)), 0.0, 1.0);
        const double fk = std::sqrt (std::max (100.0, f) / 1000.0);
        const double attack = std::exp (-1.0 / std::max (0.001, 0.46875 / fk));
        const double release = std::exp (-1.0 / std::max (0.001, 7.5 / fk));

        double y = 0.0;
        for (size_t t = 0; t < frames; ++t)
        {
            const size_t i = t * bins + k;
            const double e = 10.0 * std::log10 (A6[i]) - 10.0 * std::log10 (B2[i]) + 1.5;
            const double knee = e <= -3.0 ? 0.0 : (e >= 3.0 ? e : (e + 3.0) * (e + 3.0) / 12.0);
            const double r = std::clamp (knee * 0.522087078471 * cal::resSens[k], 0.0, 12.0) * w;
            if (t == 0)
                y = r;
            else
            {
                const double c = r > y ? attack : release;
                y = c * y + (1.0 - c) * r;
            }
            cut[i] = std::pow (10.0, y / 10.0);
        }
    }

    release (A6);
    release (B2);
    const auto smoothed = fin::logSmooth (cut, (std::int64_t) frames, 0.166666666667);
    release (cut);
    for (size_t i = 0; i < S.bins.size(); ++i)
        S.bins[i] /= std::sqrt (smoothed[i]); // the smoothed cut, -10 log10 (ratio) dB, as an amplitude
    s = fin::istft (S, s.size());
}

/** De-esser: broadband, keyed on the 5-12 kHz to 200 Hz-3 kHz ratio in loud frames,
    with half the cut below 3.6 kHz. */
void deEss (std::vector<double>& s)
{
    auto S = fin::stft (s);
    const auto frames = (size_t) S.frames;
    const auto P = powerOf (S, 1e-18);
    const auto H = bandSum (P, frames, 5000.0, 12000.0);
    const auto M = bandSum (P, frames, 200.0, 3000.0);
    const auto Hdb = decibelsOf (H);
    const double theta = interpolatedPercentile (Hdb, 0.6);

    std::vector<double> wB (bins);
    for (size_t k = 0; k < bins; ++k)
        wB[k] = std::clamp (2.0 * std::log2 (std::max (1.0, freqOf (k)) / 3571.4285714285716), 0.0, 1.0) * 0.5 + 0.5;

    double y = 0.0;
    for (size_t t = 0; t < frames; ++t)
    {
        const double r = Hdb[t] > theta ? std::clamp (10.0 * std::log10 (H[t] / (M[t] + 1e-18)) * 0.25, 0.0, 6.0) : 0.0;
        y = y < r ? r : 0.7659283383646487 * y + 0.2340716616353513 * r;
        for (size_t k = 0; k < bins; ++k)
            S.bins[t * bins + k] *= std::pow (10.0, -wB[k] * y / 20.0);
    }
    s = fin::istft (S, s.size());
}

/** Compressor: 3:1 above -24 dBFS with an 18 dB soft knee, 10 ms attack, 200 ms release.

    Its gain is first run over the take's opening 50 ms (five attack time constants) and starts
    from where that leaves it, not from rest: a take that begins in the middle of a word or a
    note (a capture started mid-phrase, a file trimmed tight) would otherwise pass its first tens
    of milliseconds uncompressed, and the loudness return at the end lifted them 4 to 6 dB over
    the rest. A take that opens in silence starts from rest as before. */
void compress (std::vector<double>& s)
{
    constexpr std::size_t primer = 2400;
    double G = 0.0;
    const auto follow = [&G] (double v)
    {
        const double l = 20.0 * std::log10 (std::abs (v) + 1e-9) + 24.0;
        const double m = l <= -9.0 ? 0.0 : (l >= 9.0 ? -(2.0 / 3.0) * l : -(2.0 / 3.0) * (l + 9.0) * (l + 9.0) / 36.0);
        const double c = G > m ? 0.9979188352992993 : 0.9998958387584922;
        G = c * G + (1.0 - c) * m;
    };
    for (std::size_t i = 0; i < std::min (s.size(), primer); ++i)
        follow (s[i]);
    for (auto& v : s)
    {
        follow (v);
        v *= std::pow (10.0, G / 20.0);
    }
}

/** Tone: a gentle tilt against the 4-octave trend of the long-term spectrum of loud frames,
    plus the fixed correction toneStaticDb. */
void balanceTone (std::vector<double>& s)
{
    auto S = fin::stft (s);
    const auto frames = (size_t) S.frames;
    auto P = powerOf (S, 1e-18);
    const auto Edb = decibelsOf (bandSum (P, frames, 150.0, 5000.0));
    const double gate = interpolatedPercentile (Edb, 0.95) - 30.0;

    // Quiet frames reuse the latest loud frame's spectrum, so pauses do not steer the balance.
    std::vector<size_t> held (frames);
    size_t last = 0;
    for (size_t t = 0; t < frames; ++t)
    {
        if (Edb[t] > gate)
            last = t;
        held[t] = last;
    }

    std::vector<double> V (P.size(), 0.0);
    for (size_t t = 0; t < frames; ++t)
        for (std::ptrdiff_t j = (std::ptrdiff_t) t - 14; j <= (std::ptrdiff_t) t + 13; ++j)
        {
            const auto src = held[(size_t) std::clamp<std::ptrdiff_t> (j, 0, (std::ptrdiff_t) frames - 1)] * bins;
            for (size_t k = 0; k < bins; ++k)
                V[t * bins + k] += P[src + k] / 28.0;
        }

    release (P);
    const auto A3 = fin::logSmooth (V, (std::int64_t) frames, 0.3333333333333333);
    const auto B4 = fin::logSmooth (V, (std::int64_t) frames, 4.0);
    release (V);
    for (size_t t = 0; t < frames; ++t)
        for (size_t k = 0; k < bins; ++k)
        {
            const size_t i = t * bins + k;
            const double f = freqOf (k);
            const double tilt = f >= 60.0 && f <= 18000.0 ? (10.0 * std::log10 (A3[i]) - 10.0 * std::log10 (B4[i])) * -0.07 : 0.0;
            S.bins[i] *= std::pow (10.0, (tilt + cal::toneStaticDb[k]) / 20.0);
        }
    s = fin::istft (S, s.size());
}

/** Exciter: tanh saturation between a +6 dB low shelf and its exact inverse, so the harmonics are
    generated mostly by the low end; the 0.1 bias adds even harmonics. Zero at rest, unit slope. */
void excite (std::vector<double>& s)
{
    constexpr double k = 0.2449489742783178;
    // tanh (0.1 k) from the same run-time tanh the loop uses at rest (a compile-time folded value
    // may differ in the last bit), so silence stays exactly silent.
    volatile double rest = 0.0;
    const double tau = std::tanh ((rest + 0.1) * k);
    double s1 = 0, v1 = 0, z1 = 0, out1 = 0;
    for (auto& x : s)
    {
        const double v = 1.012920836041679 * x - 0.9612374918749622 * s1 + 0.9741583279166415 * v1;
        s1 = x;
        v1 = v;
        const double z = (std::tanh ((v + 0.1) * k) - tau) / ((1.0 - tau * tau) * k);
        const double out = (z - 0.9741583279166415 * z1 + 0.9612374918749622 * out1) / 1.012920836041679;
        z1 = z;
        out1 = out;
        x = out;
    }
}

/** Noise reduction: spectral subtraction against a low-percentile noise floor (at most 12 dB), with a
    slow release so it does not flutter, and up to 10 dB less level in the gaps between phrases. */
void reduceNoise (std::vector<double>& s)
{
    auto S = fin::stft (s);
    const auto frames = (size_t) S.frames;
    auto P = powerOf (S, 1e-20);
    const auto Edb = decibelsOf (bandSum (P, frames, 150.0, 5000.0));
    auto clampFrame = [&] (std::ptrdiff_t t) { return (size_t) std::clamp<std::ptrdiff_t> (t, 0, (std::ptrdiff_t) frames - 1); };
    auto clampBin = [] (std::ptrdiff_t k) { return (size_t) std::clamp<std::ptrdiff_t> (k, 0, (std::ptrdiff_t) bins - 1); };

    std::vector<double> T (P.size());
    for (size_t t = 0; t < frames; ++t)
        for (size_t k = 0; k < bins; ++k)
            T[t * bins + k] = (P[clampFrame ((std::ptrdiff_t) t - 1) * bins + k] + P[t * bins + k]
                               + P[clampFrame ((std::ptrdiff_t) t + 1) * bins + k])
                              / 3.0;
    const size_t cells = P.size();
    release (P);
    std::vector<double> F (cells);
    for (size_t t = 0; t < frames; ++t)
        for (size_t k = 0; k < bins; ++k)
        {
            double sum = 0.0;
            for (std::ptrdiff_t d = -2; d <= 2; ++d)
                sum += T[t * bins + clampBin ((std::ptrdiff_t) k + d)];
            F[t * bins + k] = sum / 5.0;
        }
    release (T);

    std::vector<double> gamma (cells), column (frames);
    for (size_t k = 0; k < bins; ++k)
    {
        for (size_t t = 0; t < frames; ++t)
            column[t] = F[t * bins + k];
        const double noise = interpolatedPercentile (column, 0.08) * 1.6 * 2.0;
        double g = 0.0;
        for (size_t t = 0; t < frames; ++t)
        {
            const double q = std::sqrt (std::clamp (1.0 - noise / F[t * bins + k], 0.06309573444801933, 1.0));
            g = t == 0 ? q : std::max (q, 0.914947228730031 * g + 0.08505277126996902 * q);
            gamma[t * bins + k] = g;
        }
    }

    release (F);
    const double gate = interpolatedPercentile (Edb, 0.95) - 44.0;
    double u = 0.0;
    for (size_t t = 0; t < frames; ++t)
    {
        const double a = std::clamp ((Edb[t] - gate) / 12.0, 0.0, 1.0);
        u = t == 0 || u < a ? a : 0.9424623953778807 * u + 0.05753760462211932 * a;
        const double frameFactor = std::pow (10.0, (1.0 - u) * -10.0 / 20.0);
        for (size_t k = 0; k < bins; ++k)
        {
            double sum = 0.0;
            for (std::ptrdiff_t d = -2; d <= 2; ++d)
                sum += gamma[t * bins + clampBin ((std::ptrdiff_t) k + d)];
            S.bins[t * bins + k] *= sum / 5.0 * frameFactor;
        }
    }
    s = fin::istft (S, s.size());
}

/** Runs process over each segment of x (as doubles) and cross-fades the segments back together
    in double precision. progress, when given, hears segment / count before each one. */
template <typename Sample, typename Process>
std::vector<double> overSegments (const std::vector<Sample>& x, Process&& process, const std::function<bool (float)>* progress)
{
    return runSegments<double> (
        finishSegmentPlan, x.size(),
        [&] (size_t i, size_t count)
        {
            if (progress != nullptr)
                report (*progress, (float) i / (float) count);
        },
        [&] (const Segment& piece)
        {
            throwIfStopped();
            std::vector<double> s (x.begin() + (std::ptrdiff_t) piece.start, x.begin() + (std::ptrdiff_t) piece.end);
            process (s);
            return s;
        });
}

/** Gives back the input's own balance below 400 Hz (full from 250 Hz down), measured on the
    loud blocks of both, relative to their 500 Hz-2 kHz level. */
void restoreLowEnd (const std::vector<float>& x, std::vector<double>& acc)
{
    const size_t common = std::min (acc.size(), x.size());
    if (common < 16384)
        return;

    const size_t blocks = common / 2048;
    std::vector<double> level (blocks);
    for (size_t b = 0; b < blocks; ++b)
    {
        double sum = 0.0;
        for (size_t j = 0; j < 2048; ++j)
        {
            const double v = x[b * 2048 + j];
            sum += v * v;
        }
        level[b] = 10.0 * std::log10 (sum / 2048.0 + 1e-20);
    }
    const double gate = interpolatedPercentile (level, 0.95) - 30.0;
    std::vector<char> mask (blocks);
    for (size_t b = 0; b < blocks; ++b)
        mask[b] = level[b] > gate ? 1 : 0;

    auto smoothedLtas = [&] (const auto& signal)
    {
        auto l = fin::ltas (signal, mask);
        for (auto& v : l)
            v += 1e-20;
        return fin::logSmooth (l, 1, 0.3333333333333333);
    };
    const auto Lin = smoothedLtas (x);
    const auto Lout = smoothedLtas (acc);

    std::vector<double> D (bins);
    double offset = 0.0;
    int count = 0;
    for (size_t k = 0; k < bins; ++k)
    {
        D[k] = 10.0 * std::log10 (Lin[k] / Lout[k]);
        if (freqOf (k) >= 500.0 && freqOf (k) <= 2000.0)
        {
            offset += D[k];
            ++count;
        }
    }
    offset /= count >= 2 ? (double) count : 1.0;

    std::vector<double> correction (bins, 0.0);
    for (size_t k = 0; k + 1 < bins; ++k)
        correction[k] = std::clamp (D[k] - offset, -8.0, 2.0)
                        * std::clamp (std::log2 (400.0 / std::max (1.0, freqOf (k))) / 0.6780719051126377, 0.0, 1.0);

    acc = overSegments (
        acc,
        [&] (std::vector<double>& s)
        {
            auto S = fin::stft (s);
            for (size_t t = 0; t < (size_t) S.frames; ++t)
                for (size_t k = 0; k < bins; ++k)
                    S.bins[t * bins + k] *= std::pow (10.0, correction[k] / 20.0);
            s = fin::istft (S, s.size());
        },
        nullptr);
}
} // namespace

namespace
{
std::vector<float> finish (const std::vector<float>& take, const std::function<bool (float)>& progress, bool exciter)
{
    const ScopedFlushDenormals flush;

    const double Lin = fin::lufs (std::vector<double> (take.begin(), take.end()));
    const double g = std::pow (10.0, (-18.0 - Lin) / 20.0);

    // Segments are read straight from the float take: each converts exactly to double.
    auto acc = overSegments (
        take,
        [&] (std::vector<double>& s)
        {
            for (auto& v : s)
                v *= g;
            // A stop request is looked at between the stages.
            for (auto* stage : { &suppressResonances, &deEss, &compress, &balanceTone, &excite, &reduceNoise })
            {
                throwIfStopped();
                if (exciter || stage != &excite)
                    stage (s);
            }
        },
        &progress);
    report (progress, 0.97f);

    restoreLowEnd (take, acc);

    // Below the absolute gate the measure returns its floor, not the take's loudness; matching
    // the output to that floor would raise a very quiet take by tens of dB. Such a take goes
    // back by undoing the working gain instead.
    const double Lout = fin::lufs (acc);
    const bool atFloor = Lin <= fin::loudnessFloor || Lout <= fin::loudnessFloor;
    const double gain = atFloor ? 1.0 / g : std::pow (10.0, (Lin - Lout) / 20.0);
    std::vector<float> result (take.size());
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = (float) (acc[i] * gain);

    progress (1.0f);
    return result;
}
} // namespace

std::vector<float> finishTake (const std::vector<float>& take, const std::function<bool (float)>& progress, bool exciter)
{
    if (take.empty())
        return {};
    if (take.size() <= 8191)
        return take;
    return emptyWhenStopped ([&] { return finish (take, progress, exciter); });
}
} // namespace hv
