// The live path's cost: stereo, 48 kHz, 512-sample blocks. Each benchmark reports the share of
// one core that real-time processing takes ("rt_fraction" = processing time / audio time).

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void reportRealTime (benchmark::State& state)
{
    state.counters["rt_fraction"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void fill (juce::AudioBuffer<float>& b, juce::int64 offset)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.3f * (float) std::sin (0.02 * (double) (offset + i) + ch));
}

/** Full processBlock with mic on, iron 0.5 and a take playing on the free clock. A take with all
    renditions bypasses the convolution; a take being rebuilt plays through it. */
void processBlockWithTake (benchmark::State& state, bool renditionsReady)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.prepareToPlay (rate, blockSize);
    proc.parameters.getParameter ("iron")->setValueNotifyingHost (0.5f);

    auto take = std::make_unique<HalvaneProcessor::Take>();
    take->restored.resize (10 * (size_t) rate);
    for (size_t i = 0; i < take->restored.size(); ++i)
        take->restored[i] = 0.3f * (float) std::sin (0.013 * (double) i);
    if (renditionsReady)
        take->voiced = take->finished = take->voicedFinished = take->restored;
    proc.publishTake (std::move (take));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < 100; ++i) // let the convolution's loader install its response
    {
        fill (buffer, 0);
        proc.processBlock (buffer, midi);
        juce::Thread::sleep (2);
    }

    juce::int64 n = 0;
    for (auto _ : state)
    {
        fill (buffer, n);
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        n += blockSize;
    }
    reportRealTime (state);
}

void BM_ProcessBlockTakeVoiced (benchmark::State& state) { processBlockWithTake (state, true); }
void BM_ProcessBlockTakeThroughConvolution (benchmark::State& state) { processBlockWithTake (state, false); }

/** The HV-87 convolution alone, as the processor runs it. */
void BM_Convolution (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::dsp::Convolution conv;
    conv.prepare ({ rate, (juce::uint32) blockSize, 2 });
    juce::AudioBuffer<float> response (1, 4096);
    response.clear();
    for (int i = 0; i < 4096; ++i)
        response.setSample (0, i, std::exp (-0.5f * (float) i) * (i % 2 == 0 ? 1.0f : -0.3f));
    conv.loadImpulseResponse (std::move (response), rate, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                              juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int i = 0; i < 100; ++i)
    {
        fill (buffer, 0);
        juce::dsp::AudioBlock<float> block (buffer);
        conv.process (juce::dsp::ProcessContextReplacing<float> (block));
        juce::Thread::sleep (2);
    }

    juce::int64 n = 0;
    for (auto _ : state)
    {
        fill (buffer, n);
        juce::dsp::AudioBlock<float> block (buffer);
        conv.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        n += blockSize;
    }
    reportRealTime (state);
}

/** The two iron circuits alone (the diode pair's explicit solution per sample and channel). */
void BM_IronCircuits (benchmark::State& state)
{
    hv::IronCircuit circuits[2];
    double phase = 0.0, sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            phase += 0.02;
            const double vs = 0.3 * std::sin (phase);
            sink += circuits[0].process (vs) + circuits[1].process (-vs);
        }
        benchmark::DoNotOptimize (sink);
    }
    reportRealTime (state);
}

/** Filling the input blocks, which every benchmark above also pays for. */
void BM_FillOnly (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::int64 n = 0;
    for (auto _ : state)
    {
        fill (buffer, n);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        n += blockSize;
    }
    reportRealTime (state);
}
} // namespace

BENCHMARK (BM_ProcessBlockTakeVoiced);
BENCHMARK (BM_ProcessBlockTakeThroughConvolution);
BENCHMARK (BM_Convolution);
BENCHMARK (BM_IronCircuits);
BENCHMARK (BM_FillOnly);
BENCHMARK_MAIN();
