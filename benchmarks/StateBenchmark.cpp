// What a host's save and prepare cost the message thread: getStateInformation with a 3-minute
// take (encoded by the worker when it built the take, or not yet encoded), and a repeated
// prepareToPlay at the same rate.

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
std::unique_ptr<HalvaneProcessor::Take> threeMinuteTake (bool encoded)
{
    auto take = std::make_unique<HalvaneProcessor::Take>();
    take->restored.resize (180 * 48000);
    for (size_t i = 0; i < take->restored.size(); ++i)
        take->restored[i] = 0.3f * (float) std::sin (0.013 * (double) i) * (float) std::sin (0.00007 * (double) i);
    take->rate = 48000.0;
    if (encoded)
        take->flac = HalvaneProcessor::encodeForSession (take->restored, take->rate);
    return take;
}

void saveState (benchmark::State& state, bool encoded)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.cancelRequested = true;
    proc.publishTake (threeMinuteTake (encoded));
    for (auto _ : state)
    {
        juce::MemoryBlock blob;
        proc.getStateInformation (blob);
        benchmark::DoNotOptimize (blob.getData());
    }
}

void BM_SaveStateEncodedByTheWorker (benchmark::State& state) { saveState (state, true); }
void BM_SaveStateEncodingOnTheCaller (benchmark::State& state) { saveState (state, false); }

void BM_PrepareToPlayAgain (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.cancelRequested = true;
    proc.prepareToPlay (48000.0, 512);
    for (auto _ : state)
        proc.prepareToPlay (48000.0, 512);
}
} // namespace

BENCHMARK (BM_SaveStateEncodedByTheWorker)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SaveStateEncodingOnTheCaller)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_PrepareToPlayAgain)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
