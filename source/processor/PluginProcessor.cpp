/*
 * Sets up an audio plug-in that voices its input and plays takes made by a background thread: it
 * declares the host parameters, prepares the filters for each sample rate and manages the takes'
 * lifetime. Dropped audio is checked, parked in member fields and announced through the status,
 * while finished takes enter a list under takeLock and become current through an atomic pointer.
 * Old takes are freed only after a counter of audio blocks shows that no block can still be using
 * them. Construction starts the worker and a timer last, and destruction stops them first.
 * Optional trace lines go to stderr, some of them through a queue.
 */
#include "PluginProcessor.h"

#include "TraceQueue.h"

#include "restore/ModelLookup.h"
#include "voicing/Hv87Response.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace
{
// The 1 is JUCE's version hint, which Audio Unit builds use to order parameters.
juce::ParameterID pid (const char* id) { return { id, 1 }; }

TraceQueue& audioTraceLines()
{
    // Built on the first call and shared by every instance in the process. The constructor makes
    // that first call, so a later push never pays for the construction.
    static TraceQueue queue;
    return queue;
}

/** A value the host shows beside its unit: one decimal, with the unit in the label. */
juce::AudioParameterFloatAttributes withUnit (const char* unit, float shownPerUnit = 1.0f)
{
    // With shownPerUnit at 100, a stored 0.15 is shown as "15.0", and a typed "15,0 %" loses its
    // sign and space, becomes "15.0" and is divided back to 0.15. Both directions must use the
    // same factor, or typing the shown value would change the parameter.
    return juce::AudioParameterFloatAttributes()
        .withLabel (unit)
        .withStringFromValueFunction ([shownPerUnit] (float value, int) { return juce::String (value * shownPerUnit, 1); })
        .withValueFromStringFunction (
            [shownPerUnit] (const juce::String& text)
            { return text.retainCharacters ("0123456789.,-+").replaceCharacter (',', '.').getFloatValue() / shownPerUnit; });
}
} // namespace

HalvaneProcessor::HalvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      Thread ("Halvane restorer"),
      parameters (*this, nullptr, "state", createParameterLayout())
{
    // These pointers lead to atomics owned by the parameter tree. They spare later code a lookup
    // by name and stay valid as long as parameters does.
    captureParam = parameters.getRawParameterValue ("capture");
    restoredParam = parameters.getRawParameterValue ("restored");
    finishParam = parameters.getRawParameterValue ("finish");
    micParam = parameters.getRawParameterValue ("mic");
    ironParam = parameters.getRawParameterValue ("iron");
    outParam = parameters.getRawParameterValue ("out");
    distanceParam = parameters.getRawParameterValue ("distance");
    modelParam = parameters.getRawParameterValue ("model");

    for (auto& circuit : ironCircuit)
        circuit.prepare (48000.0);
    ironSmoother.setCurrentAndTargetValue (0.15);
    outputGain.setGainLinear (0.0f);

    // Seeded before the listener is registered, so the first callback compares against the real
    // state of the key.
    captureKeyWatcher.wasOn = captureParam->load() > 0.5f;
    parameters.addParameterListener ("capture", &captureKeyWatcher);

    // Latched here, on the message thread, before the worker could ask first.
    traceOn();
    audioTraceLines();

    // Comes after the members above are set, because the worker may run at once.
    startThread (juce::Thread::Priority::normal);
    startTimer (100);
}

HalvaneProcessor::~HalvaneProcessor()
{
    // The cancel flag goes up before stopThread, so the worker can see it during the 20 seconds it
    // is given; after that JUCE ends the thread by force.
    stopTimer();
    cancelRequested = true;
    stopThread (20000);
    // Taken only once the worker has stopped, so the message thread never waits out a restore's
    // cancellation; on the message thread itself there is nothing to wait for.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        mm != nullptr && ! mm->currentThreadHasLockedMessageManager())
        teardownLock = std::make_unique<juce::MessageManagerLock>();
    // The tree holds a plain pointer to the watcher, so it is removed before either is destroyed.
    // The last flush follows the worker's end and so prints what it queued.
    parameters.removeParameterListener ("capture", &captureKeyWatcher);
    flushTrace();
}

void HalvaneProcessor::CaptureKeyWatcher::parameterChanged (const juce::String&, float newValue)
{
    const bool on = newValue > 0.5f;
    // The exchange must stay on the left: it has to run for every change, and behind a false "!
    // on" it would be skipped and wasOn would never become true. Values 1, 1, 0, 0 count as one
    // switch-off.
    if (owner.captureKeyWatcher.wasOn.exchange (on) && ! on)
        ++owner.captureSwitchOffs;
}

juce::AudioProcessorValueTreeState::ParameterLayout HalvaneProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Hosts and saved state refer to a parameter by its id and to a choice by its position, so
    // renaming an id or reordering a list changes what existing sessions mean.
    layout.add (
        std::make_unique<juce::AudioParameterBool> (pid ("mic"), "HV-87 voicing", true),
        std::make_unique<juce::AudioParameterFloat> (pid ("iron"), "Iron", Range (0.0f, 1.0f, 0.001f, 1.0f), 0.15f,
                                                     withUnit ("%", 100.0f)),
        std::make_unique<juce::AudioParameterFloat> (pid ("out"), "Output", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f,
                                                     withUnit ("dB")),
        std::make_unique<juce::AudioParameterBool> (pid ("restored"), "Play restored take", true),
        std::make_unique<juce::AudioParameterBool> (pid ("capture"), "Capture", false),
        std::make_unique<juce::AudioParameterFloat> (pid ("finish"), "Finish", Range (0.0f, 1.0f, 0.001f, 1.0f), 0.5f,
                                                     withUnit ("%", 100.0f)),
        std::make_unique<juce::AudioParameterBool> (pid ("instrument"), "Instrument mode", false),
        std::make_unique<juce::AudioParameterChoice> (pid ("character"), "Instrument character",
                                                      juce::StringArray { "Room", "Tone + room", "Clarity", "Balance" }, 0),
        std::make_unique<juce::AudioParameterChoice> (pid ("model"), "Mic", juce::StringArray { "HV-87", "U67", "C800G" }, 0),
        std::make_unique<juce::AudioParameterFloat> (pid ("distance"), "Distance", Range (2.0f, 30.0f, 0.5f, 1.0f), 15.0f,
                                                     withUnit ("cm")));
    return layout;
}

//==============================================================================
const juce::String HalvaneProcessor::getName() const { return "Halvane Studio"; }
double HalvaneProcessor::getTailLengthSeconds() const { return 0.1; }
bool HalvaneProcessor::acceptsMidi() const { return false; }
bool HalvaneProcessor::producesMidi() const { return false; }
bool HalvaneProcessor::hasEditor() const { return true; }

// createEditor is defined beside the editor (source/editor), so that no processor file includes it.

int HalvaneProcessor::getNumPrograms() { return 1; }
int HalvaneProcessor::getCurrentProgram() { return 0; }
void HalvaneProcessor::setCurrentProgram (int) {}
const juce::String HalvaneProcessor::getProgramName (int) { return {}; }
void HalvaneProcessor::changeProgramName (int, const juce::String&) {}
// Frees nothing: takes and captured audio outlast a playback stop, and prepareToPlay renews the
// filters.
void HalvaneProcessor::releaseResources() {}

bool HalvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    // Mono to mono and stereo to stereo pass; mono to stereo is refused.
    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void HalvaneProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    preparedRate = newSampleRate;
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock),
                                        (juce::uint32) juce::jmin (2, getTotalNumOutputChannels()) };
    micConvolution.prepare (spec);

    // The convolution resamples the table to the processing rate itself; the table nearest
    // the host rate keeps that resampling mild.
    const auto tableRate = hv::mic::hv87TableRateFor (newSampleRate);
    const auto taps = hv::mic::hv87Taps (tableRate);
    juce::AudioBuffer<float> response (1, (int) taps.size());
    response.copyFrom (0, 0, taps.data(), (int) taps.size());
    // The buffer is moved in together with the rate it was tabulated at, which the convolution
    // needs for its resampling. Trimming and normalising are off, so the table's own timing and
    // level survive.
    micConvolution.loadImpulseResponse (std::move (response), (double) tableRate, juce::dsp::Convolution::Stereo::no,
                                        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolutionPrepared = true;

    outputGain.prepare (spec);
    outputGain.setRampDurationSeconds (0.02);

    // Both ramps last 0.03 s, 1440 samples at 48 kHz. The finish value then jumps straight to its
    // parameter, so playback doesn't open with a glide from an old setting.
    ironSmoother.reset (newSampleRate, 0.03);
    finishSmoother.reset (newSampleRate, 0.03);
    finishSmoother.setCurrentAndTargetValue (finishParam->load());

    for (auto& state : ironFilterState)
        state.reset();
    for (auto& circuit : ironCircuit)
        circuit.prepare (newSampleRate);

    // A 200 Hz first-order shelf before the clipper and its exact inverse after it: the diodes
    // see more treble than bass, so low notes do not get muddy when driven.
    const auto w = 1256.6370614359173 / newSampleRate;
    emphasis.b0 = (1.0 + w) / (1.0 + w / 2.0);
    emphasis.b1 = (w - 1.0) / (1.0 + w / 2.0);
    emphasis.a1 = (w / 2.0 - 1.0) / (1.0 + w / 2.0);

    // 5 Hz DC blocker: removes the offset that the clipper's bias produces.
    dcCoefficient = 1.0 - 31.41592653589793 / newSampleRate;

    // Samples per display peak: 48000 / 45 gives 1066, so about 45 peaks a second. The lower bound
    // of 1 keeps the step usable at any rate.
    displayDecimation = juce::jmax (1, (int) (newSampleRate / 45.0));
    displayCount = 0;
    displayPeak = 0.0f;

    // A capture in progress or waiting for the worker keeps its audio. Some hosts prepare
    // often: a buffer of the right size is kept as it is, since only its first capturedSamples
    // are ever read.
    const auto s = status.load();
    // Room for three minutes, 8,640,000 samples at 48 kHz.
    const auto captureLength = (size_t) (newSampleRate * 180.0);
    if (s != capturing && s != restoring && captureBuffer.size() != captureLength)
    {
        // Emptying and shrinking first lets the old block go before the new one is allocated, so
        // the two need not exist side by side.
        captureBuffer.clear();
        captureBuffer.shrink_to_fit();
        captureBuffer.resize (captureLength);
    }
}

//==============================================================================
void HalvaneProcessor::publishTake (std::unique_ptr<Take> take)
{
    // The status changes while takeLock is held, so whoever holds that lock sees the new take and
    // ready together.
    storeTake (std::move (take), [this] { status = ready; });
}

void HalvaneProcessor::storeTake (std::unique_ptr<Take> take, const std::function<void()>& alsoUnderLock)
{
    const juce::ScopedLock lock (takeLock);
    // Both reservations come before any change. If one throws, nothing has been altered;
    // afterwards neither push_back needs to allocate, so the two lists keep matching indices.
    takes.reserve (takes.size() + 1);
    takeRetiredAt.reserve (takes.size() + 1);
    // Read before the move below, which leaves take empty.
    currentTake = take.get();
    takes.push_back (std::move (take));
    takeRetiredAt.push_back (notRetired);
    if (alsoUnderLock)
        alsoUnderLock();
}

bool HalvaneProcessor::storeTakeInstead (const Take* expected, std::unique_ptr<Take> take,
                                         const std::function<void()>& alsoUnderLock)
{
    // The comparison and the store share one lock, so no other take can slip in between. storeTake
    // locks again, which works because a JUCE CriticalSection is re-entrant. If another take has
    // become current, the offered one is destroyed and the caller gets false.
    const juce::ScopedLock lock (takeLock);
    if (currentTake.load() != expected)
        return false;
    storeTake (std::move (take), alsoUnderLock);
    return true;
}

const HalvaneProcessor::Take* HalvaneProcessor::holdCurrentTake (std::atomic<const Take*>& slot)
{
    // The slot is filled under the lock that releaseRetiredTakes also takes, so the take can't be
    // freed between the load and the store. Only workerHolds and saveHolds are checked there, so a
    // pointer kept in another slot protects nothing. The result is null when there is no take yet.
    const juce::ScopedLock lock (takeLock);
    const auto* take = currentTake.load();
    slot = take;
    return take;
}

void HalvaneProcessor::releaseRetiredTakes()
{
    const juce::ScopedLock lock (takeLock);
    // Read in this order: a take that is no longer current when blocks is read can only be in
    // use by the block in flight at that moment, if any.
    const auto* current = currentTake.load();
    const auto blocks = audioBlocks.load();

    // Runs backwards so that erasing an entry doesn't shift those still to be visited.
    for (size_t i = takes.size(); i-- > 0;)
    {
        const auto* take = takes[i].get();
        // A held take isn't stamped yet; its wait starts with the first pass that finds it free.
        if (take == current || take == workerHolds.load() || take == saveHolds.load())
            continue;

        // The counter is odd while a block runs. At 7 the take is stamped 8 and stays until a
        // later pass reads 8 or more; at 8 no block is running, so it is stamped 8 and freed in
        // this same pass.
        if (takeRetiredAt[i] == notRetired)
            takeRetiredAt[i] = blocks + (blocks & 1); // the end of the block in flight, if one is
        if (blocks >= takeRetiredAt[i])
        {
            takes.erase (takes.begin() + (std::ptrdiff_t) i);
            takeRetiredAt.erase (takeRetiredAt.begin() + (std::ptrdiff_t) i);
        }
    }
}

// With no new take to show, an earlier one still counts as ready.
int HalvaneProcessor::statusWithoutNewTake() const noexcept { return currentTake.load() != nullptr ? ready : idle; }

std::unique_ptr<HalvaneProcessor::Take> HalvaneProcessor::restoredCopyOf (const Take& source)
{
    // Only the fields named here are copied; the audio is duplicated, so the copy doesn't depend
    // on the source staying alive.
    auto take = std::make_unique<Take>();
    take->restored = source.restored;
    take->start = source.start;
    take->rate = source.rate;
    take->name = source.name;
    take->flac = source.flac;
    return take;
}

void HalvaneProcessor::acceptDrop (std::vector<float> audio, double rate, juce::int64 start, const juce::String& name)
{
    // During a restore the dropped fields may still hold an earlier drop, which this one would
    // overwrite, so it is ignored without an error.
    const int s = status.load();
    if (s == capturing || s == restoring)
        return;

    // Written as a negated range so that a NaN rate is refused too: every comparison with NaN is
    // false.
    if (! (rate >= lowestTakeRate && rate <= highestTakeRate) || audio.empty())
    {
        // The text is set before the status that announces it.
        lastError = "can't read " + name;
        status = failed;
        return;
    }

    // A float file may carry NaN or infinity; one such sample would ring through every stage.
    for (auto& sample : audio)
        if (! std::isfinite (sample))
            sample = 0.0f;

    // The data goes in first, then the flag, then the status, so the drop is announced only when
    // complete.
    droppedAudio = std::move (audio);
    droppedRate = rate;
    droppedStart = start;
    droppedName = name;
    dropPending = true;
    status = restoring;
}

int HalvaneProcessor::readDisplayPoints (float* dest, int maxPoints) noexcept
{
    // Takes at most 64 points a call: with 80 ready and room for 100, 64 are copied and 16 wait
    // for the next call. forEach also follows the ring's wrap-around.
    const auto scope = displayFifo.read (juce::jmin (maxPoints, 64, displayFifo.getNumReady()));
    int written = 0;
    scope.forEach ([&] (int index) { dest[written++] = displayPeaks[(size_t) index]; });
    return written;
}

//==============================================================================
bool HalvaneProcessor::traceOn()
{
    // Read once per process; changing the variable later has no effect.
    static const bool enabled = juce::SystemStats::getEnvironmentVariable ("HALVANE_TRACE", {}).isNotEmpty();
    return enabled;
}

void HalvaneProcessor::trace (const juce::String& line)
{
    if (traceOn())
    {
        flushTrace(); // lines queued earlier come first
        std::fprintf (stderr, "[halvane] %s\n", line.toRawUTF8());
    }
}

void HalvaneProcessor::trace (const char* line) noexcept
{
    // Only queues the line; flushTrace prints it. A string literal picks this overload, while a
    // juce::String prints at once.
    if (traceOn())
        audioTraceLines().push (line);
}

void HalvaneProcessor::flushTrace()
{
    if (! traceOn())
        return;
    // Lets one thread drain at a time, across all instances, since they share the queue.
    static std::mutex reader;
    const std::lock_guard<std::mutex> lock (reader);
    audioTraceLines().drain ([] (const char* line) { std::fprintf (stderr, "[halvane] %s\n", line); });
}

std::string HalvaneProcessor::restorerModelFor (const juce::File& executable)
{
    const auto inBundle = executable.getParentDirectory().getChildFile ("Resources").getChildFile (hv::restorerModelName);
    if (inBundle.existsAsFile())
        return inBundle.getFullPathName().toStdString();
    // Reached when the path above isn't an existing file; a folder of that name doesn't count.
    return hv::findRestorerModel (executable.getFullPathName().toStdString());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new HalvaneProcessor(); }
