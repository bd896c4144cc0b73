// The offline voicing's cost on a three-minute take at 48 kHz: the microphone model's nonlinear
// core (192 kHz, one Runge-Kutta step of the transformer per sample) and the spectral measures
// the finish chain leans on. Each reports seconds per take.

#include "voicing/Loudness.h"
#include "voicing/MicModel.h"
#include "voicing/NonlinearCore.h"
#include "voicing/Stft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr std::size_t takeLength = 180 * 48000;

/** A sung line at about -18 LUFS: a gliding harmonic voice, four syllables a second. */
const std::vector<double>& take()
{
    static const std::vector<double> x = []
    {
        std::vector<double> v (takeLength);
        double phase = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            const double t = (double) i / rate;
            phase += 2.0 * M_PI * (160.0 + 40.0 * std::sin (2.0 * M_PI * 0.3 * t)) / rate;
            double s = 0.0;
            for (int k = 1; k < 12; ++k)
                s += std::sin (k * phase) / k;
            v[i] = 0.4 * std::max (0.0, std::sin (2.0 * M_PI * 2.0 * t)) * s;
        }
        return v;
    }();
    return x;
}

void nonlinearCoreHv87 (benchmark::State& state)
{
    const auto model = hv::mic::hv87();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto x = take();
        state.ResumeTiming();
        hv::mic::nonlinearCore (x, model);
        benchmark::DoNotOptimize (x.data());
    }
}

void integratedLoudness (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (hv::fin::lufs (take()));
}

void stftRoundTrip (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto y = hv::fin::istft (hv::fin::stft (take()), takeLength);
        benchmark::DoNotOptimize (y.data());
    }
}
} // namespace

BENCHMARK (nonlinearCoreHv87)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
BENCHMARK (integratedLoudness)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stftRoundTrip)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
