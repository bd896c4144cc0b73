// The window's picture: desk, panel, header, the LCD display with its dot-matrix graph, status
// line, progress bar, chain chips and drop prompt, and the dial captions. paint only reads the
// state the timer keeps; it builds no paths or images, since it runs every 16 ms.

#include "editor/Faces.h"
#include "editor/HalvaneEditor.h"
#include "editor/Palette.h"
#include "editor/Readouts.h"

#include <cmath>

namespace
{
void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j)
{
    g.drawText (s, r, j, true);
}

juce::Rectangle<float> clampedReduced (juce::Rectangle<float> r, float dx, float dy)
{
    return { r.getX() + dx, r.getY() + dy, std::max (r.getWidth() - 2.0f * dx, 0.0f),
             std::max (r.getHeight() - 2.0f * dy, 0.0f) };
}

/** The display's parts for a display rectangle. */
struct DisplayLayout
{
    explicit DisplayLayout (juce::Rectangle<float> display)
    {
        inner = clampedReduced (display, 14.0f, 12.0f);
        auto rest = inner;
        labelRow = rest.removeFromTop (std::min (rest.getHeight(), 20.0f));
        graph = rest.removeFromTop (std::min (rest.getHeight(), 78.0f));
        statusRow = rest.removeFromTop (std::min (rest.getHeight(), 22.0f));
        statusRow.removeFromTop (std::min (statusRow.getHeight(), 5.0f));
        chipRow = inner.withTrimmedTop (inner.getHeight() - std::min (inner.getHeight(), 24.0f));
        levelBox = { display.getX() + 14.0f, display.getY() + 10.0f, std::max (display.getWidth() - 28.0f, 0.0f),
                     std::min (std::max (display.getHeight() - 20.0f, 0.0f), 22.0f) };
    }

    juce::Rectangle<float> inner, labelRow, graph, statusRow, chipRow, levelBox;
};
} // namespace

void HalvaneEditor::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (hv::desk);

    const juce::Rectangle<float> panel (8.0f, 8.0f, std::max (w - 16.0f, 0.0f), std::max (h - 16.0f, 0.0f));
    g.setColour (hv::edge);
    g.fillRoundedRectangle (panel.translated (0.0f, 2.0f), 24.0f);
    g.setColour (hv::unit);
    g.fillRoundedRectangle (panel, 24.0f);
    g.setColour (hv::edge);
    g.drawRoundedRectangle (panel, 24.0f, 1.0f);

    const float hh = std::min (panel.getHeight(), 58.0f);
    const float hy = 8.0f + hh / 2.0f;

    g.setColour (hv::ink);
    hv::wordmark (g, 28.0f, hy + 8.0f);
    g.setColour (hv::accent);
    g.fillRect (29.0f, hy + 17.0f, 30.0f, 3.0f);

    const float headerRight = std::max (panel.getWidth() - 40.0f, 0.0f);
    g.setFont (hv::mono (9.5f));
    g.setColour (hv::dim);
    text (g, "HV-1 STUDIO", { 28.0f, 8.0f, std::max (headerRight - 16.0f, 0.0f), hh }, juce::Justification::centredRight);

    {
        const float lx = headerRight + 20.0f;
        const float ly = hy - 3.5f;
        const float q = 4.0f * pulse;
        const float d = std::max (2.0f * q + 7.0f, 0.0f);
        g.setColour (hv::accent.withAlpha (0.2f * pulse));
        g.fillEllipse (lx - q, ly - q, d, d);
        g.setColour (hv::accent);
        g.fillEllipse (lx, ly, 7.0f, 7.0f);
    }

    //==========================================================================
    const DisplayLayout lay (display);

    g.setColour (hv::lcd);
    g.fillRoundedRectangle (display, 14.0f);

    const bool micOn = micKey.getToggleState();
    g.setFont (hv::mono (11.0f));
    g.setColour (hv::lit);
    text (g, hv::micLabel (micOn, parameterValue ("distance")), lay.labelRow, juce::Justification::centredLeft);

    g.setFont (hv::mono (19.0f));
    g.setColour (hv::lcdInk);
    text (g, hv::levelReadout (levelDb), lay.levelBox, juce::Justification::centredRight);

    //==========================================================================
    // The dot-matrix graph: live signal, or the take's outline with the playhead, plus the
    // intro sweep and a slow ripple while quiet so the graph is never empty.
    {
        const auto& graph = lay.graph;
        const float cy = graph.getY() + graph.getHeight() / 2.0f;
        const float pitch = graph.getWidth() / (float) columns;
        const int dotsPerHalf = (int) ((graph.getHeight() / 2.0f) / 4.5f);
        const float dotW = pitch - 1.5f;
        const float scale = std::max (autoScale, 0.05f);
        const float takeScale = std::max (overviewPeak, 0.0001f);

        for (int i = 0; i < columns; ++i)
        {
            const float u = (float) i / (float) columns;
            const float a = history[(size_t) ((historyWrite + i) % columns)];
            const float lv = std::pow (juce::jlimit (0.0f, 1.0f, a / scale), 0.6f);
            const float tv = std::pow (juce::jlimit (0.0f, 1.0f, overview[(size_t) i] / takeScale), 0.6f);
            const float ripple =
                (0.1f + 0.07f * std::sin (phase - 9.0f * u) + 0.04f * std::sin (0.6f * phase + 23.0f * u)) * (1.0f - mix) * calm;
            const float bump = intro < 1.0f ? std::max (0.0f, 1.0f - 9.0f * std::abs (u - 1.15f * intro)) : 0.0f;
            const float combined = mix * tv + (1.0f - mix) * lv;
            const float height = std::max ({ bump, ripple, combined });
            const int n = std::max (1, juce::roundToInt (height * (float) dotsPerHalf));

            juce::Colour colour;
            if (bump > 0.05f)
                colour = hv::lcdInk.withAlpha (0.4f + 0.6f * bump);
            else if (mix > 0.5f)
            {
                if (playhead >= 0.0f && u <= playhead)
                    colour = hv::lit.withAlpha (0.65f + 0.35f * u);
                else
                    colour = hv::lcdInk.withAlpha ((juce::uint8) (playhead < 0.0f ? 153 : 89));
            }
            else if (combined > 0.02f)
                colour = (state == HalvaneProcessor::capturing ? hv::tally : hv::lit).withAlpha (0.55f + 0.45f * u);
            else
                colour = hv::lcdDim.withAlpha (0.35f + 0.5f * calm * (0.5f + 0.5f * std::sin (phase - 9.0f * u)));

            g.setColour (colour);
            const float x = graph.getX() + (float) i * pitch + 0.75f;
            for (int j = 0; j < n; ++j)
            {
                g.fillRect (x, cy - 4.5f * (float) j - 3.0f, dotW, 3.0f);
                g.fillRect (x, cy + 4.5f * (float) j + 1.5f, dotW, 3.0f);
            }
        }
    }

    //==========================================================================
    g.setFont (hv::mono (9.5f));
    g.setColour (state == HalvaneProcessor::capturing || state == HalvaneProcessor::failed
                     ? hv::tally
                     : hv::lcdInk.withAlpha (0.55f + 0.45f * statusFlash));
    text (g, statusText, lay.statusRow, juce::Justification::centredLeft);

    if (state == HalvaneProcessor::restoring)
    {
        const float bw = std::min (lay.inner.getWidth(), 120.0f);
        const float x0 = lay.inner.getRight() - bw + (bw - 120.0f) / 2.0f;
        const float y0 = lay.statusRow.getY() + (lay.statusRow.getHeight() - 7.0f) / 2.0f;
        for (int k = 0; k < 24; ++k)
        {
            const float v = (float) k / 24.0f;
            const float wave = 0.5f + 0.5f * std::sin (2.2f * phase - 14.0f * v);
            g.setColour (progress > v ? hv::lit.withAlpha (0.7f + 0.3f * wave) : hv::lcdOff.brighter (0.25f * wave));
            g.fillRect (x0 + 5.0f * (float) k + 0.75f, y0, 3.5f, 7.0f);
        }
    }

    {
        const bool audible = processor.takeAudible.load();
        const bool lit[] = { audible, micOn && intro > 0.3f,
                             audible && processor.voicingsReady.load() && finishDial.getValue() > 0.002,
                             ironDial.getValue() > 0.002 && intro > 0.6f, intro > 0.9f };
        static const char* const labels[] = { "RESTORE", "HV-87", "FINISH", "IRON", "OUT" };
        const float chipW = (std::max (lay.inner.getWidth(), 0.0f) - 24.0f) / 5.0f;

        g.setFont (hv::mono (9.0f));
        for (int k = 0; k < 5; ++k)
        {
            const juce::Rectangle<float> chip (lay.inner.getX() + (float) k * (chipW + 6.0f), lay.chipRow.getY(), chipW,
                                               lay.chipRow.getHeight());
            if (lit[k])
            {
                g.setColour (hv::lcdInk);
                g.fillRoundedRectangle (chip, 4.0f);
                g.setColour (hv::lcd);
            }
            else
            {
                g.setColour (hv::lcdOff);
                g.drawRoundedRectangle (chip, 4.0f, 1.0f);
                g.setColour (hv::lcdDim);
            }
            text (g, labels[k], chip, juce::Justification::centred);
        }
    }

    if (dropFade > 0.01f)
    {
        g.setColour (hv::lcd.withAlpha (0.82f * dropFade));
        g.fillRoundedRectangle (display, 14.0f);
        const float d = 3.0f + 2.0f * std::sin (2.0f * phase);
        g.setColour (hv::lit.withAlpha (dropFade));
        g.drawRoundedRectangle (clampedReduced (display, d, d), 12.0f, 2.0f);
        g.setFont (hv::mono (13.0f));
        g.setColour (hv::lcdInk.withAlpha (dropFade));
        text (g, "DROP IT. I'LL TAKE IT FROM HERE", display, juce::Justification::centred);
    }

    //==========================================================================
    g.setFont (hv::mono (9.5f));
    g.setColour (hv::dim);
    auto caption = [&] (const Dial& dial, const juce::String& s)
    {
        const auto b = dial.getBounds().toFloat();
        text (g, s, { b.getX(), b.getBottom() - 2.0f, b.getWidth(), 14.0f }, juce::Justification::centred);
    };
    caption (finishDial, hv::percentCaption ("FINISH", finishDial.getValue()));
    caption (ironDial, hv::percentCaption ("IRON", ironDial.getValue()));
    caption (outDial, hv::decibelCaption ("OUT", outDial.getValue()));
}

void HalvaneEditor::paintOverChildren (juce::Graphics& g) { chalkboard.paint (g, display.getTopRight()); }
