#include "editor/Chalkboard.h"

#include "HalvaneFonts.h"

#include <cmath>

namespace hv
{
namespace
{
constexpr float letterSpacing = 0.48f; // chalk letters stand a little apart
constexpr double quietSeconds = 25.0;
constexpr int mostUnforced = 6;
} // namespace

double Chalkboard::hiResSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

std::uint32_t Chalkboard::wallClockSeed() { return (std::uint32_t) (std::uint64_t) juce::Time::currentTimeMillis(); }

Chalkboard::Chalkboard (std::uint32_t seed, std::function<double()> clockToUse) : rng (seed), clock (std::move (clockToUse)) {}

juce::Font Chalkboard::face (float height)
{
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
        HalvaneFonts::MansalvaRegular_ttf, (size_t) HalvaneFonts::MansalvaRegular_ttfSize);
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
}

double Chalkboard::uniform()
{
    const double a = (double) rng();
    const double b = (double) rng();
    const double x = (a + b * 4294967296.0) / 18446744073709551616.0;
    // The sum can round up to 2^64; the draw must stay below 1.
    return x < 1.0 ? x : std::nextafter (1.0, 0.0);
}

void Chalkboard::on (Event e)
{
    const double x = uniform();

    switch (e)
    {
        case greeting: write ("it's literally\njust a phone", chalk, true, true); break;
        case tooLoud: write ("easy,\ntiger", red, true, true); break;
        case restoreFailed: write ("well.\nthat's punk.", red, false, true); break;
        case captureEnded:
            if (x < 0.55)
            {
                static const char* const lines[] = { "oh yeah!!",       "that's the one",
                                                     "again.\nlouder.", "nailed it\n(probably)",
                                                     "do that\nagain",  "ok rockstar" };
                const auto pick = rng() % 6;
                write (lines[pick], chalk, true, false);
            }
            break;
        case restoreDone:
            if (x < 0.4)
            {
                static const char* const lines[] = { "$3k mic.\nyour phone.", "booth\nnot included",
                                                     "no cloud.\ncouldn't afford one" };
                const auto pick = rng() % 3;
                write (lines[pick], chalk, true, false);
            }
            break;
    }
}

void Chalkboard::write (const juce::String& text, juce::Colour colour, bool arrow, bool force)
{
    const double t = now();

    if (! force && (note.has_value() || t - lastWrite < quietSeconds || written >= mostUnforced))
        return;

    lastWrite = t;
    ++written;
    const float tilt = -7.0f + 4.0f * ((float) rng() * 2.3283064365386963e-10f);
    note = Note { text, colour, arrow, tilt, t, 3.6, std::nullopt };
}

void Chalkboard::click (juce::Point<float> position)
{
    if (note.has_value() && hitArea.contains (position) && ! note->wipedAt.has_value())
        note->wipedAt = now();
}

juce::Path Chalkboard::trimmed (const juce::Path& path, float length)
{
    juce::Path result;
    const float total = path.getLength();
    if (length <= 0.0f || total <= 0.0f)
        return result;

    const float l = std::min (total, length);
    const int n = std::max ((int) (l / 1.5f), 2);
    result.startNewSubPath (path.getPointAlongPath (0.0f));
    for (int i = 1; i <= n; ++i)
        result.lineTo (path.getPointAlongPath ((float) i * l / (float) n));
    return result;
}

void Chalkboard::paint (juce::Graphics& g, juce::Point<float> corner)
{
    if (! note.has_value())
        return;

    // Four poses of the writing, about seven a second: the chalk boils like hand-drawn frames.
    struct Jitter
    {
        float dx, dy, angle;
    };
    static constexpr Jitter J[] = { { 0.0f, 0.0f, 0.0f }, { 1.0f, -0.6f, 0.9f }, { -0.8f, 1.0f, -0.7f }, { 0.5f, 0.7f, 0.4f } };

    const double t = now() - note->born;
    const int frame = (int) (std::max (t, 0.0) / 0.14) % 4;
    const auto& jitter = J[frame];

    const double timed = t < note->life + 1.0 ? 0.0 : std::min (std::floor ((t - note->life - 1.0) * 16.0) * 0.125, 1.0);
    const double clicked = note->wipedAt.has_value() ? std::min (std::floor ((now() - *note->wipedAt) * 8.0) / 6.0, 1.0) : 0.0;
    const auto wipe = (float) std::max (timed, clicked);
    if (wipe >= 1.0f)
    {
        note.reset();
        return;
    }

    juce::StringArray lines;
    lines.addLines (note->text.toUpperCase());
    const auto font = face (24.0f);
    float w = 0.0f;
    for (const auto& line : lines)
        w = std::max (w, juce::GlyphArrangement::getStringBounds (font, line).getWidth() + letterSpacing * (float) line.length());
    const float lineH = 0.98f * font.getHeight();
    const float blockH = (float) lines.size() * lineH;

    const juce::Point<float> p (corner.x - 18.0f, corner.y + 30.0f);
    const float left = p.x - w;
    hitArea = { left - 56.0f, p.y - 8.0f, std::max (w + 66.0f, 0.0f), std::max (blockH + 46.0f, 0.0f) };

    const juce::Graphics::ScopedSaveState tilted (g);
    const float radians = (note->tilt + jitter.angle) * juce::MathConstants<float>::pi / 180.0f;
    g.addTransform (
        juce::AffineTransform::rotation (radians, left + w / 2.0f, p.y + blockH / 2.0f).translated (jitter.dx, jitter.dy));

    const auto alpha = std::min (255, (int) std::lround ((float) note->colour.getAlpha() * (1.0f - 0.8f * wipe)));
    const auto colour = note->colour.withAlpha ((juce::uint8) alpha);
    g.setColour (colour);

    const float reveal = std::min (std::floor ((float) t * 14.0f) / 14.0f, 1.0f);

    {
        // Writing opens the clip towards the right; wiping closes it from the left.
        const juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (juce::Rectangle<int> ((int) std::lround (left + w * wipe), (int) std::lround (p.y - 8.0f),
                                                  (int) std::lround (std::max (w * (reveal - wipe) + 6.0f, 0.0f)),
                                                  (int) std::lround (blockH + 16.0f)));

        for (int i = 0; i < lines.size(); ++i)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addCurtailedLineOfText (font, lines[i], left, p.y - 4.0f + (float) (i + 1) * lineH, 1e10f, false);
            for (int k = 0; k < glyphs.getNumGlyphs(); ++k)
                glyphs.getGlyph (k).moveBy (letterSpacing * (float) k, 0.0f);
            glyphs.draw (g);
        }
    }

    const float u = juce::jlimit (0.0f, 1.0f, (float) ((t - 0.5) / 0.7));
    if (wipe < 1.0f && note->arrow && u > 0.0f)
    {
        const float j = (float) (frame % 2) - 0.5f;
        const float e = frame == 2 ? 1.0f : -0.6f;

        juce::Path shaft;
        shaft.startNewSubPath (left + 4.0f + j, p.y + 20.0f);
        shaft.cubicTo (left - 9.0f, p.y + 22.0f + e, left - 30.0f + j, p.y + 35.0f, left - 34.0f, p.y + 48.0f + e);

        juce::Path head;
        head.startNewSubPath (left - 38.0f + e, p.y + 36.0f);
        head.lineTo (left - 34.0f, p.y + 49.0f);
        head.lineTo (left - 21.0f, p.y + 45.0f + j);

        const float shaftLength = shaft.getLength();
        const float drawn = (1.0f - wipe) * u * (shaftLength + head.getLength());
        const juce::PathStrokeType stroke (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        g.strokePath (trimmed (shaft, std::min (shaftLength, drawn)), stroke);
        if (drawn > shaftLength)
            g.strokePath (trimmed (head, drawn - shaftLength), stroke);
    }
}
} // namespace hv
