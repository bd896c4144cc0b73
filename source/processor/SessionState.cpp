// Saving and loading the plug-in's state with the host session: the parameters, and the ready
// take's restored rendition as a 24-bit FLAC stream, so a reopened project plays the same take
// at the same place without restoring it again.

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
const juce::Identifier takeType ("take");

juce::MemoryBlock encodeFlac (const std::vector<float>& samples, double rate)
{
    juce::MemoryBlock bytes;
    auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 24, {}, 5));
    if (writer == nullptr)
        return bytes; // an empty value, which a later load ignores

    stream.release(); // the writer owns it now
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    writer.reset(); // completes the stream
    return bytes;
}
} // namespace

void HalvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (takeType))
            state.removeChild (i, nullptr);

    if (const auto* take = currentTake.load(); take != nullptr && ! take->restored.empty())
    {
        juce::ValueTree element (takeType);
        element.setProperty ("start", take->start, nullptr);
        element.setProperty ("rate", take->rate, nullptr);
        element.setProperty ("flac", encodeFlac (take->restored, take->rate), nullptr);
        state.appendChild (element, nullptr);
    }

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
        parameters.replaceState (tree);
    }

    // A reopened project never starts capturing by itself.
    if (auto* param = parameters.getParameter ("capture"))
        param->setValueNotifyingHost (0.0f);
}

void HalvaneProcessor::loadTake (const juce::ValueTree& element)
{
    const auto* flac = element.getProperty ("flac").getBinaryData();
    if (flac == nullptr)
        return;

    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (flac->getData(), flac->getSize(), true), true));
    const int s = status.load();
    if (reader == nullptr || reader->lengthInSamples <= 0 || s == capturing || s == restoring)
        return;

    auto take = std::make_unique<Take>();
    try
    {
        // The stream's header says how long it is; a damaged one may claim more than memory holds.
        take->restored.resize ((size_t) reader->lengthInSamples);
    }
    catch (const std::exception&)
    {
        return;
    }
    float* channels[] = { take->restored.data() };
    reader->read (channels, 1, 0, (int) reader->lengthInSamples);

    take->start = (juce::int64) element.getProperty ("start");
    // A missing or broken rate would give a take that can never play; the stream knows its own.
    const double rate = element.getProperty ("rate");
    take->rate = std::isfinite (rate) && rate > 0.0 ? rate : reader->sampleRate;

    storeTake (std::move (take),
               [this]
               {
                   voicingsReady = false;
                   status = ready;
                   rebuildVoicings = true;
               });
}
