#pragma once

#include <juce_graphics/juce_graphics.h>

// The panel's typefaces, compiled into the program and loaded once on first use.
namespace hv
{
/** The monospaced face of every text on the panel and the display. */
juce::Font mono (float height);
/** The wordmark's plain cut (runs 1, 3 and 5). */
juce::Font sans (float height);
/** The wordmark's heavier cut (runs 2 and 4, the two letters a). */
juce::Font punch (float height);

/** Draws "halvane" with its left edge at x and its baseline at baseline, in g's current colour:
    five runs split around the two a's, the a's in the heavier cut, tightly tracked. */
void wordmark (juce::Graphics& g, float x, float baseline);
} // namespace hv
