#include "editor/Dial.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float arcStart = 1.25f * pi;
constexpr float arcEnd = 2.75f * pi;

// Angles run clockwise from 12 o'clock.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

Dial::Dial()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRotaryParameters (arcStart, arcEnd, true);
}

void Dial::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float s = std::min (std::max (w - 8.0f, 0.0f), std::max (h - 8.0f, 0.0f));
    const float r = s / 2.0f;
    const float cx = w / 2.0f;
    const float cy = h / 2.0f;

    g.setColour (hv::edge);
    g.fillEllipse (cx - r, cy - r + 3.0f, s, s);

    g.setColour (hv::key);
    g.fillEllipse (cx - r, cy - r, s, s);
    g.setColour (hv::edge);
    g.drawEllipse (cx - r, cy - r, s, s, 1.0f);

    // Each tick is the thick line drawLine would fill; the ticks never overlap, so the sixty are
    // filled as two shapes, one per colour, which draws the same pixels at a fraction of the cost.
    juce::Path majorTicks, minorTicks;
    for (int i = 0; i < 60; ++i)
    {
        const float a = (float) i * 2.0f * pi / 60.0f;
        const bool major = i % 5 == 0;
        (major ? majorTicks : minorTicks)
            .addLineSegment ({ onCircle (cx, cy, (major ? 0.90f : 0.93f) * r, a), onCircle (cx, cy, 0.97f * r, a) },
                             major ? 1.4f : 1.0f);
    }
    g.setColour (hv::dim);
    g.fillPath (majorTicks);
    g.setColour (hv::edge);
    g.fillPath (minorTicks);

    const float trackRadius = 0.8f * r;
    g.setColour (hv::hair);
    strokeArc (g, cx, cy, trackRadius, arcStart, arcEnd, 3.5f);

    const float valueAngle = arcStart + shown * 1.5f * pi;
    g.setColour (hv::accent.withAlpha (glow * 0.18f));
    strokeArc (g, cx, cy, trackRadius, arcStart, valueAngle, 10.0f);
    g.setColour (hv::accent);
    strokeArc (g, cx, cy, trackRadius, arcStart, valueAngle, 3.5f);

    const float cr = 0.56f * r * (1.0f + 0.02f * glow);
    g.setGradientFill (
        juce::ColourGradient (hv::accent.brighter (0.12f), cx, cy - cr, hv::accent.darker (0.1f), cx, cy + cr, false));
    g.fillEllipse (cx - cr, cy - cr, 2.0f * cr, 2.0f * cr);

    g.setColour (hv::key);
    g.drawLine ({ onCircle (cx, cy, 0.45f * cr, valueAngle), onCircle (cx, cy, 0.86f * cr, valueAngle) }, 3.0f);
}
