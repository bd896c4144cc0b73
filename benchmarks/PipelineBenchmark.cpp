// The offline road of one 3-minute take at 44.1 kHz, stage by stage: restoration (with the default
// model) and the take-set build. Each stage is its own benchmark so that the report shows where
// the time goes; "rt_fraction" is processing time over the take's duration.

#include "SignalFixtures.h"
#include "restore/BandExtension.h"
#include "restore/BoothFill.h"
#include "restore/Follow.h"
#include "restore/LateReverb.h"
#include "restore/Movement.h"
#include "restore/PauseNoise.h"
#include "restore/Pipeline.h"
#include "restore/ToneAnchor.h"
#include "signal/Resample.h"
#include "voicing/FinishChain.h"
#include "voicing/Hv87Response.h"
#include "voicing/MicProcess.h"
#include "voicing/TakeSet.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double takeSeconds = 180.0;

/** The stages' inputs, computed once: a degraded sung take and its intermediate results. */
struct Stages
{
    Stages() : restorer (HALVANE_DEFAULT_MODEL)
    {
        take = fixtures::withNoise (fixtures::vocalLike ((size_t) (takeSeconds * 44100.0), 44100.0), 12.0, 9);
        y = hv::resample (hv::repairClipping (take), 44100.0, 48000.0);
        r = restorer.restoreChunks (y, [] (float) { return true; });
        z = hv::follow (y, r);
        u = hv::pauseGate (z, y);
        v = hv::toneAnchor (y, u, {});
        w = hv::boothFill (v, y);
        m = hv::movement (y, w, hv::MovementSettings::wholeTake());
        phone = hv::resample (hv::resample (m, 48000.0, 8000.0), 8000.0, 48000.0);
    }

    hv::Restorer restorer;
    std::vector<float> take, y, r, z, u, v, w, m, phone;
};

Stages& stages()
{
    static Stages s;
    return s;
}

template <typename Fn>
void run (benchmark::State& state, Fn&& fn)
{
    auto& s = stages();
    for (auto _ : state)
        benchmark::DoNotOptimize (fn (s));
    state.counters["rt_fraction"] =
        benchmark::Counter (takeSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const auto always = [] (float) { return true; };
} // namespace

static void BM_ClipRepairAndResample (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::resample (hv::repairClipping (s.take), 44100.0, 48000.0); });
}
static void BM_ModelPass (benchmark::State& st)
{
    run (st, [] (Stages& s) { return s.restorer.restoreChunks (s.y, always); });
}
// 0: reading how fast the model's output falls (every take); 1: the cut itself, as a take read as
// a room gets it.
static void BM_LateReverb (benchmark::State& st)
{
    run (st,
         [&] (Stages& s)
         {
             if (st.range (0) == 0)
                 return std::vector<float> (1, (float) hv::readRoom (s.r).fallTime);
             return hv::cutLateReverb (s.r, { 0.25, 10 });
         });
}
static void BM_Follow (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::follow (s.y, s.r); });
}
static void BM_PauseGate (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::pauseGate (s.z, s.y); });
}
static void BM_ToneAnchor (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::toneAnchor (s.y, s.u, {}); });
}
static void BM_BoothFill (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::boothFill (s.v, s.y); });
}
static void BM_MovementWholeTake (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::movement (s.y, s.w, hv::MovementSettings::wholeTake()); });
}
static void BM_MovementBlockwise (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::blockwiseMovement (s.m, s.y); });
}
// 0: the fixture's take, one unbroken line, has no pause (the reading alone); 1: phrases of 2 s
// with pauses of 1 s under noise at 12 dB SNR (the whole stage).
static void BM_PauseNoise (benchmark::State& st)
{
    static const auto phrases = fixtures::withNoise (
        fixtures::sung ((size_t) (takeSeconds * 48000.0), true, [] (double t) { return std::fmod (t, 3.0) < 2.0 ? 1.0 : 0.0; }),
        12.0, 10);
    run (st,
         [&] (Stages& s) { return st.range (0) == 0 ? hv::lowerPauseNoise (s.m, s.y) : hv::lowerPauseNoise (phrases, phrases); });
}
// 0: a full-band take (the edge search alone); 1: the same take through an 8 kHz phone line.
static void BM_BandExtension (benchmark::State& st)
{
    run (st, [&] (Stages& s) { return st.range (0) == 0 ? hv::extendBand (s.m, s.y) : hv::extendBand (s.phone, s.phone); });
}
static void BM_RestoreTake48 (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::restoreTake48 (s.restorer, s.take, 44100.0, always, {}); });
}
static void BM_FinishTake (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::finishTake (s.m, always, true); });
}
static void BM_MicModelHv87 (benchmark::State& st)
{
    run (st, [] (Stages& s) { return hv::mic::process (s.m, *hv::voicingModel (0, 20.0)); });
}
static void BM_BuildTakeSet (benchmark::State& st)
{
    const auto impulse = hv::mic::hv87Taps (48000);
    // -1: the HV-87 response alone (15 cm, the default); 0: with the HV-87 model (20 cm).
    const auto model = st.range (0) < 0 ? nullptr : hv::voicingModel ((int) st.range (0), 20.0);
    run (st, [&] (Stages& s) { return hv::buildTakeSet (s.m, impulse, 44100.0, s.take.size(), always, model.get(), 0.0); });
}

BENCHMARK (BM_ClipRepairAndResample)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ModelPass)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_LateReverb)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_Follow)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_PauseGate)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ToneAnchor)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_BoothFill)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_MovementWholeTake)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_MovementBlockwise)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_PauseNoise)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_BandExtension)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_RestoreTake48)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_FinishTake)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_MicModelHv87)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_BuildTakeSet)->Arg (-1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
BENCHMARK_MAIN();
