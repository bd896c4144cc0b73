#include "ProcessorFixture.h"

namespace
{
class CaptureLength : public ProcessorTest, public ::testing::WithParamInterface<std::pair<int, int>>
{
};
} // namespace

// A capture of half a second or less is discarded; one sample more goes to the worker.
// The block in which the host stops is still recorded, then the capture ends.
TEST_P (CaptureLength, HalfSecondRule)
{
    const auto [samples, expected] = GetParam();
    prepare (48000.0, 24001);
    useHostTimeline();
    set ("capture", 1.0f);

    buffer.setSize (2, samples - 1000, false, false, true);
    runBlock (0.5f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing);

    head.playing = false;
    buffer.setSize (2, 1000, false, false, true);
    runBlock();
    EXPECT_EQ (proc.capturedSamples.load(), samples);
    EXPECT_EQ (proc.status.load(), expected);
    EXPECT_TRUE (proc.captureSpent.load());
}

INSTANTIATE_TEST_SUITE_P (At48k, CaptureLength,
                          ::testing::Values (std::make_pair (24000, (int) HalvaneProcessor::idle),
                                             std::make_pair (24001, (int) HalvaneProcessor::restoring)));

TEST_F (ProcessorTest, CaptureRecordsTheChannelAverageFromTheHostPosition)
{
    prepare();
    useHostTimeline();
    head.position = 96000;
    set ("capture", 1.0f);

    runBlock (0.5f, 0.1f);
    runBlock (1.0f, -1.0f); // opposite polarity: silence
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing);
    EXPECT_EQ (proc.captureStart, 96000);
    EXPECT_EQ (proc.capturedSamples.load(), 1024);
    EXPECT_FLOAT_EQ (proc.captureBuffer[0], 0.3f);
    EXPECT_FLOAT_EQ (proc.captureBuffer[511], 0.3f);
    EXPECT_EQ (proc.captureBuffer[512], 0.0f);
    EXPECT_EQ (proc.captureBuffer[1023], 0.0f);
}

TEST_F (ProcessorTest, StoppedCaptureDoesNotResumeUntilCaptureIsSwitchedOffAndOn)
{
    prepare();
    useHostTimeline();
    set ("capture", 1.0f);
    for (int b = 0; b < 60; ++b)
        runBlock (0.2f);

    head.playing = false;
    runBlock();
    ASSERT_EQ (proc.status.load(), HalvaneProcessor::restoring);

    // The worker would own the buffer now; pretend it finished with nothing to show.
    proc.status = HalvaneProcessor::idle;
    head.playing = true;
    runBlock (0.2f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::idle) << "a spent arming must not start again";

    set ("capture", 0.0f);
    runBlock();
    EXPECT_FALSE (proc.captureSpent.load());
    set ("capture", 1.0f);
    runBlock (0.2f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing);
    EXPECT_EQ (proc.capturedSamples.load(), 512);
}

TEST_F (ProcessorTest, CaptureWaitsWhileRestoringAndForThePlayingHost)
{
    prepare();
    useHostTimeline();
    proc.status = HalvaneProcessor::restoring;
    set ("capture", 1.0f);
    runBlock (0.2f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::restoring);

    proc.status = HalvaneProcessor::ready;
    head.playing = false;
    runBlock (0.2f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::ready);

    head.playing = true;
    runBlock (0.2f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing);
}

TEST_F (ProcessorTest, AFullBufferEndsTheCaptureWithTheBlockThatFilledIt)
{
    prepare (48000.0, 512);
    useHostTimeline();
    proc.captureBuffer.assign (30000, 0.0f); // shorter than a real 180 s buffer, same rule
    set ("capture", 1.0f);

    int blocks = 0;
    while (proc.status.load() != HalvaneProcessor::restoring && blocks < 100)
    {
        runBlock (0.1f);
        ++blocks;
    }

    EXPECT_EQ (blocks, 59); // 58 full blocks, then 304 samples into the last
    EXPECT_EQ (proc.capturedSamples.load(), 30000);
    EXPECT_TRUE (proc.captureSpent.load());
}

TEST_F (ProcessorTest, WithoutTimelineTheFreeClockCapturesAsIfPlaying)
{
    prepare();
    set ("capture", 1.0f);
    settle (0.0f, 3);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing);
    EXPECT_EQ (proc.captureStart, 0);
    EXPECT_EQ (proc.playheadPosition.load(), 1024);

    set ("capture", 0.0f);
    runBlock();
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::idle); // 1536 samples: too short
}

TEST_F (ProcessorTest, WithoutPrepareArmingHasNoEffect)
{
    buffer.setSize (2, 256);
    set ("capture", 1.0f);
    proc.processBlock (buffer, midi);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::idle);
}

TEST_F (ProcessorTest, TimerReleasesTheCaptureKeyAfterACapture)
{
    prepare();
    set ("capture", 1.0f);
    runBlock();
    proc.captureSpent = true;

    // Three timer periods of the message loop (each test runs in a process of its own).
    auto* mm = juce::MessageManager::getInstance();
    juce::Timer::callAfterDelay (300, [mm] { mm->stopDispatchLoop(); });
    mm->runDispatchLoop();
    EXPECT_LT (*proc.parameters.getRawParameterValue ("capture"), 0.5f);
}

// A host loop or a jump of the timeline: what follows belongs elsewhere, so the capture ends
// with what it has, as if the host had stopped.
TEST_F (ProcessorTest, ATimelineJumpEndsTheCapture)
{
    for (juce::int64 jumpBy : { -60 * 512, -1, 1, 48000 })
    {
        SCOPED_TRACE (jumpBy);
        HalvaneProcessor p;
        p.cancelRequested = true;
        p.prepareToPlay (48000.0, 512);
        FakePlayHead timeline;
        p.setPlayHead (&timeline);
        p.parameters.getParameter ("capture")->setValueNotifyingHost (1.0f);
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        for (int b = 0; b < 60; ++b, timeline.position += 512)
            p.processBlock (block, midi);
        ASSERT_EQ (p.status.load(), HalvaneProcessor::capturing);

        timeline.position += jumpBy;
        p.processBlock (block, midi);
        EXPECT_EQ (p.status.load(), HalvaneProcessor::restoring);
        EXPECT_EQ (p.capturedSamples.load(), 60 * 512) << "nothing from after the jump";
        EXPECT_EQ (p.captureStart, 0);
        EXPECT_TRUE (p.captureSpent.load());
    }
}

// The stand-alone app with its device stopped sends no blocks: the user switches capture off
// and on again after a capture, and the timer must not take the new arming away.
TEST_F (ProcessorTest, TheTimerReleasesOnlyTheSpentArming)
{
    prepare();
    useHostTimeline();
    set ("capture", 1.0f);
    for (int b = 0; b < 60; ++b)
        runBlock (0.2f);
    head.playing = false;
    runBlock();
    ASSERT_EQ (proc.status.load(), HalvaneProcessor::restoring);
    ASSERT_TRUE (proc.captureSpent.load());
    proc.status = HalvaneProcessor::idle; // as if the worker were done

    set ("capture", 0.0f); // no block in between
    set ("capture", 1.0f);
    auto* mm = juce::MessageManager::getInstance();
    juce::Timer::callAfterDelay (300, [mm] { mm->stopDispatchLoop(); });
    mm->runDispatchLoop();
    EXPECT_GT (*proc.parameters.getRawParameterValue ("capture"), 0.5f) << "the new arming stays";

    head.playing = true;
    runBlock (0.2f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing) << "and captures";
}

// A tap of the capture key too short to restore, or a restore that failed, leaves the take
// that was playing to play on.
TEST_F (ProcessorTest, AShortTapOrAFailedRestoreKeepsTheTakePlaying)
{
    for (bool failedRestore : { false, true })
    {
        SCOPED_TRACE (failedRestore ? "failed restore" : "short tap");
        HalvaneProcessor p;
        p.cancelRequested = true;
        p.prepareToPlay (48000.0, 512);
        FakePlayHead timeline;
        p.setPlayHead (&timeline);
        p.parameters.getParameter ("restored")->setValueNotifyingHost (1.0f);
        auto take = std::make_unique<HalvaneProcessor::Take>();
        take->restored.assign (480000, 0.25f);
        p.publishTake (std::move (take));

        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        if (failedRestore)
        {
            p.lastError = "restorer model not found";
            p.status = HalvaneProcessor::failed;
        }
        else
        {
            auto* capture = p.parameters.getParameter ("capture");
            capture->setValueNotifyingHost (1.0f);
            p.processBlock (block, midi);
            ASSERT_EQ (p.status.load(), HalvaneProcessor::capturing);
            capture->setValueNotifyingHost (0.0f);
            timeline.position += 512;
            p.processBlock (block, midi);
        }

        timeline.position = 48000;
        block.clear();
        p.processBlock (block, midi);
        EXPECT_TRUE (p.takeAudible.load());
        EXPECT_NE (p.status.load(), HalvaneProcessor::idle);
    }
}
