#include "EditorFixture.h"

TEST_F (EditorTest, LaysOutTheFixedPanel)
{
    EXPECT_EQ (editor->getWidth(), 392);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_EQ (editor->display, juce::Rectangle<float> (26, 66, 340, 176));

    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &editor->finishDial, { 43, 270, 176, 176 } }, { &editor->ironDial, { 261, 263, 80, 80 } },
        { &editor->outDial, { 261, 360, 80, 80 } },     { &editor->micKey, { 26, 480, 108, 70 } },
        { &editor->captureKey, { 142, 480, 108, 70 } }, { &editor->restoredKey, { 258, 480, 108, 70 } },
    };
    for (const auto& [component, bounds] : expected)
    {
        EXPECT_EQ (component->getBounds(), bounds) << component->getBounds().toString();
        EXPECT_TRUE (component->isVisible());
        EXPECT_EQ (component->getParentComponent(), editor.get());
    }

    // Children in the order they were added, which is also their paint order.
    const juce::Component* order[] = { &editor->finishDial, &editor->ironDial,   &editor->outDial,
                                       &editor->micKey,     &editor->captureKey, &editor->restoredKey };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (editor->getChildComponent (i), order[i]) << i;
}

TEST_F (EditorTest, ControlsFollowTheirParameters)
{
    set ("finish", 0.25f);
    set ("iron", 0.8f);
    set ("out", -6.0f);
    set ("mic", 0.0f);
    set ("restored", 0.0f);
    EXPECT_NEAR (editor->finishDial.getValue(), 0.25, 1e-6);
    EXPECT_NEAR (editor->ironDial.getValue(), 0.8, 1e-6);
    EXPECT_NEAR (editor->outDial.getValue(), -6.0, 1e-6);
    EXPECT_FALSE (editor->micKey.getToggleState());
    EXPECT_FALSE (editor->restoredKey.getToggleState());

    // And the other way: a click on the mic key toggles the parameter.
    editor->micKey.setToggleState (true, juce::sendNotificationSync);
    EXPECT_GT (get ("mic"), 0.5f);
    EXPECT_FALSE (editor->captureKey.getClickingTogglesState());
    EXPECT_TRUE (editor->micKey.getClickingTogglesState());
}

TEST_F (EditorTest, CaptureKeyArmsStopsAndRearms)
{
    struct Case
    {
        float capture;
        bool spent;
        float expected;
        const char* what;
    };
    const Case cases[] = {
        { 0.0f, false, 1.0f, "idle: arm" },
        { 1.0f, false, 0.0f, "armed or running: stop" },
        { 1.0f, true, 1.0f, "on but used up: a fresh arm" },
        { 0.0f, true, 1.0f, "off and spent: arm" },
    };
    for (const auto& c : cases)
    {
        set ("capture", c.capture);
        proc.captureSpent = c.spent;
        editor->captureKey.onClick();
        EXPECT_EQ (get ("capture"), c.expected) << c.what;
        EXPECT_FALSE (proc.captureSpent.load()) << c.what;
    }
}

TEST_F (EditorTest, WheelMovesTheMicrophoneOnlyOverTheLabelStrip)
{
    struct Case
    {
        float startCm;
        juce::Point<float> at;
        float deltaX, deltaY;
        float expectedCm;
        const char* what;
    };
    const Case cases[] = {
        { 15, { 100, 80 }, 0, 0.5f, 14, "up brings it closer" },
        { 15, { 100, 80 }, 0.3f, 0, 14, "right brings it closer" },
        { 15, { 100, 80 }, 0, -0.5f, 16, "down moves it away" },
        { 15, { 100, 80 }, 0.2f, -0.2f, 16, "deltas summing to 0 move it away" },
        { 2, { 100, 80 }, 0, 1, 2, "2 cm is the closest" },
        { 30, { 100, 80 }, 0, -1, 30, "30 cm is the farthest" },
        { 15, { 26, 66 }, 0, 1, 14, "the display's top-left corner counts" },
        { 15, { 365.9f, 99.9f }, 0, 1, 14, "just inside the strip's far corner" },
        { 15, { 100, 100 }, 0, 1, 15, "below the strip: nothing" },
        { 15, { 366, 80 }, 0, 1, 15, "right of the display: nothing" },
        { 15, { 25.9f, 80 }, 0, 1, 15, "left of the display: nothing" },
        { 15, { 100, 65.9f }, 0, 1, 15, "above the display: nothing" },
        { 15, { 100, 200 }, 0, 1, 15, "lower display: nothing" },
    };
    for (const auto& c : cases)
    {
        set ("distance", c.startCm);
        juce::MouseWheelDetails wheel {};
        wheel.deltaX = c.deltaX;
        wheel.deltaY = c.deltaY;
        editor->mouseWheelMove (mouseAt (c.at), wheel);
        EXPECT_EQ (get ("distance"), c.expectedCm) << c.what;
    }
}

TEST_F (EditorTest, CursorIsTheDraggingHandOnlyOverAReadyTake)
{
    const int states[] = { HalvaneProcessor::idle, HalvaneProcessor::capturing, HalvaneProcessor::restoring,
                           HalvaneProcessor::ready, HalvaneProcessor::failed };
    for (int s : states)
    {
        editor->state = s;
        editor->mouseMove (mouseAt ({ 200, 150 }));
        EXPECT_EQ (editor->getMouseCursor() == juce::MouseCursor::DraggingHandCursor, s == HalvaneProcessor::ready) << s;
        editor->mouseMove (mouseAt ({ 200, 300 }));
        EXPECT_TRUE (editor->getMouseCursor() == juce::MouseCursor::NormalCursor) << s;
        editor->mouseMove (mouseAt ({ 366, 150 })); // right edge excluded
        EXPECT_TRUE (editor->getMouseCursor() == juce::MouseCursor::NormalCursor) << s;
    }
}

TEST_F (EditorTest, EditorsOpenAndCloseOneAfterAnother)
{
    // The attachments go before the controls; a second editor on the same processor starts fresh.
    editor.reset();
    for (int i = 0; i < 3; ++i)
    {
        HalvaneEditor another (proc);
        another.timerCallback();
        EXPECT_EQ (another.state, HalvaneProcessor::idle);
        EXPECT_FLOAT_EQ (another.intro, 0.0125f);
    }
}

TEST (CreateEditor, ReturnsTheHalvaneEditor)
{
    HalvaneProcessor proc;
    proc.cancelRequested = true;
    std::unique_ptr<juce::AudioProcessorEditor> e (proc.createEditor());
    EXPECT_NE (dynamic_cast<HalvaneEditor*> (e.get()), nullptr);
}
