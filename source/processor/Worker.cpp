// The processor's background side: the restore worker thread, which turns captures and dropped
// files into takes and re-voices the current take, and the housekeeping timer.

#include "PluginProcessor.h"

#include "restore/ModelLookup.h"
#include "signal/Cancel.h"
#include "signal/Resample.h"
#include "voicing/RenderTake.h"

#include <cmath>

namespace
{
/** One NaN or infinity in a take would ring through the live chain; silence is the safe stand-in. */
void silenceNonFinite (std::vector<float>& samples)
{
    for (auto& s : samples)
        if (! std::isfinite (s))
            s = 0.0f;
}
} // namespace

void HalvaneProcessor::run()
{
    // Long stages look at this between their frames and blocks and end with hv::Stopped, so a
    // processor being destroyed is let go within a fraction of a second whatever the worker is
    // doing.
    const hv::ScopedCancelFlag cancel (&cancelRequested);

    while (! threadShouldExit())
    {
        // Polls every 40 ms; nothing signals the event except a stop request.
        wait (40);
        if (threadShouldExit())
            return;
        flushTrace();
        if (cancelRequested.load())
            continue; // being torn down: no new work starts

        revoiceIfSettled();
        if (status.load() == ready)
            rebuildRenditions();
        if (status.load() == restoring)
            restoreTake();
    }
}

bool HalvaneProcessor::shouldStop() const { return cancelRequested.load() || threadShouldExit(); }

std::unique_ptr<hv::mic::Model> HalvaneProcessor::micModel() const
{
    return hv::voicingModel (micMode.load(), appliedDistance.load());
}

hv::Voicing HalvaneProcessor::appliedVoicing() const { return { micMode.load(), appliedDistance.load() }; }

void HalvaneProcessor::revoiceIfSettled()
{
    const float distance = distanceParam->load();
    const int chosenMic = (int) modelParam->load();

    if (! juce::exactlyEqual (distance, seenDistance))
    {
        seenDistance = distance;
        distanceChangedAt = juce::Time::getMillisecondCounter();
    }

    // A distance counts once it has rested for more than 400 ms, so a dragged dial does not
    // rebuild at every step; a different microphone counts at once.
    const bool distanceSettled =
        ! juce::exactlyEqual (distance, appliedDistance.load()) && juce::Time::getMillisecondCounter() - distanceChangedAt >= 401;
    const bool micChanged = chosenMic != micMode.load();
    if (status.load() != ready || ! (distanceSettled || micChanged))
        return;

    if (const auto* take = holdCurrentTake (workerHolds); take != nullptr && ! take->restored.empty())
    {
        // A take loaded meanwhile is newer than this copy and stays.
        storeTakeInstead (take, restoredCopyOf (*take),
                          [this]
                          {
                              voicingsReady = false;
                              rebuildVoicings = true;
                          });
    }
    workerHolds = nullptr;
    micMode = chosenMic;
    appliedDistance = distance;
}

void HalvaneProcessor::rebuildRenditions()
{
    if (! rebuildVoicings.exchange (false))
        return;
    const auto* take = holdCurrentTake (workerHolds);
    const struct Release
    {
        std::atomic<const Take*>& slot;
        ~Release() { slot = nullptr; }
    } release { workerHolds };
    if (take == nullptr || ! take->voicedFinished.empty() || take->restored.empty())
        return;

    try
    {
        const auto r48 = hv::resample (take->restored, take->rate, 48000.0);
        auto set = hv::voiceTake (r48, take->rate, take->restored.size(), appliedVoicing(),
                                  [this] (float) { return ! shouldStop() && status.load() == ready; });

        if (set.voicedFinished.empty() || currentTake.load() != take)
            return; // abandoned, or overtaken by a newer take

        auto rebuilt = restoredCopyOf (*take);
        rebuilt->voiced = std::move (set.voiced);
        rebuilt->finished = std::move (set.finished);
        rebuilt->voicedFinished = std::move (set.voicedFinished);
        for (auto* rendition : { &rebuilt->voiced, &rebuilt->finished, &rebuilt->voicedFinished })
            silenceNonFinite (*rendition);
        // Checked again under the lock: a session loaded during the build keeps its take.
        if (storeTakeInstead (take, std::move (rebuilt), [this] { voicingsReady = true; }))
            trace (juce::String ("finish: rebuilt for the saved take"));
    }
    catch (const hv::Stopped&)
    {
        // abandoned: the placeholder keeps playing
    }
    catch (const std::exception& e)
    {
        trace ("finish: failed, " + juce::String (e.what()));
    }
}

void HalvaneProcessor::restoreTake()
{
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const bool dropped = dropPending.exchange (false);
    // Fixed once: a capture at the rate it was recorded at, a drop at the rate the host runs at
    // now; a host that switches rates mid-restore gets a take at the rate its samples have.
    const double rate = dropped ? preparedRate.load() : captureRate;
    trace ("restore: start, " + juce::String ((double) capturedSamples.load() / rate, 2) + " s at "
           + juce::String ((juce::int64) rate));
    progress = 0.02f;

    try
    {
        if (restorer == nullptr)
        {
            const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
            restorer = std::make_unique<hv::Restorer> (restorerModelFor (executable));
        }

        auto input = dropped ? hv::resample (droppedAudio, droppedRate, rate)
                             : std::vector<float> (captureBuffer.begin(), captureBuffer.begin() + capturedSamples.load());
        silenceNonFinite (input);
        trace (juce::String ("restore: vocal restorer"));

        // The microphone and distance are taken once the restoration is through: what the user
        // chose while it ran is what the renditions are built for.
        auto set = hv::renderTake (
            *restorer, std::move (input), rate,
            [this]
            {
                micMode = (int) modelParam->load();
                appliedDistance = distanceParam->load();
                return appliedVoicing();
            },
            [this] (float p)
            {
                progress = p;
                return ! shouldStop();
            });
        if (set.voicedFinished.empty())
        {
            status = statusWithoutNewTake();
            return;
        }

        auto take = std::make_unique<Take>();
        take->restored = std::move (set.restored);
        take->voiced = std::move (set.voiced);
        take->finished = std::move (set.finished);
        take->voicedFinished = std::move (set.voicedFinished);
        take->start = dropped ? droppedStart : captureStart;
        take->rate = rate;
        take->name = dropped ? droppedName : juce::String();
        for (auto* rendition : { &take->restored, &take->voiced, &take->finished, &take->voicedFinished })
            silenceNonFinite (*rendition);
        // Encoded here, once, so that the host's saves (often autosaves) cost it nothing.
        take->flac = encodeForSession (take->restored, take->rate);

        storeTake (std::move (take));
        restoreSeconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        voicingsReady = true;
        status = ready;
        trace ("restore: ready in " + juce::String (restoreSeconds, 2) + " s");
    }
    catch (const hv::Stopped&)
    {
        status = statusWithoutNewTake();
    }
    catch (const std::exception& e)
    {
        lastError = e.what();
        status = failed;
        trace ("restore: failed, " + lastError);
    }
}

void HalvaneProcessor::timerCallback()
{
    // Releases the capture key after a finished capture, so that each arming yields one take;
    // an arming made after the key went off since then is the user's new one and stays.
    if (captureSpent.load() && captureParam->load() > 0.5f && spentAtSwitchOff.load() == captureSwitchOffs.load())
        if (auto* param = parameters.getParameter ("capture"))
            param->setValueNotifyingHost (0.0f);

    releaseRetiredTakes();
    flushTrace();
}
