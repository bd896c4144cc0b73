/*
 * Checks what the editor makes of the processor's state on a tick: status line, level, chalkboard
 * remarks, take outline, playhead and key lamps. The tests write the processor's fields directly
 * or publish a take, call tick, then read the editor's members; nothing is expected of the editor
 * until a tick has followed the change. Parameters, counters and takes carry over from one step of
 * a test to the next, so the order of steps matters. Captions and level texts come from free
 * functions and are checked without a tick.
 */
#include "EditorFixture.h"
#include "editor/Readouts.h"

TEST_F (EditorTest, StatusLinePerState)
{
    struct Case
    {
        int status;
        std::function<void()> setUp;
        float phase; // the phase before the tick, which picks the alternating lines
        juce::String expected;
    };
    // The cases share one processor, so their order matters. Capture stays on from the armed case
    // into the captureSpent one, which must read as unarmed again, and the 75 s take is still
    // there for the LIVE case. Times drop the fraction: 47999 samples read 00:00, and 44100 * 75 +
    // 10 samples at 44.1 kHz read 01:15.
    const Case cases[] = {
        { HalvaneProcessor::idle, [] {}, 0.0f, "PRESS CAPTURE, THEN PLAY THE TRACK" },
        { HalvaneProcessor::idle, [] {}, 16.0f, "OR DROP A VOICE MEMO ON ME" },
        { HalvaneProcessor::idle, [this] { set ("capture", 1.0f); }, 0.0f, "ARMED. PRESS PLAY IN YOUR DAW" },
        { HalvaneProcessor::idle, [this] { proc.captureSpent = true; }, 0.0f, "PRESS CAPTURE, THEN PLAY THE TRACK" },
        { 7, [this] { set ("capture", 0.0f); }, 0.0f, "OR DROP A VOICE MEMO ON ME" },
        { HalvaneProcessor::capturing, [this] { proc.capturedSamples = 47999; }, 0.0f, "CAPTURING  00:00  /  03:00" },
        { HalvaneProcessor::capturing, [this] { proc.capturedSamples = 48000 * 179; }, 0.0f, "CAPTURING  02:59  /  03:00" },
        { HalvaneProcessor::restoring, [] {}, 0.0f, "POLISHING THE SILVERWARE" },
        { HalvaneProcessor::ready, [] {}, 0.0f, "FRESH OUT THE BOOTH  /  TAKE 00:00" },
        { HalvaneProcessor::ready, [this] { publish (44100 * 75 + 10, true, {}, 44100.0); }, 0.0f,
          "FRESH OUT THE BOOTH  /  TAKE 01:15" },
        { HalvaneProcessor::ready, [this] { proc.takeAudible = true; }, 0.0f, "FRESH OUT THE BOOTH  /  TAKE 01:15  /  LIVE" },
        { HalvaneProcessor::ready, [] {}, 16.0f, "DRAG THE DISPLAY ONTO A TRACK TO KEEP IT" },
        { HalvaneProcessor::failed, [this] { proc.lastError = "can't read memo.m4a"; }, 0.0f, "NO LUCK: CAN'T READ MEMO.M4A" },
        { HalvaneProcessor::failed, [this] { proc.lastError = {}; }, 0.0f, "NO LUCK: " },
    };

    // lineIndex advances on every change of status, so each case starts from a fresh editor.
    for (const auto& c : cases)
    {
        editor = std::make_unique<HalvaneEditor> (proc);
        // With the timer stopped, the editor moves on only through the tick below, so the phase
        // set here is the one it sees.
        editor->stopTimer();
        c.setUp();
        // Written after setUp, so the case's own status has the last word.
        proc.status = c.status;
        editor->phase = c.phase;
        tick();
        EXPECT_EQ (editor->statusText, c.expected) << c.status << " " << c.expected;
        // A fresh editor already counts as idle, so status 0 is no change; any other status is one
        // change, made within this single tick.
        EXPECT_EQ (editor->lineIndex, c.status == 0 ? 0 : 1);
    }
}

TEST_F (EditorTest, LinesAdvanceWithEachChangeOfStatus)
{
    tick();
    EXPECT_EQ (editor->statusText, "PRESS CAPTURE, THEN PLAY THE TRACK");
    // The index moves on at every change, the way back to idle included.
    const juce::String work[] = { "POLISHING THE SILVERWARE", "REBUILDING THE TAKE", "TEACHING A PHONE SOME MANNERS",
                                  "POLISHING THE SILVERWARE" };
    // The index is 1, 3, 5 and 7 on the four visits to restoring. Modulo 3 that is 1, 0, 2, 1,
    // which fits the first line coming back on the fourth visit.
    for (const auto& line : work)
    {
        proc.status = HalvaneProcessor::restoring;
        tick();
        EXPECT_EQ (editor->statusText, line);
        // Expected on every pass, so the flash has to start again with each new line.
        EXPECT_FLOAT_EQ (editor->statusFlash, 0.94f);
        tick (3);
        EXPECT_EQ (editor->statusText, line) << "steady while the status is";
        proc.status = HalvaneProcessor::idle;
        // The editor has to see idle for a tick; otherwise the next pass would go from restoring
        // to restoring, with no change to count.
        tick();
    }
}

TEST_F (EditorTest, LevelReadoutFallsToMinusInfinityOnThe123rdQuietTick)
{
    // The limit itself still prints as a number; anything below -89 dB prints as -inf.
    EXPECT_EQ (hv::levelReadout (-89.0f), "-89.0 dB");
    EXPECT_EQ (hv::levelReadout (-89.01f), "-inf dB");
    EXPECT_EQ (hv::levelReadout (-3.04f), "-3.0 dB");
    EXPECT_EQ (hv::levelReadout (0.0f), "0.0 dB");
    EXPECT_EQ (hv::levelReadout (-90.0f), "-inf dB") << "silence";

    // One display step's worth of samples with a single 1.0 among zeros. The level must come out
    // as 1, so the feed has to keep the peak and not an average.
    juce::AudioBuffer<float> peak (1, proc.displayDecimation);
    peak.clear();
    peak.setSample (0, 10, 1.0f);
    proc.feedDisplay (peak);
    tick();
    ASSERT_FLOAT_EQ (editor->level, 1.0f);
    EXPECT_FLOAT_EQ (editor->levelDb, 0.0f);

    // From 0 dB, 122 quiet ticks must not pass -89 dB and one more must. For a steady fall that
    // means a step above 89 / 123 = 0.7236 dB and at most 89 / 122 = 0.7295 dB per tick, so a
    // small change to the decay breaks this test.
    tick (122);
    EXPECT_GE (editor->levelDb, -89.0f);
    EXPECT_NE (hv::levelReadout (editor->levelDb), "-inf dB");
    tick();
    EXPECT_LT (editor->levelDb, -89.0f);
    EXPECT_EQ (hv::levelReadout (editor->levelDb), "-inf dB");
}

TEST_F (EditorTest, CaptionsRoundHalfToEven)
{
    // Ties in both directions pin the rule: 12.5 goes down to 12 and 13.5 up to 14, where rounding
    // halves up would give 13 and 14. The microphone distances below do the same with 14.5 and
    // 15.5.
    EXPECT_EQ (hv::percentCaption ("FINISH", 0.125), "FINISH  12");
    EXPECT_EQ (hv::percentCaption ("FINISH", 0.5), "FINISH  50");
    EXPECT_EQ (hv::percentCaption ("IRON", 0.135), "IRON  14");
    EXPECT_EQ (hv::decibelCaption ("OUT", -6.0), "OUT  -6.0 dB");
    EXPECT_EQ (hv::micLabel (true, 14.5f), "HV-87  14CM");
    EXPECT_EQ (hv::micLabel (true, 15.5f), "HV-87  16CM");
    EXPECT_EQ (hv::micLabel (false, 15.0f), "BYPASS");
}

TEST_F (EditorTest, RemarksFollowTheStatusTransitions)
{
    tick (80); // the intro; the process's first editor greets once
    tick();
    // Clears whatever the intro wrote, so the counts below start from zero.
    editor->chalkboard.note.reset();
    editor->chalkboard.written = 0;

    // A finished restore that was not watched starting (0 → 3) says nothing.
    publish (4800);
    tick();
    EXPECT_FALSE (editor->chalkboard.note.has_value());
    EXPECT_EQ (editor->chalkboard.written, 0);

    // Failure always speaks, in red, without an arrow.
    proc.lastError = "boom";
    proc.status = HalvaneProcessor::failed;
    tick();
    ASSERT_TRUE (editor->chalkboard.note.has_value());
    EXPECT_EQ (editor->chalkboard.note->text, "well.\nthat's punk.");
    EXPECT_FALSE (editor->chalkboard.note->arrow);

    // Too hot while capturing: once per capture.
    editor->chalkboard.note.reset();
    proc.status = HalvaneProcessor::capturing;
    juce::AudioBuffer<float> hot (1, proc.displayDecimation);
    juce::FloatVectorOperations::fill (hot.getWritePointer (0), 0.99f, hot.getNumSamples());
    proc.feedDisplay (hot);
    tick();
    ASSERT_TRUE (editor->chalkboard.note.has_value());
    EXPECT_EQ (editor->chalkboard.note->text, "easy,\ntiger");
    // The counter is the evidence from here on: a repeated warning would raise it, whatever
    // happens to the note itself.
    const int afterFirst = editor->chalkboard.written;
    editor->chalkboard.note.reset();
    for (int i = 0; i < 5; ++i)
    {
        proc.feedDisplay (hot);
        tick();
    }
    EXPECT_EQ (editor->chalkboard.written, afterFirst) << "not again in the same capture";

    proc.status = HalvaneProcessor::idle;
    // The editor must see the capture end, or the next capturing status would look like the same
    // capture and stay silent.
    tick();
    proc.status = HalvaneProcessor::capturing;
    proc.feedDisplay (hot);
    tick();
    EXPECT_EQ (editor->chalkboard.written, afterFirst + 1) << "a new capture may warn again";
}

TEST_F (EditorTest, TakeOutlineUsesTheFinishedRenditionAndItsPeaks)
{
    auto take = std::make_unique<HalvaneProcessor::Take>();
    // 8450 samples do not divide evenly into 84 columns, so column c starts at c * n / 84. Column
    // 42 starts at 42 * 8450 / 84 = 4225, and a fixed width of 100 would push the last sample past
    // column 83.
    const int n = 84 * 100 + 50;
    take->restored.assign ((size_t) n, 0.05f);
    take->voiced = take->finished = take->restored;
    // Silent while the other renditions sit at 0.05, so a zero in column 41 proves which rendition
    // is drawn. The negative sample in column 0 checks that magnitudes are used.
    take->voicedFinished.assign ((size_t) n, 0.0f);
    take->voicedFinished[0] = -0.3f;                     // column 0
    take->voicedFinished[(size_t) n - 1] = 0.9f;         // column 83
    take->voicedFinished[(size_t) (42 * n / 84)] = 0.6f; // first sample of column 42
    proc.publishTake (std::move (take));
    tick();

    ASSERT_TRUE (editor->overviewValid);
    EXPECT_FLOAT_EQ (editor->overview[0], 0.3f);
    EXPECT_FLOAT_EQ (editor->overview[41], 0.0f);
    EXPECT_FLOAT_EQ (editor->overview[42], 0.6f);
    EXPECT_FLOAT_EQ (editor->overview[83], 0.9f);
    EXPECT_FLOAT_EQ (editor->overviewPeak, 0.9f);

    // A placeholder take without renditions is outlined from restored.
    publish (840, false, {}, 48000.0, 0.25f);
    tick();
    EXPECT_FLOAT_EQ (editor->overview[41], 0.25f);
    EXPECT_FLOAT_EQ (editor->overviewPeak, 0.25f);
}

TEST_F (EditorTest, PlayheadWrapsAroundTheTake)
{
    auto take = std::make_unique<HalvaneProcessor::Take>();
    take->restored.assign (1000, 0.1f);
    take->start = 5000;
    proc.publishTake (std::move (take));
    proc.takeAudible = true;

    // The take covers 1000 samples from 5000 and repeats in both directions. Position 4900 is 100
    // before the start and must give 0.9; a plain % would leave -100 and a negative playhead.
    const std::pair<juce::int64, float> cases[] = {
        { 5000, 0.0f }, { 5250, 0.25f }, { 6000, 0.0f }, { 6100, 0.1f }, { 4900, 0.9f }
    };
    for (const auto& [position, expected] : cases)
    {
        proc.playheadPosition = position;
        tick();
        EXPECT_FLOAT_EQ (editor->playhead, expected) << position;
    }
    proc.takeAudible = false;
    tick();
    // -1 stands for no playhead, a value no position inside the take can give.
    EXPECT_EQ (editor->playhead, -1.0f);
}

TEST_F (EditorTest, KeyLampsFollowCaptureAndRestored)
{
    set ("capture", 1.0f);
    float highest = 0.0f, lowest = 1.0f;
    for (int i = 0; i < 60; ++i)
    {
        tick();
        // The first 21 ticks are left out so that the lamp's rise from dark does not count as the
        // low point of the pulse.
        if (i > 20)
        {
            highest = std::max (highest, editor->captureKey.light);
            lowest = std::min (lowest, editor->captureKey.light);
        }
    }
    EXPECT_GT (highest, 0.8f) << "armed: the lamp pulses";
    EXPECT_LT (lowest, 0.2f);
    EXPECT_NEAR (editor->restoredKey.light, 0.35f, 0.01f) << "on, but no take ready";

    proc.status = HalvaneProcessor::capturing;
    tick (40);
    EXPECT_GT (editor->captureKey.light, 0.99f);

    set ("restored", 0.0f);
    tick (40);
    EXPECT_LT (editor->restoredKey.light, 0.01f);
}
