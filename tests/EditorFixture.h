#pragma once

#include "FreshTempFolder.h"
#include "editor/HalvaneEditor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>

/** A folder that is removed with everything in it when the test ends. */
class ScratchFolder
{
public:
    ScratchFolder() : folder (freshTempFolder ("halvane-editor")) { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File folder;
};

/** Points HOME, and with it the user's music folder, at a scratch folder for one test. */
class ScopedHome
{
public:
    ScopedHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previous = h;
        setenv ("HOME", scratch.folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome() { setenv ("HOME", previous.toRawUTF8(), 1); }

    juce::File exportFolder() const
    {
        return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Halvane Studio");
    }

    ScratchFolder scratch;
    juce::String previous;
};

/** A processor whose restore worker stays idle (the tests move its status by hand) and an
    editor on it whose timer is ticked by hand. */
class EditorTest : public ::testing::Test
{
protected:
    EditorTest()
    {
        proc.cancelRequested = true;
        editor = std::make_unique<HalvaneEditor> (proc);
        editor->stopTimer(); // ticks are driven by the tests
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }

    /** Ticks past the intro and removes any remark, so the picture is the display alone. */
    void settle (int n = 100)
    {
        tick (n);
        editor->chalkboard.note.reset();
    }

    void set (const char* id, float plainValue)
    {
        auto* p = proc.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float get (const char* id) { return proc.parameters.getRawParameterValue (id)->load(); }

    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    /** Publishes a take of n samples whose renditions are constants that tell them apart. */
    const HalvaneProcessor::Take* publish (int n, bool withRenditions = true, juce::String name = {}, double rate = 48000.0,
                                           float restored = 0.1f, float voiced = 0.2f, float finished = 0.3f,
                                           float voicedFinished = 0.4f)
    {
        auto take = std::make_unique<HalvaneProcessor::Take>();
        take->restored.assign ((size_t) n, restored);
        if (withRenditions)
        {
            take->voiced.assign ((size_t) n, voiced);
            take->finished.assign ((size_t) n, finished);
            take->voicedFinished.assign ((size_t) n, voicedFinished);
        }
        take->rate = rate;
        take->name = name;
        auto* raw = take.get();
        proc.publishTake (std::move (take));
        return raw;
    }

    juce::MouseEvent mouseAt (juce::Point<float> position, juce::Point<float> downAt = { -1.0f, -1.0f })
    {
        const auto now = juce::Time::getCurrentTime();
        if (downAt.x < 0.0f)
            downAt = position;
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 position,
                 {},
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 0.0f,
                 editor.get(),
                 editor.get(),
                 now,
                 downAt,
                 now,
                 1,
                 position != downAt };
    }

    HalvaneProcessor proc;
    std::unique_ptr<HalvaneEditor> editor;
};

/** The colour c drawn over the opaque background bg. */
inline juce::Colour over (juce::Colour bg, juce::Colour c) { return bg.overlaidWith (c); }

/** The pixel at (x, y) is colour, within tolerance per channel. */
inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour colour, int tolerance = 2)
{
    const auto p = image.getPixelAt (x, y);
    const int d = std::max ({ std::abs (p.getRed() - colour.getRed()), std::abs (p.getGreen() - colour.getGreen()),
                              std::abs (p.getBlue() - colour.getBlue()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p.toDisplayString (false) << ", expected "
                                         << colour.toDisplayString (false);
}
