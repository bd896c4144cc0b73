#include "editor/HalvaneEditor.h"

HalvaneEditor::HalvaneEditor (HalvaneProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      micKey ("u87", "1"),
      captureKey ("capture", "2"),
      restoredKey ("restored", "3"),
      ironAttachment (p.parameters, "iron", ironDial),
      outAttachment (p.parameters, "out", outDial),
      finishAttachment (p.parameters, "finish", finishDial),
      micAttachment (p.parameters, "mic", micKey),
      restoredAttachment (p.parameters, "restored", restoredKey)
{
    micKey.setClickingTogglesState (true);
    restoredKey.setClickingTogglesState (true);
    // The capture key acts through its click handler: arming and stopping depend on more than
    // its own state.
    captureKey.setClickingTogglesState (false);

    for (auto* child :
         std::initializer_list<juce::Component*> { &finishDial, &ironDial, &outDial, &micKey, &captureKey, &restoredKey })
        addAndMakeVisible (child);

    captureKey.onClick = [this] { pressCaptureKey(); };

    setSize (392, 600);
    setResizable (false, false);
    startTimer (16);
}

HalvaneEditor::~HalvaneEditor() { stopTimer(); }

juce::AudioProcessorEditor* HalvaneProcessor::createEditor() { return new HalvaneEditor (*this); }

//==============================================================================
void HalvaneEditor::resized()
{
    auto area = getLocalBounds().reduced (8).reduced (18, 0);
    const int cw = area.getWidth();

    area.removeFromTop (58); // header
    display = area.removeFromTop (176).toFloat();
    area.removeFromTop (18);

    auto dialRow = area.removeFromTop (196);
    finishDial.setBounds (dialRow.removeFromLeft (cw * 62 / 100).withSizeKeepingCentre (176, 176));
    dialRow.removeFromTop (2);
    auto top = dialRow.removeFromTop (dialRow.getHeight() / 2);
    auto bottom = dialRow;
    top.removeFromBottom (std::min (14, top.getHeight())); // caption
    bottom.removeFromBottom (std::min (14, bottom.getHeight()));
    ironDial.setBounds (top.withSizeKeepingCentre (80, 80));
    outDial.setBounds (bottom.withSizeKeepingCentre (80, 80));

    area.removeFromTop (24);
    auto keyRow = area.removeFromTop (70);
    const int kw = (cw - 16) / 3;
    micKey.setBounds (keyRow.removeFromLeft (kw));
    keyRow.removeFromLeft (8);
    captureKey.setBounds (keyRow.removeFromLeft (kw));
    keyRow.removeFromLeft (8);
    restoredKey.setBounds (keyRow.removeFromLeft (kw));
}

//==============================================================================
float HalvaneEditor::parameterValue (const char* id) const
{
    const auto* value = processor.parameters.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

bool HalvaneEditor::captureArmed() const { return parameterValue ("capture") > 0.5f && ! processor.captureSpent.load(); }

void HalvaneEditor::pressCaptureKey()
{
    // On and unspent means armed or running: stop. On but spent is a finished run whose arming
    // is used up: arm afresh.
    const bool stop = parameterValue ("capture") > 0.5f && ! processor.captureSpent.load();
    const float newValue = stop ? 0.0f : 1.0f;
    processor.captureSpent.exchange (false);

    if (auto* capture = processor.parameters.getParameter ("capture"))
    {
        capture->setValue (newValue);
        capture->sendValueChangedMessageToListeners (newValue);
    }
}

void HalvaneEditor::mouseMove (const juce::MouseEvent& e)
{
    // The hand says the take can be dragged out of the display.
    const bool overTake = state == HalvaneProcessor::ready && display.contains (e.position);
    setMouseCursor (overTake ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void HalvaneEditor::mouseDown (const juce::MouseEvent& e) { chalkboard.click (e.position); }

void HalvaneEditor::mouseUp (const juce::MouseEvent&) {}

void HalvaneEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only over the strip that shows the microphone and its distance.
    const auto pos = e.position;
    if (! (pos.x >= display.getX() && pos.x < display.getRight() && pos.y >= display.getY() && pos.y < display.getY() + 34.0f))
        return;

    auto* distance = processor.parameters.getParameter ("distance");
    if (distance == nullptr)
        return;

    // Scrolling up or right brings the microphone closer.
    const float step = wheel.deltaX + wheel.deltaY > 0.0f ? -1.0f : 1.0f;
    const float current = parameterValue ("distance");
    const float normalised = distance->convertTo0to1 (juce::jlimit (2.0f, 30.0f, current + step));

    distance->beginChangeGesture();
    distance->setValue (normalised);
    distance->sendValueChangedMessageToListeners (normalised);
    distance->endChangeGesture();
}
