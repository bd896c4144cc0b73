#pragma once

#include <juce_core/juce_core.h>

// The numbers the panel writes, as text.
namespace hv
{
/** The display's level readout: one decimal place, "-inf dB" only below -89 dB. */
inline juce::String levelReadout (float levelDb)
{
    return levelDb < -89.0f ? juce::String ("-inf dB") : juce::String (levelDb, 1) + " dB";
}

/** The display's microphone label: the distance rounded to whole centimetres, or "BYPASS". */
inline juce::String micLabel (bool micOn, float distanceCm)
{
    return micOn ? "HV-87  " + juce::String (juce::roundToInt ((double) distanceCm)) + "CM" : juce::String ("BYPASS");
}

/** A 0 … 1 dial's caption: the value as a whole percentage without the sign, half to even. */
inline juce::String percentCaption (const char* name, double value)
{
    return juce::String (name) + "  " + juce::String (juce::roundToInt (value * 100.0));
}

/** The output dial's caption. */
inline juce::String decibelCaption (const char* name, double decibels)
{
    return juce::String (name) + "  " + juce::String (decibels, 1) + " dB";
}
} // namespace hv
