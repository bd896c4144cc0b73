// Drives a processor through one short capture so that its trace lines can be read.
#include "processor/PluginProcessor.h"

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    proc.parameters.getParameter ("capture")->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    for (int b = 0; b < 3; ++b)
        proc.processBlock (buffer, midi);
    return 0;
}
