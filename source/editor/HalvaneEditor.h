#pragma once

#include "editor/Chalkboard.h"
#include "editor/Dial.h"
#include "editor/KeyButton.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** The plug-in's window: a fixed 392 × 600 panel with three dials and three keys, an LCD display
    with a dot-matrix graph, status line and chain chips, handwritten remarks, file drop and
    drag-out of the finished take.

    It never receives events from the processor: a 16 ms timer polls the processor's status,
    progress, display feed and published take, eases everything it draws and repaints. Message
    thread only. The state below is public so the timer, paint and tests see one picture. */
class HalvaneEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    explicit HalvaneEditor (HalvaneProcessor&);
    ~HalvaneEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    /** The graph's columns. */
    static constexpr int columns = 84;

    HalvaneProcessor& processor;

    Dial finishDial;
    Dial ironDial;
    Dial outDial;
    KeyButton micKey;
    KeyButton captureKey;
    KeyButton restoredKey;

    // Declared after the controls they attach to, so they are destroyed first.
    juce::AudioProcessorValueTreeState::SliderAttachment ironAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment outAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment finishAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment micAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment restoredAttachment;

    /** The processor's status as the timer last saw it. */
    int state = 0;
    /** The LCD display; every mouse hit test uses it. */
    juce::Rectangle<float> display;

    // Display and animation, eased by the timer and drawn by paint.
    std::array<float, columns> history {};
    int historyWrite = 0;
    float autoScale = 0.1f;
    float level = 0.0f;
    float levelDb = -90.0f;
    float pulse = 0.0f;
    float intro = 0.0f;
    float phase = 0.0f;
    float calm = 1.0f;
    std::array<float, columns> overview {};
    float overviewPeak = 0.0f;
    bool overviewValid = false;
    const HalvaneProcessor::Take* overviewTake = nullptr;
    float mix = 0.0f;
    float playhead = -1.0f;
    float dropFade = 0.0f;
    juce::String statusText;
    float statusFlash = 0.0f;
    float progress = 0.0f;

    // Status line.
    int lineIndex = 0;
    bool tooLoudSaid = false;

    // File drag in and out.
    bool dropHover = false;
    bool dragging = false;

    hv::Chalkboard chalkboard;

    /** Capture is armed: the "capture" parameter is on and its arming not yet used up. */
    bool captureArmed() const;

private:
    void pressCaptureKey();
    float parameterValue (const char* id) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalvaneEditor)
};
