#include "editor/Faces.h"

#include "HalvaneFonts.h"

namespace hv
{
namespace
{
juce::Font faceAt (const juce::Typeface::Ptr& typeface, float height)
{
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
}

// Tight tracking of the wordmark, pixels per glyph at 27 px.
constexpr float wordmarkTracking = 0.81f;
} // namespace

juce::Font mono (float height)
{
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (
        HalvaneFonts::JetBrainsMonoRegular_ttf, (size_t) HalvaneFonts::JetBrainsMonoRegular_ttfSize);
    return faceAt (typeface, height);
}

juce::Font sans (float height)
{
    static const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (HalvaneFonts::InterMedium_ttf, (size_t) HalvaneFonts::InterMedium_ttfSize);
    return faceAt (typeface, height);
}

juce::Font punch (float height)
{
    static const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (HalvaneFonts::InterBold_ttf, (size_t) HalvaneFonts::InterBold_ttfSize);
    return faceAt (typeface, height);
}

void wordmark (juce::Graphics& g, float x, float baseline)
{
    struct Run
    {
        const char* text;
        bool punched;
    };
    static constexpr Run runs[] = { { "h", false }, { "a", true }, { "lv", false }, { "a", true }, { "ne", false } };

    for (const auto& run : runs)
    {
        const auto font = run.punched ? punch (27.0f) : sans (27.0f);
        juce::GlyphArrangement glyphs;
        glyphs.addCurtailedLineOfText (font, run.text, x, baseline, 1e10f, false);

        for (int k = 0; k < glyphs.getNumGlyphs(); ++k)
            glyphs.getGlyph (k).moveBy (-wordmarkTracking * (float) k, 0.0f);

        glyphs.draw (g);

        const auto length = (int) std::strlen (run.text);
        x += juce::GlyphArrangement::getStringBounds (font, run.text).getWidth() - wordmarkTracking * (float) length;
    }
}
} // namespace hv
