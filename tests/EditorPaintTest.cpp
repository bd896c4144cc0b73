// The editor rendered headless in each state, checked at places whose colour the design fixes.

#include "EditorFixture.h"

#include <cmath>

namespace
{
constexpr int cy = 137;        // the graph's centre line
constexpr int dotRow = 135;    // inside the first dot above the centre line
constexpr int lowDotRow = 140; // inside the first dot below it

/** A pixel column fully inside graph column i's dots. */
int columnX (int i) { return (int) std::ceil (40.0f + (float) i * (312.0f / 84.0f) + 0.75f); }

/** y inside the j-th dot above the centre line. */
int dotAbove (int j) { return (int) std::ceil ((float) cy - 4.5f * (float) j - 3.0f) + 1; }

/** Chip k's left edge. */
float chipX (int k) { return 40.0f + (float) k * ((312.0f - 24.0f) / 5.0f + 6.0f); }

// Asks for a clear lead of blue over red, which a grey pixel of any brightness lacks.
bool bluish (juce::Colour c) { return c.getBlue() - c.getRed() > 60; }
// The limit on green keeps out white and light grey, whose red is high as well.
bool reddish (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 110; }

/** Whether some pixel of the rectangle satisfies the test. */
template <typename Test>
bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, Test test)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;
    return false;
}

// The progress cells share this row with the text, so tests look for a colour here and not just
// for any drawn pixel.
const juce::Rectangle<int> statusRow { 40, 181, 312, 17 };
} // namespace

TEST_F (EditorTest, IdlePanelHeaderAndDisplay)
{
    // Without this the intro and its remark would still be in the picture.
    settle();
    const auto image = render();
    ASSERT_EQ (image.getWidth(), 392);

    EXPECT_TRUE (pixelIs (image, 2, 2, hv::desk));
    EXPECT_TRUE (pixelIs (image, 389, 597, hv::desk));
    EXPECT_TRUE (pixelIs (image, 200, 570, hv::unit));
    EXPECT_TRUE (pixelIs (image, 300, 251, hv::unit));
    EXPECT_TRUE (pixelIs (image, 200, 593, hv::edge)) << "the panel's shadow shows 2 px below it";
    EXPECT_TRUE (pixelIs (image, 40, 55, hv::accent)) << "bar under the wordmark";
    EXPECT_TRUE (pixelIs (image, 359, 37, hv::accent)) << "header lamp";

    EXPECT_TRUE (pixelIs (image, 30, 150, hv::lcd));
    EXPECT_TRUE (pixelIs (image, 362, 150, hv::lcd));
    EXPECT_TRUE (pixelIs (image, 25, 150, hv::unit)) << "left of the display";

    // Quiet: every column has one or two dim dot pairs, never three.
    for (int i : { 5, 30, 60, 83 })
    {
        // Red and blue nearly equal mean grey, while the first check shows that a dot is there at
        // all.
        const auto p = image.getPixelAt (columnX (i), lowDotRow);
        EXPECT_FALSE (pixelIs (image, columnX (i), lowDotRow, hv::lcd, 4)) << i;
        EXPECT_LT (std::abs (p.getRed() - p.getBlue()), 12) << "grey, not lit: " << i;
        // dotAbove() counts from 0, so 2 is the third dot, at y 126.
        EXPECT_TRUE (pixelIs (image, columnX (i), dotAbove (2), hv::lcd)) << i;
    }

    // No progress cells outside a restore.
    for (int k = 20; k < 24; ++k)
        EXPECT_TRUE (pixelIs (image, 234 + 5 * k, 189, hv::lcd)) << k;
}

TEST_F (EditorTest, ChipsLightUpWithTheChain)
{
    // Before the intro has run, nothing is lit.
    auto image = render();
    // Chips are 57.6 px wide with 6 px between them, so their left edges lie at 40, 103.6, 167.2,
    // 230.8 and 294.4. The sample 4 px further in hits the fill and not the outline.
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE (pixelIs (image, (int) chipX (k) + 4, 218, hv::lcd)) << k;
    EXPECT_TRUE (pixelIs (image, 40, 218, hv::lcd.interpolatedWith (hv::lcdOff, 0.5f), 6)) << "unlit outline";

    // After it: mic, iron and out; restore and finish need an audible take.
    settle();
    image = render();
    // The chips run restore, mic, finish, iron, out from left to right.
    const bool litIdle[] = { false, true, false, true, true };
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE (pixelIs (image, (int) chipX (k) + 4, 218, litIdle[k] ? hv::lcdInk : hv::lcd)) << k;

    proc.takeAudible = true;
    proc.voicingsReady = true;
    set ("iron", 0.0f);
    tick();
    // The tick may have chalked a new remark, which would be painted over the display.
    editor->chalkboard.note.reset();
    image = render();
    // Iron at 0 turns the fourth chip off, while the audible take with its voicings ready turns on
    // the first and third.
    const bool litPlaying[] = { true, true, true, false, true };
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE (pixelIs (image, (int) chipX (k) + 4, 218, litPlaying[k] ? hv::lcdInk : hv::lcd)) << k;

    set ("finish", 0.0f);
    set ("mic", 0.0f);
    tick();
    image = render();
    EXPECT_TRUE (pixelIs (image, (int) chipX (1) + 4, 218, hv::lcd)) << "mic off";
    EXPECT_TRUE (pixelIs (image, (int) chipX (2) + 4, 218, hv::lcd)) << "finish at 0";
}

TEST_F (EditorTest, CapturingShowsRedColumnsAndStatus)
{
    settle();
    proc.status = HalvaneProcessor::capturing;
    // At 48 kHz this is 65 s and a little more; the odd 100 samples must not show in the time.
    proc.capturedSamples = 48000 * 65 + 100;
    juce::AudioBuffer<float> loud (2, proc.displayDecimation * 30);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (loud.getWritePointer (ch), 0.5f, loud.getNumSamples());
    proc.feedDisplay (loud);
    tick();
    editor->chalkboard.note.reset();

    EXPECT_EQ (editor->statusText, "CAPTURING  01:05  /  03:00");
    EXPECT_EQ (editor->captureKey.getButtonText(), "stop");

    const auto image = render();
    // The red grows stronger from left to right: alpha 0.55 at column 0 and about 0.995 here at
    // the last column.
    EXPECT_TRUE (pixelIs (image, columnX (83), dotRow, over (hv::lcd, hv::tally.withAlpha (0.55f + 0.45f * 83.0f / 84.0f))));
    // dotAbove (7) is the eighth dot, at y 104; samples of 0.5 are enough to light it.
    EXPECT_TRUE (pixelIs (image, columnX (83), dotAbove (7), over (hv::lcd, hv::tally.withAlpha (0.55f + 0.45f * 83.0f / 84.0f))))
        << "full scale reaches the top dot";
    EXPECT_TRUE (anyPixel (image, statusRow, reddish)) << "status text in tally red";
}

TEST_F (EditorTest, RestoringShowsProgressCells)
{
    settle();
    proc.status = HalvaneProcessor::restoring;
    tick();
    // Set after the tick, so that no tick can move it before the picture is taken.
    editor->progress = 0.5f;
    const auto image = render();

    EXPECT_EQ (editor->statusText, "POLISHING THE SILVERWARE");
    // Cells are 3.5 × 7 px, 5 px apart from x 232.75, y 186; those below the progress are lit.
    for (int k = 0; k < 24; ++k)
    {
        // Cell k covers x 232.75 + 5k to 236.25 + 5k, so the pixel at 234 + 5k lies wholly inside
        // it.
        const auto p = image.getPixelAt (234 + 5 * k, 189);
        // Half of 24 cells: 0 to 11 are lit and 12 to 23 are not.
        EXPECT_EQ (bluish (p), k < 12) << k << " " << p.toDisplayString (false);
        // Cells beyond the progress are still drawn, in a colour that stands off the background.
        EXPECT_FALSE (pixelIs (image, 234 + 5 * k, 189, hv::lcd, 4)) << k;
        // 3.5 px wide from a quarter pixel in: the pixels either side are only partly covered.
        EXPECT_LT (image.getPixelAt (236 + 5 * k, 189).getBrightness(), 0.6f * p.getBrightness()) << "edge of cell " << k;
        // The last cell has no neighbour on its right to compare with.
        if (k < 23)
        {
            // The next cell begins at 237.75 + 5k, so it covers a quarter of the first pixel and
            // the whole of the second.
            EXPECT_LT (image.getPixelAt (237 + 5 * k, 189).getBrightness(),
                       0.6f * image.getPixelAt (238 + 5 * k, 189).getBrightness())
                << "edge of cell " << k + 1;
        }
        EXPECT_TRUE (pixelIs (image, 234 + 5 * k, 185, hv::lcd, 4)) << "above cell " << k;
    }
    EXPECT_FALSE (anyPixel (image, statusRow, reddish));
}

TEST_F (EditorTest, ReadyTakeShowsOutlineAndPlayhead)
{
    settle();
    const auto* take = publish (48000);
    proc.voicingsReady = true;
    proc.takeAudible = true;
    // The position counts from the take's own start, so 24000 of 48000 samples gives a playhead of
    // 0.5.
    proc.playheadPosition = take->start + 24000; // halfway
    tick (100);
    editor->chalkboard.note.reset();
    ASSERT_FLOAT_EQ (editor->playhead, 0.5f);
    ASSERT_TRUE (editor->overviewValid);

    const auto image = render();
    // 0.5 of 84 columns is 42, and that column already counts as played; 43 is the first one
    // waiting.
    for (int i : { 0, 10, 42 })
    {
        // The alpha rises with the column, from 0.65 at the left edge to 0.825 at column 42.
        const auto played = over (hv::lcd, hv::lit.withAlpha (0.65f + 0.35f * (float) i / 84.0f));
        EXPECT_TRUE (pixelIs (image, columnX (i), dotRow, played)) << i;
        EXPECT_TRUE (pixelIs (image, columnX (i), dotAbove (7), played)) << i;
    }
    for (int i : { 43, 60, 83 })
    {
        // Waiting columns share one alpha, 89 of 255 or about 0.35, wherever they stand.
        const auto waiting = over (hv::lcd, hv::lcdInk.withAlpha ((juce::uint8) 89));
        EXPECT_TRUE (pixelIs (image, columnX (i), dotRow, waiting)) << i;
        EXPECT_TRUE (pixelIs (image, columnX (i), dotAbove (7), waiting)) << i;
    }

    // Without audible playback there is no playhead: the whole take at alpha 153.
    proc.takeAudible = false;
    tick();
    editor->chalkboard.note.reset();
    const auto still = render();
    // -1 stands for no playhead; 0 would mean the start of the take.
    EXPECT_EQ (editor->playhead, -1.0f);
    for (int i : { 0, 42, 83 })
        EXPECT_TRUE (pixelIs (still, columnX (i), dotRow, over (hv::lcd, hv::lcdInk.withAlpha ((juce::uint8) 153))));
}

TEST_F (EditorTest, FailureIsWrittenInRed)
{
    settle();
    // The editor shows this text in capitals behind its own opening words.
    proc.lastError = "model missing";
    proc.status = HalvaneProcessor::failed;
    tick();
    editor->chalkboard.note.reset();
    EXPECT_EQ (editor->statusText, "NO LUCK: MODEL MISSING");
    EXPECT_TRUE (anyPixel (render(), statusRow, reddish));
}

TEST_F (EditorTest, HoveringFileVeilsTheDisplay)
{
    settle();
    publish (48000);
    proc.takeAudible = true;
    proc.voicingsReady = true;
    tick (100);
    editor->chalkboard.note.reset();
    // Taken before the drag, as the picture the veil is later blended over.
    const auto before = render();

    // The extension is matched without regard to case.
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ "/tmp/memo.M4A" }));
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/notes.txt", "/tmp/picture.png" }));
    editor->fileDragEnter ({ "/tmp/memo.m4a" }, 100, 100);
    // The veil fades in over many ticks, and the checks below need it almost complete.
    tick (80);
    editor->chalkboard.note.reset();
    editor->phase = 0.0f; // the outline then sits 3 px inside the display
    const auto veiled = render();
    ASSERT_GT (editor->dropFade, 0.999f);

    // The outline is 2 px wide, at x 28 and 29; by x 32 the plain display shows again.
    EXPECT_TRUE (pixelIs (veiled, 28, 150, hv::lit));
    EXPECT_TRUE (pixelIs (veiled, 29, 150, hv::lit));
    EXPECT_TRUE (pixelIs (veiled, 32, 150, hv::lcd));
    for (int i : { 10, 60 })
    {
        const auto under = before.getPixelAt (columnX (i), dotRow);
        // At full fade the veil hides 82 % of the picture, so a dot keeps 18 % of its contrast.
        // Blending twice rounds twice, hence the tolerance of 3.
        EXPECT_TRUE (pixelIs (veiled, columnX (i), dotRow, over (under, hv::lcd.withAlpha (0.82f * editor->dropFade)), 3)) << i;
    }

    editor->fileDragExit ({ "/tmp/memo.m4a" });
    tick (30);
    ASSERT_LT (editor->dropFade, 0.01f);
    // Puts the outline back where x 28 was lit before, so a prompt still being drawn would be
    // caught there.
    editor->phase = 0.0f;
    EXPECT_TRUE (pixelIs (render(), 28, 150, hv::lcd)) << "a faded prompt is not drawn at all";
}

TEST_F (EditorTest, ArmedCaptureKeyLampPulses)
{
    // The lamp's centre: the key at (142, 480), its lamp at (fw - 16, 10), 7 px across.
    const int lampX = 142 + 106 - 16 + 3, lampY = 480 + 10 + 3;
    settle();
    EXPECT_TRUE (pixelIs (render(), lampX, lampY, hv::hair)) << "idle: unlit";

    set ("capture", 1.0f);
    float brightest = 0.0f;
    juce::Image atBrightest;
    // The pulse's phase is not known in advance, so the loop keeps the picture from the brightest
    // tick.
    for (int i = 0; i < 40; ++i)
    {
        tick();
        if (editor->captureKey.light > brightest)
        {
            brightest = editor->captureKey.light;
            atBrightest = render();
        }
    }
    EXPECT_EQ (editor->statusText, "ARMED. PRESS PLAY IN YOUR DAW");
    // Makes sure the pulse was really seen; a lamp that stayed dark would otherwise pass the
    // colour check below.
    ASSERT_GT (brightest, 0.8f);
    EXPECT_TRUE (pixelIs (atBrightest, lampX, lampY, hv::hair.interpolatedWith (hv::accent, brightest)));
    EXPECT_TRUE (pixelIs (atBrightest, 142 + 50, 480 + 30, hv::key)) << "the key's face";
}

TEST (Dial, PointerAndValueArcFollowShown)
{
    // 176 px: body radius 84 about (88, 88), track radius 67.2, cap radius 47.04.
    Dial dial;
    // paint() takes its measures from the component's size, and the sample points below hold for
    // 176 px.
    dial.setSize (176, 176);
    auto draw = [&] (float shown)
    {
        dial.shown = shown;
        juce::Image image (juce::Image::ARGB, 176, 176, true);
        juce::Graphics g (image);
        dial.paint (g);
        return image;
    };

    const auto atStart = draw (0.0f);
    // The two pointer samples mirror each other about the centre, some 30 px out and so on the
    // cap. The pointer sweeps 270 degrees between them.
    EXPECT_TRUE (pixelIs (atStart, 66, 109, hv::key)) << "pointer at 7:30";
    EXPECT_FALSE (pixelIs (atStart, 109, 109, hv::key, 30)) << "no pointer at 4:30";
    // y 21 lies about 67 px above the centre, on the track.
    EXPECT_TRUE (pixelIs (atStart, 88, 21, hv::hair)) << "track, no value arc, at 12 o'clock";
    EXPECT_TRUE (pixelIs (atStart, 88, 9, hv::key.interpolatedWith (hv::dim, 0.7f), 8)) << "major tick at 12 o'clock";
    // 0.90 of the body radius is 75.6 px, which ends the ticks near y 12.4.
    EXPECT_TRUE (pixelIs (atStart, 88, 14, hv::key)) << "ticks stop at 0.90 r";
    EXPECT_TRUE (pixelIs (atStart, 88, 140, hv::key)) << "body below the cap";

    const auto atEnd = draw (1.0f);
    EXPECT_TRUE (pixelIs (atEnd, 109, 109, hv::key)) << "pointer at 4:30";
    EXPECT_FALSE (pixelIs (atEnd, 66, 109, hv::key, 30));
    EXPECT_TRUE (pixelIs (atEnd, 88, 21, hv::accent)) << "value arc over the whole track";
    // The left and right ends of the track show that the arc runs along its whole length and not
    // just past the top.
    EXPECT_TRUE (pixelIs (atEnd, 20, 88, hv::accent));
    EXPECT_TRUE (pixelIs (atEnd, 155, 88, hv::accent));
}

TEST (KeyButton, PressedFaceSinksAndLitLampGlows)
{
    KeyButton button ("capture", "2");
    button.setSize (108, 70);
    auto draw = [&] (bool down)
    {
        // A fresh transparent image for each state, so that alpha tells where the button painted.
        juce::Image image (juce::Image::ARGB, 108, 70, true);
        juce::Graphics g (image);
        button.paintButton (g, false, down);
        return image;
    };

    button.light = 1.0f;
    const auto up = draw (false);
    const auto down = draw (true);
    EXPECT_GT (up.getPixelAt (54, 1).getAlpha(), 200) << "face from y 1";
    // The face sinks by 2 px, which leaves the top rows empty.
    EXPECT_EQ (down.getPixelAt (54, 1).getAlpha(), 0) << "pressed: face from y 3, base from y 4";
    EXPECT_TRUE (pixelIs (up, 54, 67, hv::edge)) << "base shows 3 px below the face";
    EXPECT_FALSE (pixelIs (down, 54, 67, hv::edge)) << "pressed: the face covers it";
    EXPECT_TRUE (pixelIs (down, 54, 68, hv::edge)) << "the base stays where it is";
    EXPECT_EQ (down.getPixelAt (54, 69).getAlpha(), 0);
    // The face is 106 px wide, so the lamp spans x 90 to 97 and y 10 to 17, with its centre at
    // (93, 13).
    EXPECT_TRUE (pixelIs (up, 93, 13, hv::accent)) << "lit lamp";
    EXPECT_TRUE (pixelIs (down, 93, 15, hv::accent)) << "the lamp moves with the face";
    // x 98 is just outside the lamp, where its glow lies over the plain face.
    EXPECT_TRUE (pixelIs (up, 98, 13, over (hv::key, hv::accent.withAlpha ((juce::uint8) 46)))) << "halo at alpha 46";

    button.light = 0.0f;
    EXPECT_TRUE (pixelIs (draw (false), 93, 13, hv::hair)) << "unlit lamp";
}
