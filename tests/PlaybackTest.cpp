#include "ProcessorFixture.h"

namespace
{
float sampleAt (const juce::AudioBuffer<float>& b, int ch, int i) { return b.getSample (ch, i); }
} // namespace

TEST_F (ProcessorTest, TakePlaysInStepWithTheHostTimeline)
{
    prepare();
    useHostTimeline();
    neutralChain();
    set ("finish", 0.0f);
    settle (0.05f);
    publishConstantTake (96000, 48000);

    head.position = 0;
    runBlock (0.05f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 0), 0.05f) << "live input before the take's start";
    EXPECT_FALSE (proc.takeAudible.load());

    head.position = 96000 - 100; // a block straddling the take's start
    runBlock (0.05f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 99), 0.05f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 100), 0.1f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 1, 100), 0.1f);
    EXPECT_TRUE (proc.takeAudible.load());

    head.position = 96000 + 48000 - 12; // a block straddling the take's end
    runBlock (0.05f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 11), 0.1f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 12), 0.05f);
    EXPECT_TRUE (proc.takeAudible.load());

    head.position = 200000;
    runBlock (0.05f);
    EXPECT_FALSE (proc.takeAudible.load());

    head.position = 100000; // seeking back into the take
    runBlock (0.05f);
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 0), 0.1f);
}

TEST_F (ProcessorTest, WithoutTimelineTheTakeLoopsOnTheFreeClock)
{
    prepare (48000.0, 512);
    neutralChain();
    set ("finish", 0.0f);
    settle (0.0f);

    auto take = std::make_unique<HalvaneProcessor::Take>();
    for (int i = 0; i < 1000; ++i)
        take->restored.push_back ((float) i / 1000.0f);
    take->voiced = take->finished = take->voicedFinished = take->restored;
    proc.publishTake (std::move (take));

    const auto clock = proc.freeClock;
    runBlock (0.9f);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (sampleAt (buffer, 0, i), (float) ((clock + i) % 1000) / 1000.0f) << i;
    EXPECT_TRUE (proc.takeAudible.load());
}

TEST_F (ProcessorTest, RenditionChoiceFollowsMicAndFinish)
{
    prepare();
    useHostTimeline();
    set ("iron", 0.0f);
    set ("out", 0.0f);
    publishConstantTake (0, 10 * 48000);

    const struct
    {
        float mic, finish, expected;
    } cases[] = { { 0, 0, 0.1f }, { 0, 1, 0.3f }, { 0, 0.5f, 0.2f }, { 1, 0, 0.2f }, { 1, 1, 0.4f }, { 1, 0.5f, 0.3f } };

    for (const auto& c : cases)
    {
        set ("mic", c.mic);
        set ("finish", c.finish);
        settle (0.0f, 10); // finish ramps over 30 ms, the convolution's bypass crossfades
        EXPECT_NEAR (sampleAt (buffer, 0, 511), c.expected, 1e-6) << "mic " << c.mic << " finish " << c.finish;
    }
}

TEST_F (ProcessorTest, FinishMovesOverThirtyMilliseconds)
{
    prepare (48000.0, 2880);
    useHostTimeline();
    neutralChain();
    set ("finish", 0.0f);
    publishConstantTake (0, 10 * 48000);
    settle();

    set ("finish", 1.0f);
    buffer.setSize (2, 480);
    runBlock(); // 10 ms: a third of the way
    EXPECT_NEAR (sampleAt (buffer, 0, 479), 0.1f + 0.2f / 3.0f, 1e-3);
    buffer.setSize (2, 960);
    runBlock();
    EXPECT_NEAR (sampleAt (buffer, 0, 959), 0.3f, 1e-6);
}

TEST_F (ProcessorTest, RebuildingTakePlaysRestoredThroughTheLiveVoicing)
{
    prepare();
    useHostTimeline();
    set ("iron", 0.0f);
    set ("mic", 1.0f);
    publishConstantTake (0, 10 * 48000, false);
    settle (0.0f, 20);

    // The live HV-87 convolution colours the constant: its DC gain is the tap sum, 1.1316.
    EXPECT_NEAR (sampleAt (buffer, 0, 511), 0.1f * 1.1316f, 2e-3);
    EXPECT_TRUE (proc.takeAudible.load());

    set ("mic", 0.0f);
    settle (0.0f, 20);
    EXPECT_NEAR (sampleAt (buffer, 0, 511), 0.1f, 1e-6);
}

TEST_F (ProcessorTest, NoTakeIsPlayedUnlessEverythingAgrees)
{
    const struct
    {
        const char* what;
        bool hostPlaying;
        float restoredParam;
        double takeRate;
        int statusAfterPublish;
    } cases[] = {
        { "host stopped", false, 1, 48000.0, HalvaneProcessor::ready },
        { "restored off", true, 0, 48000.0, HalvaneProcessor::ready },
        { "rate off by 1 Hz", true, 1, 48001.0, HalvaneProcessor::ready },
        { "rate off by 0.5 Hz plays", true, 1, 48000.5, HalvaneProcessor::ready },
        { "status failed still plays the take it had", true, 1, 48000.0, HalvaneProcessor::failed },
        { "status idle", true, 1, 48000.0, HalvaneProcessor::idle },
    };

    for (const auto& c : cases)
    {
        HalvaneProcessor p;
        FakePlayHead h;
        h.playing = c.hostPlaying;
        p.setPlayHead (&h);
        p.prepareToPlay (48000.0, 256);
        for (const char* id : { "mic", "iron" })
            p.parameters.getParameter (id)->setValueNotifyingHost (0.0f);
        p.parameters.getParameter ("restored")->setValueNotifyingHost (c.restoredParam);

        auto take = std::make_unique<HalvaneProcessor::Take>();
        take->restored.assign (48000, 0.7f);
        take->rate = c.takeRate;
        p.publishTake (std::move (take));
        p.status = c.statusAfterPublish;

        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        bool heard = false;
        for (int i = 0; i < 10; ++i)
        {
            b.clear();
            p.processBlock (b, m);
            heard = heard || p.takeAudible.load();
        }
        EXPECT_EQ (heard, std::string (c.what).find ("plays") != std::string::npos) << c.what;
    }
}

TEST_F (ProcessorTest, ANewCaptureSilencesTheReadyTakeAtOnce)
{
    prepare();
    useHostTimeline();
    neutralChain();
    auto* take = publishConstantTake (0, 10 * 48000);
    settle();
    ASSERT_TRUE (proc.takeAudible.load());

    set ("capture", 1.0f);
    runBlock (0.05f);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::capturing);
    EXPECT_FALSE (proc.takeAudible.load());
    EXPECT_FLOAT_EQ (sampleAt (buffer, 0, 100), 0.05f);
    EXPECT_EQ (proc.currentTake.load(), take);
}
