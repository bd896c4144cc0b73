#pragma once

#include "restore/Restorer.h"
#include "voicing/IronChannel.h"
#include "voicing/IronCircuit.h"
#include "voicing/MicModel.h"
#include "voicing/TakeSet.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in's audio processor: buses, the ten parameters, the live chain (HV-87 convolution,
    iron stage, output gain), capture and playback in step with the host, the display feed, and
    the restore worker thread and housekeeping timer that turn captures into takes.

    Threads: the host's message thread constructs, prepares and destroys it; the audio thread runs
    only processBlock and feedDisplay; the worker runs run(). They share state through atomics;
    takeLock guards only the publication of a take. */
class HalvaneProcessor : public juce::AudioProcessor, private juce::Thread, private juce::Timer
{
    /** Declared first, so destroyed last. LV2 and VST3 hosts may destroy the plug-in on their own
        thread while its message thread is JUCE's private one, where the parameter tree's timer
        and ours keep firing; once the destructor has taken this lock, no message-thread callback
        runs until every member is gone. */
    std::unique_ptr<juce::MessageManagerLock> teardownLock;

public:
    enum Status
    {
        idle = 0,
        capturing = 1,
        restoring = 2,
        ready = 3,
        failed = 4
    };

    /** One finished take: four mono renditions of equal length at rate. Immutable once
        published; a take whose voicedFinished is empty is a placeholder carrying only restored
        while its renditions are rebuilt. */
    struct Take
    {
        std::vector<float> restored, voiced, finished, voicedFinished;
        juce::int64 start = 0;
        double rate = 48000.0;
        juce::String name;
        /** restored as the session stores it (24-bit FLAC), encoded once off the message thread
            and shared by every copy of the take that carries the same restored rendition. */
        std::shared_ptr<const juce::MemoryBlock> flac;

        /** A number no other take object has had in this process, also when a freed take's
            address is reused: a copy draws a new one. */
        struct Serial
        {
            Serial() noexcept : value (next()) {}
            Serial (const Serial&) noexcept : value (next()) {}
            Serial& operator= (const Serial&) noexcept
            {
                value = next();
                return *this;
            }
            static std::uint64_t next() noexcept
            {
                static std::atomic<std::uint64_t> counter { 0 };
                return ++counter;
            }
            std::uint64_t value;
        };
        Serial serial;
    };

    HalvaneProcessor();
    ~HalvaneProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Pushes peak points of the finished output block into the display ring (audio thread). */
    void feedDisplay (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Reader side of the display ring (one consumer, the editor): copies up to maxPoints
        (at most 64) ready points into dest, oldest first, and marks them read. */
    int readDisplayPoints (float* dest, int maxPoints) noexcept;

    /** Makes take the current take and sets status to ready. The take is kept while the audio
        thread or the worker may still read it (see releaseRetiredTakes). */
    void publishTake (std::unique_ptr<Take> take);

    /** Frees the takes that can no longer be heard: neither current, nor held by the worker or a
        save, nor possibly loaded by an audio block that is still running. Runs on the message
        thread (the housekeeping timer), where the editor reads takes, so it never frees one the
        editor is drawing. */
    void releaseRetiredTakes();

    /** Hands a dropped file's audio to the restore worker: non-finite samples become silence and
        a rate outside 8 kHz … 384 kHz is refused (status failed). Message thread. */
    void acceptDrop (std::vector<float> audio, double rate, juce::int64 start, const juce::String& name);

    /** The microphone model for the next build of renditions, from micMode and appliedDistance;
        none when the HV-87 response alone voices the take (HV-87 at 15 cm or closer). */
    std::unique_ptr<hv::mic::Model> micModel() const;

    /** Writes the current take, as the "mic" and "finish" settings now shape it, to a mono WAV
        file in the music folder's "Halvane Studio" and returns it; unchanged settings return the
        same file again. An empty file when there is no take or it cannot be written. */
    juce::File exportTake();

    /** Whether HALVANE_TRACE was set (non-empty) when first asked; latched for the process. */
    static bool traceOn();
    /** Writes "[halvane] <line>" to standard error when tracing is on. */
    static void trace (const juce::String& line);
    /** The same for the audio thread: the line is queued without a lock or a system call and
        written out by the next trace from another thread, the timer or the destructor. */
    static void trace (const char* line) noexcept;
    /** Writes out the audio thread's queued trace lines, oldest first. Not for the audio thread. */
    static void flushTrace();

    /** restored as the session stores it: 24-bit mono FLAC at rate, compression level 5; empty
        when no writer could be made. */
    static std::shared_ptr<const juce::MemoryBlock> encodeForSession (const std::vector<float>& restored, double rate);

    /** The restoration model shipped inside a bundle (an LV2 bundle keeps it in its own
        "Resources" folder beside the binary), else the usual lookup for that binary. */
    static std::string restorerModelFor (const juce::File& executable);

    /** Takes longer than the capture limit (plus a margin) or rates outside this range are
        refused wherever a take enters. */
    static constexpr double lowestTakeRate = 8000.0, highestTakeRate = 384000.0;
    static constexpr double longestTakeSeconds = 181.0;

    //==============================================================================
    // What the editor polls: the capture-and-restore state and the worker's progress.
    std::atomic<int> status { idle };
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> takeAudible { false };
    std::atomic<bool> voicingsReady { false };
    double restoreSeconds = 0.0;
    juce::String lastError;

    //==============================================================================
    // Parameters, and the values every thread reads from them without a string lookup.
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<float>* captureParam = nullptr;
    std::atomic<float>* restoredParam = nullptr;
    std::atomic<float>* finishParam = nullptr;
    std::atomic<float>* micParam = nullptr;
    std::atomic<float>* ironParam = nullptr;
    std::atomic<float>* outParam = nullptr;
    std::atomic<float>* distanceParam = nullptr;
    std::atomic<float>* modelParam = nullptr;

    //==============================================================================
    // The drop slot: a dropped file's audio waiting for the worker.
    std::vector<float> droppedAudio;
    double droppedRate = 48000.0;
    juce::int64 droppedStart = 0;
    juce::String droppedName;
    std::atomic<bool> dropPending { false };

    //==============================================================================
    // The last export, handed out again while the take and its settings are unchanged.
    const Take* exportedTake = nullptr;
    std::uint64_t exportedSerial = 0;
    juce::String exportedKey;
    juce::File exportedFile;

    //==============================================================================
    // The restore worker: its restorer (made on the first restore), the stop request every
    // progress report sees, the voicing it last built with, and when the distance dial last moved.
    std::unique_ptr<hv::Restorer> restorer;
    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> rebuildVoicings { false };
    std::atomic<int> micMode { 0 };
    std::atomic<float> appliedDistance { 15.0f };
    float seenDistance = 15.0f;
    juce::uint32 distanceChangedAt = 0;

    //==============================================================================
    // Capture (audio thread writes, worker reads once the capture has ended).
    std::atomic<bool> captureSpent { false };
    /** Counts switch-offs of capture; with spentAtSwitchOff it tells the arming that a capture
        used up from a newer one that no block has seen yet. */
    std::atomic<int> captureSwitchOffs { 0 };
    std::atomic<int> spentAtSwitchOff { 0 };
    bool armedTraced = false;
    std::vector<float> captureBuffer;
    std::atomic<int> capturedSamples { 0 };
    juce::int64 captureStart = 0;
    /** The processing rate the running or last capture was recorded at; the worker restores at
        this rate whatever the host has switched to since. */
    double captureRate = 48000.0;
    /** Where the next block of a running capture belongs; any other position is a jump. */
    juce::int64 captureNext = 0;
    juce::int64 freeClock = 0;

    //==============================================================================
    // Takes: the published ones, the one playing, and who still reads which.
    std::atomic<const Take*> currentTake { nullptr };
    std::vector<std::unique_ptr<Take>> takes;
    juce::CriticalSection takeLock;

    /** Odd while the audio thread is inside processBlock; counts up by two per block. A take
        that stopped being current is free once this has moved past the block in flight. */
    std::atomic<juce::uint64> audioBlocks { 0 };
    /** Takes the worker and a save read outside takeLock; set under it. */
    std::atomic<const Take*> workerHolds { nullptr };
    std::atomic<const Take*> saveHolds { nullptr };

    //==============================================================================
    // Playback and the live chain (audio thread; prepared in prepareToPlay).
    std::atomic<juce::int64> playheadPosition { 0 };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> finishSmoother { 0.5f };

    double dcCoefficient = 0.9993;
    std::array<hv::IronCircuit, 2> ironCircuit;
    double sampleRate = 48000.0;

    /** Pre-/de-emphasis of the iron stage: a 200 Hz shelf pair, exact inverses of each other. */
    struct Emphasis
    {
        double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    } emphasis;

    /** The iron stage's filter memories, one channel each beside its circuit. */
    std::array<hv::IronChannel, 2> ironFilterState {};
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> ironSmoother { 0.15 };

    /** The rate and largest block of the last prepareToPlay; longer blocks are processed in
        pieces of at most preparedBlockSize. */
    std::atomic<double> preparedRate { 48000.0 };
    int preparedBlockSize = 0;

    juce::dsp::Convolution micConvolution;
    juce::dsp::Gain<float> outputGain;

    //==============================================================================
    // The display feed: peaks of the output, one producer (audio thread), one reader (editor).
    juce::AbstractFifo displayFifo { displayCapacity };
    static constexpr int displayCapacity = 512;
    std::array<float, displayCapacity> displayPeaks {};
    int displayDecimation = 1024;
    int displayCount = 0;
    float displayPeak = 0.0f;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void run() override;
    void timerCallback() override;

    void processPiece (juce::AudioBuffer<float>& buffer, juce::int64 position, bool playing, bool hostTimeline) noexcept;
    void runIronStage (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void resetIronChannel (int channel) noexcept;
    void restoreTake();
    void revoiceIfSettled();
    void rebuildRenditions();
    bool shouldStop() const;
    /** The voicing of micMode and appliedDistance, which the next renditions are built for. */
    hv::Voicing appliedVoicing() const;
    void loadTake (const juce::ValueTree& element);
    /** Makes take current and keeps it for the processor's life; alsoUnderLock runs before the
        lock is released, for the flags that must change together with the take. */
    void storeTake (std::unique_ptr<Take> take, const std::function<void()>& alsoUnderLock = {});
    /** The same, only while expected is still the current take; otherwise take is dropped and
        false returned, so a re-voice never publishes over a newer take (a loaded one). */
    bool storeTakeInstead (const Take* expected, std::unique_ptr<Take> take, const std::function<void()>& alsoUnderLock = {});
    /** The current take, marked as held by the given slot so that it is not freed meanwhile. */
    const Take* holdCurrentTake (std::atomic<const Take*>& slot);
    /** Whether no take is available to play after a capture or restore came to nothing. */
    int statusWithoutNewTake() const noexcept;
    /** A new take carrying a copy of source's restored rendition, start, rate and name. */
    static std::unique_ptr<Take> restoredCopyOf (const Take& source);

    bool convolutionPrepared = false;
    /** When each entry of takes stopped being current, in audioBlocks; unset while current. */
    std::vector<juce::uint64> takeRetiredAt;
    static constexpr juce::uint64 notRetired = ~(juce::uint64) 0;

    /** Notices switch-offs of capture on whatever thread they happen. */
    struct CaptureKeyWatcher : juce::AudioProcessorValueTreeState::Listener
    {
        explicit CaptureKeyWatcher (HalvaneProcessor& p) : owner (p) {}
        void parameterChanged (const juce::String&, float newValue) override;
        HalvaneProcessor& owner;
        std::atomic<bool> wasOn { false };
    } captureKeyWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalvaneProcessor)
};
