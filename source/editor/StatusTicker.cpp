// The editor's heartbeat, every 16 ms: drains the display feed, follows the processor's status,
// writes the status line, eases everything paint draws, decides when the chalkboard speaks,
// and repaints. It is the editor's only link to the running processor.

#include "editor/HalvaneEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String minutesAndSeconds (int s) { return juce::String::formatted ("%02d:%02d", s / 60, s % 60); }

void ease (float& value, float target, float rate) { value += (target - value) * rate; }
} // namespace

void HalvaneEditor::timerCallback()
{
    static bool greeted = false;
    static const char* const idleLines[] = { "PRESS CAPTURE, THEN PLAY THE TRACK", "OR DROP A VOICE MEMO ON ME",
                                             "FEED ME A VOCAL" };
    static const char* const workLines[] = { "REBUILDING THE TAKE", "POLISHING THE SILVERWARE", "TEACHING A PHONE SOME MANNERS" };
    static const char* const doneLines[] = { "THAT'LL DO NICELY", "FRESH OUT THE BOOTH", "SOUNDS EXPENSIVE" };

    intro = std::min (intro + 0.0125f, 1.0f);
    phase += 0.07f;

    float points[64];
    const int count = processor.readDisplayPoints (points, 64);
    float fresh = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        history[(size_t) historyWrite] = points[k];
        historyWrite = (historyWrite + 1) % columns;
        fresh = std::max (fresh, points[k]);
    }

    ease (autoScale, *std::max_element (history.begin(), history.end()), 0.08f);
    level *= 0.92f;
    if (count > 0)
        level = std::max (level, fresh);
    levelDb = level > 0.00001f ? std::max (20.0f * std::log10 (level), -100.0f) : -90.0f;
    ease (pulse, juce::jlimit (0.0f, 1.0f, 3.0f * level), 0.2f);
    ease (calm, level < 0.003f ? 1.0f : 0.0f, 0.06f);

    const bool audible = processor.takeAudible.load();
    const auto finish = (float) finishDial.getValue();
    const auto iron = (float) ironDial.getValue();
    for (auto* dial : { &finishDial, &ironDial, &outDial })
        ease (dial->shown, (float) dial->valueToProportionOfLength (dial->getValue()), 0.22f);
    ease (finishDial.glow,
          finishDial.isMouseOverOrDragging() ? 1.0f : (audible ? juce::jlimit (0.0f, 1.0f, 2.0f * level * finish) : 0.0f), 0.18f);
    ease (ironDial.glow, ironDial.isMouseOverOrDragging() ? 1.0f : juce::jlimit (0.0f, 1.0f, 2.0f * level * iron), 0.18f);
    ease (outDial.glow, outDial.isMouseOverOrDragging() ? 1.0f : 0.0f, 0.18f);

    ease (micKey.light, micKey.getToggleState() ? 1.0f : 0.0f, 0.25f);

    const int previous = state;
    state = processor.status.load();
    const bool armed = captureArmed();

    if (state != previous)
    {
        statusFlash = 1.0f;
        lineIndex = (lineIndex + 1) % 3;
        if (previous == HalvaneProcessor::capturing && state == HalvaneProcessor::restoring)
            chalkboard.on (hv::Chalkboard::captureEnded);
        if (previous == HalvaneProcessor::restoring && state == HalvaneProcessor::ready)
            chalkboard.on (hv::Chalkboard::restoreDone);
        if (state == HalvaneProcessor::failed)
            chalkboard.on (hv::Chalkboard::restoreFailed);
        if (state == HalvaneProcessor::capturing)
            tooLoudSaid = false;
    }

    if (state == HalvaneProcessor::capturing && level > 0.97f && ! tooLoudSaid)
    {
        tooLoudSaid = true;
        chalkboard.on (hv::Chalkboard::tooLoud);
    }

    // Only the first editor of the process greets, once its intro has played.
    if (! greeted && intro >= 1.0f)
    {
        greeted = true;
        chalkboard.on (hv::Chalkboard::greeting);
    }

    statusFlash *= 0.94f;
    ease (progress, state == HalvaneProcessor::restoring ? processor.progress.load() : 0.0f, 0.12f);

    const auto* take = processor.currentTake.load();
    if (state == HalvaneProcessor::ready && take != overviewTake)
    {
        overviewTake = take;
        if (take != nullptr && ! take->restored.empty())
        {
            // The outline shows the most finished rendition there is.
            const auto& source = take->voicedFinished.size() == take->restored.size() ? take->voicedFinished : take->restored;
            const auto n = (juce::int64) source.size();
            for (int i = 0; i < columns; ++i)
            {
                const auto b0 = (juce::int64) i * n / columns;
                const auto b1 = std::min (std::max ((juce::int64) (i + 1) * n / columns, b0 + 1), n);
                float peak = 0.0f;
                for (auto k = b0; k < b1; ++k)
                    peak = std::max (peak, std::abs (source[(size_t) k]));
                overview[(size_t) i] = peak;
            }
            overviewValid = true;
        }
        else
            overviewValid = false;
        overviewPeak = *std::max_element (overview.begin(), overview.end());
    }

    ease (mix, state == HalvaneProcessor::ready && overviewValid ? 1.0f : 0.0f, 0.12f);

    playhead = -1.0f;
    if (state == HalvaneProcessor::ready && take != nullptr && ! take->restored.empty() && audible)
    {
        const auto n = (juce::int64) take->restored.size();
        auto d = processor.playheadPosition.load() - take->start;
        if (d < 0 || d >= n)
            d = ((d % n) + n) % n;
        playhead = (float) ((double) d / (double) n);
    }

    ease (dropFade, dropHover ? 1.0f : 0.0f, 0.25f);

    const int r = (int) (phase / 16.0f);
    switch (state)
    {
        case HalvaneProcessor::capturing:
            statusText = "CAPTURING  "
                         + minutesAndSeconds ((int) ((double) processor.capturedSamples.load() / processor.sampleRate))
                         + "  /  03:00";
            break;
        case HalvaneProcessor::restoring: statusText = workLines[lineIndex]; break;
        case HalvaneProcessor::ready:
            if (r % 2 != 0)
                statusText = "DRAG THE DISPLAY ONTO A TRACK TO KEEP IT";
            else
            {
                const int seconds = take != nullptr ? (int) ((double) take->restored.size() / take->rate) : 0;
                statusText = juce::String (doneLines[lineIndex]) + "  /  TAKE " + minutesAndSeconds (seconds)
                             + (audible ? "  /  LIVE" : "");
            }
            break;
        case HalvaneProcessor::failed: statusText = "NO LUCK: " + processor.lastError.toUpperCase(); break;
        default:
            statusText = armed ? juce::String ("ARMED. PRESS PLAY IN YOUR DAW") : juce::String (idleLines[(r + lineIndex) % 3]);
            break;
    }

    const juce::String captureText = state == HalvaneProcessor::capturing ? "stop" : "capture";
    if (captureKey.getButtonText() != captureText)
        captureKey.setButtonText (captureText);

    const float captureTarget =
        state == HalvaneProcessor::capturing ? 1.0f : (armed ? 0.5f + 0.5f * std::sin (3.0f * phase) : 0.0f);
    ease (captureKey.light, captureTarget, 0.35f);

    const bool restoredOn = restoredKey.getToggleState();
    ease (restoredKey.light, restoredOn ? (state == HalvaneProcessor::ready ? 1.0f : 0.35f) : 0.0f, 0.25f);

    repaint();
}
