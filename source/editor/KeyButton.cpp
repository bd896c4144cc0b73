#include "editor/KeyButton.h"

#include "editor/Faces.h"
#include "editor/Palette.h"

KeyButton::KeyButton (const juce::String& name, const juce::String& number) : juce::Button (name), label (number) {}

void KeyButton::paintButton (juce::Graphics& g, bool /*highlighted*/, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float fw = std::max (w - 2.0f, 0.0f);
    const float fh0 = std::max (h - 2.0f, 0.0f);
    const float travel = std::min (fh0, 3.0f);
    const float fh = fh0 - travel;
    const float press = down ? 2.0f : 0.0f;

    // The base stays put; the face sinks onto it when pressed.
    g.setColour (hv::edge);
    g.fillRoundedRectangle (1.0f, 4.0f, fw, fh, 10.0f);

    g.setColour (hv::key);
    g.fillRoundedRectangle (1.0f, 1.0f + press, fw, fh, 10.0f);
    g.setColour (hv::edge);
    g.drawRoundedRectangle (1.0f, 1.0f + press, fw, fh, 10.0f, 1.0f);

    const juce::Rectangle<float> area (11.0f, 9.0f + press, std::max (fw - 20.0f, 0.0f), std::max (fh - 16.0f, 0.0f));

    g.setFont (hv::mono (9.5f));
    g.setColour (hv::dim);
    g.drawText (label, area, juce::Justification::topLeft, true);

    g.setFont (hv::mono (10.5f));
    g.setColour (hv::ink);
    g.drawText (getButtonText().toUpperCase(), area, juce::Justification::bottomLeft, true);

    g.setColour (hv::accent.withAlpha (light * 0.18f));
    g.fillEllipse (fw - 19.5f, 6.5f + press, 14.0f, 14.0f);

    g.setColour (hv::hair.interpolatedWith (hv::accent, light));
    g.fillEllipse (fw - 16.0f, 10.0f + press, 7.0f, 7.0f);
}
