// Saving and loading the plug-in's state with the host session: the parameters, and the ready
// take's restored rendition as a 24-bit FLAC stream, so a reopened project plays the same take
// at the same place without restoring it again.

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
const juce::Identifier takeType ("take");

/** Parameter values come from a file the host kept: NaN or infinity ("nan" reads as a number)
    would reach the live chain, so such a value falls back to the parameter's default. Capture
    gets captureValue, so that the load never arms it, not even for a moment. */
void sanitiseParameters (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters, float captureValue)
{
    for (auto child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;
        const auto id = child.getProperty ("id").toString();
        auto* param = parameters.getParameter (id);
        if (param == nullptr)
            continue;
        const double value = child.getProperty ("value").toString().getDoubleValue();
        if (id == "capture")
            child.setProperty ("value", captureValue, nullptr);
        else if (! std::isfinite (value))
            child.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
    }
}
} // namespace

std::shared_ptr<const juce::MemoryBlock> HalvaneProcessor::encodeForSession (const std::vector<float>& restored, double rate)
{
    auto bytes = std::make_shared<juce::MemoryBlock>();
    auto stream = std::make_unique<juce::MemoryOutputStream> (*bytes, false);
    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 24, {}, 5));
    if (writer == nullptr)
        return bytes; // an empty value, which a later load ignores

    stream.release(); // the writer owns it now
    const float* channels[] = { restored.data() };
    writer->writeFromFloatArrays (channels, 1, (int) restored.size());
    writer.reset(); // completes the stream
    return bytes;
}

void HalvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (takeType))
            state.removeChild (i, nullptr);

    // Hosts save often (autosave) and wait for it: the worker encoded the take when it built
    // it, so a save only copies the bytes. Takes made otherwise are encoded here.
    if (const auto* take = holdCurrentTake (saveHolds); take != nullptr && ! take->restored.empty())
    {
        const auto flac = take->flac != nullptr ? take->flac : encodeForSession (take->restored, take->rate);
        juce::ValueTree element (takeType);
        element.setProperty ("start", take->start, nullptr);
        element.setProperty ("rate", take->rate, nullptr);
        element.setProperty ("flac", *flac, nullptr);
        state.appendChild (element, nullptr);
    }
    saveHolds = nullptr;

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void HalvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        auto tree = juce::ValueTree::fromXml (*xml);
        if (auto element = tree.getChildWithName (takeType); element.isValid())
        {
            loadTake (element);
            tree.removeChild (element, nullptr); // the take's audio never lives in the parameter state
        }
        // A capture that runs or waits for the worker (armed by the user while the session
        // loaded) is the user's own: it keeps its arming and runs on.
        const int s = status.load();
        const bool busy = s == capturing || s == restoring;
        sanitiseParameters (tree, parameters, busy ? captureParam->load() : 0.0f);
        parameters.replaceState (tree);
    }

    // A reopened project never starts capturing by itself.
    const int s = status.load();
    if (s != capturing && s != restoring)
        if (auto* param = parameters.getParameter ("capture"))
            param->setValueNotifyingHost (0.0f);
}

void HalvaneProcessor::loadTake (const juce::ValueTree& element)
{
    const auto* flac = element.getProperty ("flac").getBinaryData();
    if (flac == nullptr)
        return;

    auto bytes = std::make_shared<juce::MemoryBlock> (*flac);
    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes->getData(), bytes->getSize(), false), true));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return;

    // A missing, zero or negative rate is taken from the stream. Whatever the file claims, a take is never longer
    // than a capture can be and its rate is one audio hardware runs at; anything else is damaged
    // or crafted data that would cost gigabytes or a rebuild without end.
    const double given = element.getProperty ("rate");
    const double rate = std::isfinite (given) && given > 0.0 ? given : reader->sampleRate;
    if (! (rate >= lowestTakeRate && rate <= highestTakeRate))
    {
        trace ("session: take not loaded, rate " + juce::String (rate) + " Hz is outside 8000 to 384000");
        return;
    }
    if ((double) reader->lengthInSamples > longestTakeSeconds * rate)
    {
        trace ("session: take not loaded, " + juce::String (reader->lengthInSamples) + " samples is longer than a capture");
        return;
    }

    auto take = std::make_unique<Take>();
    take->restored.resize ((size_t) reader->lengthInSamples);
    float* channels[] = { take->restored.data() };
    reader->read (channels, 1, 0, (int) reader->lengthInSamples);
    for (auto& sample : take->restored)
        if (! std::isfinite (sample))
            sample = 0.0f;

    take->start = (juce::int64) element.getProperty ("start");
    take->rate = rate;
    take->flac = std::move (bytes);

    // The loaded take becomes current in every case. While a capture runs or waits for the
    // worker, the status stays with it: the capture's take, when it comes, is newer; if the
    // capture comes to nothing, the loaded take plays.
    storeTake (std::move (take),
               [this]
               {
                   voicingsReady = false;
                   rebuildVoicings = true;
                   int s = status.load();
                   while (s != capturing && s != restoring && ! status.compare_exchange_weak (s, ready))
                   {
                   }
               });
}
