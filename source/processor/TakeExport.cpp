// The take as it now sounds, written to a WAV file for a drag onto a host track.

#include "PluginProcessor.h"

#include "processor/TakeWriter.h"
#include "voicing/TakeSet.h"

juce::File HalvaneProcessor::exportTake()
{
    const auto* take = currentTake.load();
    if (take == nullptr || take->restored.empty())
        return {};

    const bool mic = micParam->load() > 0.5f;
    const bool withFinish = ! take->voicedFinished.empty();
    const float f = withFinish ? finishParam->load() : 0.0f;
    const auto key = juce::String (mic ? "v" : "p") + juce::String (f, 3) + (withFinish ? "f" : "");

    // Unchanged settings hand out the same file again. Takes are freed once retired, so a new
    // take may sit where an old one was: the serial tells them apart.
    if (exportedTake == take && exportedSerial == take->serial.value && exportedKey == key
        && exportedFile.getFullPathName().isNotEmpty() && exportedFile.existsAsFile())
        return exportedFile;

    const auto samples = hv::asHeard (take->restored, take->voiced, take->finished, take->voicedFinished, mic, f);

    const auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Halvane Studio");
    folder.createDirectory();

    // A file from an earlier export may already be on a host track: a second export within the
    // same second gets its own name instead of replacing that audio under the host.
    const auto stem = (take->name.isNotEmpty() ? take->name + " " : juce::String()) + "halvane "
                      + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S");
    auto file = folder.getChildFile (stem + ".wav");
    for (int copy = 2; file.exists(); ++copy)
        file = folder.getChildFile (stem + " " + juce::String (copy) + ".wav");

    if (writeTakeWav (file, samples.data(), samples.size(), take->rate) == TakeWavFormat::failed)
        return {};

    exportedTake = take;
    exportedSerial = take->serial.value;
    exportedKey = key;
    exportedFile = file;
    return file;
}
