#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace hv
{
/** Size of the spectrogram picture in pixels: wide enough for a three-minute take to keep its
    phrases apart, and two panels tall enough to read a formant. */
constexpr int spectrogramWidth = 1280;
constexpr int spectrogramHeight = 860;

/** Two spectrograms on the same time, log-frequency and dB axes: the input above, the take as
    heard below, with a colour legend in dB below full scale. Both signals are at rate; the time
    axis spans the longer one. The title goes above the panels. */
juce::Image drawSpectrogram (const std::vector<float>& input, const std::vector<float>& asHeard, double rate,
                             const juce::String& title);

/** Draws the spectrogram and writes it as PNG; false when the file could not be written. */
bool writeSpectrogram (const juce::File& file, const std::vector<float>& input, const std::vector<float>& asHeard, double rate,
                       const juce::String& title);
} // namespace hv
