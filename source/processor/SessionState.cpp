// Saving and loading the plug-in's state with the host session.

#include "PluginProcessor.h"

void HalvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void HalvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // A loaded session never starts capturing by itself.
    if (auto* param = parameters.getParameter ("capture"))
        param->setValueNotifyingHost (0.0f);
}
