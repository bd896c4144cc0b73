#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob drawn as hardware: shadow, body, tick ring, track, value arc, cap and pointer.
    It paints only from shown and glow, which the editor's timer eases, never from the slider's
    value directly, so a jump of the parameter turns the knob smoothly. */
class Dial : public juce::Slider
{
public:
    Dial();

    void paint (juce::Graphics& g) override;

    /** Knob position drawn, as a proportion of the arc, 0 … 1. */
    float shown = 0.0f;
    /** How strongly the value arc glows, 0 … 1. */
    float glow = 0.0f;
};
