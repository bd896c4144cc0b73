#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A chunky push key: a face over a base that shows below it, the key number top left, the
    name bottom left and a lamp top right. It paints only from its text, label and light. */
class KeyButton : public juce::Button
{
public:
    KeyButton (const juce::String& name, const juce::String& number);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** The key number printed in the corner. */
    juce::String label;
    /** Lamp brightness, 0 … 1. */
    float light = 0.0f;
};
