#pragma once

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <optional>

/** A host timeline that the test moves by hand. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! available)
            return {};
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (playing);
        return info;
    }

    bool available = true;
    bool playing = true;
    juce::int64 position = 0;
};

/** A prepared processor with helpers to set parameters and run blocks of known input. */
class ProcessorTest : public ::testing::Test
{
protected:
    // The restore worker would take up any capture these tests end and change its status under
    // them; it stays idle here, as in a processor being torn down. The worker's own tests wake it.
    void SetUp() override { proc.cancelRequested = true; }

    void prepare (double rate = 48000.0, int block = 512, int channels = 2)
    {
        blockSize = block;
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (proc.setBusesLayout (mono));
        }
        proc.setRateAndBufferSizeDetails (rate, block);
        proc.prepareToPlay (rate, block);
        buffer.setSize (channels, block);
    }

    void set (const char* id, float plainValue)
    {
        auto* p = proc.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    void useHostTimeline() { proc.setPlayHead (&head); }

    /** Runs one block of constant input (every channel the same unless a value per channel is given). */
    void runBlock (float value = 0.0f, std::optional<float> right = std::nullopt)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), ch == 1 && right ? *right : value,
                                               buffer.getNumSamples());
        proc.processBlock (buffer, midi);
        head.position += buffer.getNumSamples();
    }

    /** Runs blocks until the smoothers and the output ramp have settled. */
    void settle (float value = 0.0f, int blocks = 20)
    {
        for (int b = 0; b < blocks; ++b)
            runBlock (value);
    }

    /** Publishes a take whose renditions are constant and tell apart which one is heard. */
    const HalvaneProcessor::Take* publishConstantTake (juce::int64 start, int length, bool withRenditions = true,
                                                       double rate = 48000.0)
    {
        auto take = std::make_unique<HalvaneProcessor::Take>();
        take->restored.assign ((size_t) length, 0.1f);
        if (withRenditions)
        {
            take->voiced.assign ((size_t) length, 0.2f);
            take->finished.assign ((size_t) length, 0.3f);
            take->voicedFinished.assign ((size_t) length, 0.4f);
        }
        take->start = start;
        take->rate = rate;
        auto* raw = take.get();
        proc.publishTake (std::move (take));
        return raw;
    }

    /** A neutral live chain: no voicing, no iron, unity gain, so the output shows the source. */
    void neutralChain()
    {
        set ("mic", 0.0f);
        set ("iron", 0.0f);
        set ("out", 0.0f);
    }

    HalvaneProcessor proc;
    FakePlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blockSize = 512;
};
