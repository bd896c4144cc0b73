// setStateInformation on whatever a damaged or hostile session file holds, then a save and a
// block of audio: nothing may crash, hang, exhaust memory or leave a non-finite value behind.

#include "FuzzTarget.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
HalvaneProcessor& processor()
{
    // Both kept to the end of the process: the processor's thread and timer outlive any order
    // of static destruction.
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    static auto* p = []
    {
        auto* made = new HalvaneProcessor(); // kept to the end: one processor sees every input
        made->cancelRequested = true;        // no rebuilds in the background
        made->prepareToPlay (48000.0, 256);
        return made;
    }();
    return *p;
}

void require (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "session state fuzz: %s\n", what);
        std::abort();
    }
}

std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return { data, data + block.getSize() };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = processor();
    p.setStateInformation (data, (int) size);

    for (auto* param : p.getParameters())
        require (std::isfinite (param->getValue()), "a parameter is not finite");
    require (*p.parameters.getRawParameterValue ("capture") < 0.5f, "a load armed capture");
    if (const auto* take = p.currentTake.load())
    {
        require (take->rate >= HalvaneProcessor::lowestTakeRate && take->rate <= HalvaneProcessor::highestTakeRate,
                 "a take with an implausible rate");
        require ((double) take->restored.size() <= HalvaneProcessor::longestTakeSeconds * take->rate, "a take too long");
    }

    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    juce::AudioBuffer<float> block (2, 256);
    for (int i = 0; i < 256; ++i)
        block.setSample (0, i, 0.1f * std::sin (0.05f * (float) i));
    block.copyFrom (1, 0, block, 0, 0, 256);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            require (std::isfinite (block.getSample (ch, i)), "the output is not finite");

    p.status = HalvaneProcessor::idle;
    p.releaseRetiredTakes();
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds()
{
    auto& p = processor();
    std::vector<std::vector<std::uint8_t>> seeds;
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    seeds.push_back (bytesOf (blob));

    HalvaneProcessor source;
    source.cancelRequested = true;
    auto take = std::make_unique<HalvaneProcessor::Take>();
    for (int i = 0; i < 700; ++i)
        take->restored.push_back (0.5f * std::sin ((float) i * 0.07f));
    take->start = 1234;
    take->rate = 44100.0;
    source.publishTake (std::move (take));
    source.parameters.getParameter ("iron")->setValueNotifyingHost (0.8f);
    source.getStateInformation (blob);
    seeds.push_back (bytesOf (blob));
    return seeds;
}
