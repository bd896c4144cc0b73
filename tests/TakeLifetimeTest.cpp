#include "ProcessorFixture.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace
{
/** Resident memory of this process in bytes. */
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    statm >> pages >> resident;
    return resident * 4096.0;
}

std::unique_ptr<HalvaneProcessor::Take> takeOf (size_t length, float value, bool withRenditions)
{
    auto take = std::make_unique<HalvaneProcessor::Take>();
    take->restored.assign (length, value);
    if (withRenditions)
        take->voiced = take->finished = take->voicedFinished = take->restored;
    return take;
}
} // namespace

// Every distance or mic change publishes a placeholder and a rebuilt take; a 3-minute take is
// then about 170 MB a move. Takes nobody can hear any more are freed.
TEST_F (ProcessorTest, FiftyRevoicingsOfAThreeMinuteTakeKeepMemoryBounded)
{
    prepare (48000.0, 512);
    useHostTimeline();
    const size_t threeMinutes = 180 * 48000;
    proc.publishTake (takeOf (threeMinutes, 0.1f, true));
    runBlock();
    const double before = residentBytes();

    for (int revoicing = 0; revoicing < 50; ++revoicing)
    {
        proc.publishTake (takeOf (threeMinutes, 0.1f, false)); // the placeholder
        runBlock();
        proc.releaseRetiredTakes();
        proc.publishTake (takeOf (threeMinutes, 0.2f, true)); // the rebuilt take
        runBlock();
        proc.releaseRetiredTakes();
    }

    EXPECT_LE (proc.takes.size(), 2u);
    const double grown = residentBytes() - before;
    std::printf ("[ memory   ] %.0f MB resident, %.0f MB more than before 50 re-voicings, %zu takes kept\n",
                 residentBytes() / 1.0e6, grown / 1.0e6, proc.takes.size());
    EXPECT_LT (grown, 400.0e6);
}

// The audio thread reads a take for a whole block without a lock: a take replaced while a block
// runs stays until that block has ended, and the takes the worker or a save hold stay too.
TEST_F (ProcessorTest, ATakeInUseIsNeverFreed)
{
    proc.publishTake (takeOf (100, 0.1f, true));
    const auto* first = proc.currentTake.load();

    proc.audioBlocks = 1; // a block is running and may have loaded the first take
    proc.publishTake (takeOf (100, 0.2f, true));
    const auto* second = proc.currentTake.load();
    proc.releaseRetiredTakes();
    ASSERT_EQ (proc.takes.size(), 2u) << "the block in flight may still read the first take";

    proc.audioBlocks = 3; // that block ended, the next one loaded the second take
    proc.releaseRetiredTakes();
    ASSERT_EQ (proc.takes.size(), 1u);
    EXPECT_EQ (proc.takes.front().get(), second);
    EXPECT_NE (first, second);

    proc.workerHolds = second; // the worker rebuilds from it
    proc.audioBlocks = 4;
    proc.publishTake (takeOf (100, 0.3f, false));
    proc.releaseRetiredTakes();
    EXPECT_EQ (proc.takes.size(), 2u);
    proc.workerHolds = nullptr;
    proc.saveHolds = second; // a save on another thread reads it
    proc.releaseRetiredTakes();
    EXPECT_EQ (proc.takes.size(), 2u);
    proc.saveHolds = nullptr;
    proc.releaseRetiredTakes();
    EXPECT_EQ (proc.takes.size(), 1u);
    EXPECT_EQ (proc.takes.front().get(), proc.currentTake.load());
}

// LV2 and VST3 hosts create and destroy the plug-in on their own thread while its message thread
// is JUCE's private one, where the parameter tree's timer and ours fire. A callback running there
// must never meet members being freed: destruction waits until the message thread is between
// callbacks, and holds it there until the last member is gone.
TEST (ProcessorLifetime, DestroyedOffTheMessageThreadItWaitsForTheCallbackInFlight)
{
    std::atomic<bool> callbackStarted { false }, callbackEnded { false }, destroyed { false };
    std::atomic<bool> endedBeforeDestroyed { false };

    std::thread host (
        [&]
        {
            auto proc = std::make_unique<HalvaneProcessor>();
            proc->cancelRequested = true;
            // Moves that the parameter tree's timer writes into its state on the message thread.
            for (auto* param : proc->getParameters())
                param->setValueNotifyingHost (0.7f);
            juce::MessageManager::callAsync (
                [&]
                {
                    callbackStarted = true;
                    juce::Thread::sleep (300);
                    callbackEnded = true;
                });
            while (! callbackStarted.load())
                juce::Thread::sleep (1);
            proc.reset();
            endedBeforeDestroyed = callbackEnded.load();
            destroyed = true;
            // Each test runs in a process of its own, so the loop may be ended for good.
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

    auto* mm = juce::MessageManager::getInstance();
    juce::Timer::callAfterDelay (5000, [mm] { mm->stopDispatchLoop(); });
    mm->runDispatchLoop();
    host.join();
    ASSERT_TRUE (destroyed.load());
    EXPECT_TRUE (endedBeforeDestroyed.load());
}
