// The editor's cost: it repaints the whole window every 16 ms. One full paint (panel, display,
// controls and a remark on the chalkboard) of a ready take that is playing, into a software
// image at 1x. Also reports the heap the editor adds ("editor_bytes": typefaces, controls,
// attachments, first-paint caches).

#include "editor/HalvaneEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <malloc.h>

namespace
{
size_t heapInUse() { return mallinfo2().uordblks; }

void fillReadyTake (HalvaneProcessor& proc)
{
    auto take = std::make_unique<HalvaneProcessor::Take>();
    const size_t n = 48000 * 30;
    take->restored.resize (n);
    for (size_t i = 0; i < n; ++i)
        take->restored[i] = 0.3f * (float) std::sin (0.013 * (double) i) * (float) (0.5 + 0.5 * std::sin (1e-4 * (double) i));
    take->voiced = take->finished = take->voicedFinished = take->restored;
    proc.publishTake (std::move (take));
    proc.voicingsReady = true;
    proc.takeAudible = true;
    proc.playheadPosition = 48000 * 12;
}

void editorPaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.cancelRequested = true; // the worker stays idle
    fillReadyTake (proc);

    juce::Image image (juce::Image::ARGB, 392, 600, true, juce::SoftwareImageType());
    const auto before = heapInUse();
    auto editor = std::make_unique<HalvaneEditor> (proc);
    editor->stopTimer();
    for (int i = 0; i < 120; ++i)
        editor->timerCallback();
    editor->chalkboard.write ("$3k mic.\nyour phone.", editor->chalkboard.chalk, true, true);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }
    const auto added = heapInUse() - before;

    for (auto _ : state)
    {
        // Keep the remark fully written with its arrow, whatever the benchmark's duration.
        editor->chalkboard.note->born = hv::Chalkboard::hiResSeconds() - 2.0;
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (200, 150));
    }
    state.counters["editor_bytes"] = (double) added;
}
BENCHMARK (editorPaint)->Unit (benchmark::kMillisecond)->MinTime (2.0);

/** The parts of a repaint: the editor's own paint (panel, display, captions), one large and one
    small dial, one key, and the chalkboard. */
void editorPaintParts (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.cancelRequested = true;
    fillReadyTake (proc);
    HalvaneEditor editor (proc);
    editor.stopTimer();
    for (int i = 0; i < 120; ++i)
        editor.timerCallback();
    editor.chalkboard.write ("$3k mic.\nyour phone.", editor.chalkboard.chalk, true, true);

    juce::Image image (juce::Image::ARGB, 392, 600, true, juce::SoftwareImageType());
    const int part = (int) state.range (0);
    for (auto _ : state)
    {
        editor.chalkboard.note->born = hv::Chalkboard::hiResSeconds() - 2.0;
        juce::Graphics g (image);
        switch (part)
        {
            case 0: editor.paint (g); break;
            case 1: editor.finishDial.paint (g); break;
            case 2: editor.ironDial.paint (g); break;
            case 3: editor.micKey.paintButton (g, false, false); break;
            default: editor.paintOverChildren (g); break;
        }
    }
    static const char* const names[] = { "editor", "largeDial", "smallDial", "key", "chalkboard" };
    state.SetLabel (names[part]);
}
BENCHMARK (editorPaintParts)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);

void editorTick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HalvaneProcessor proc;
    proc.cancelRequested = true;
    fillReadyTake (proc);
    HalvaneEditor editor (proc);
    editor.stopTimer();
    for (auto _ : state)
        editor.timerCallback();
}
BENCHMARK (editorTick)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
