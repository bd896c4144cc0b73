#include "PluginProcessor.h"

#include "voicing/Hv87Response.h"

#include <cmath>
#include <cstdio>

namespace
{
juce::ParameterID pid (const char* id) { return { id, 1 }; }
} // namespace

HalvaneProcessor::HalvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      Thread ("Halvane restorer"),
      parameters (*this, nullptr, "state", createParameterLayout())
{
    captureParam = parameters.getRawParameterValue ("capture");
    restoredParam = parameters.getRawParameterValue ("restored");
    finishParam = parameters.getRawParameterValue ("finish");
    micParam = parameters.getRawParameterValue ("mic");
    ironParam = parameters.getRawParameterValue ("iron");
    outParam = parameters.getRawParameterValue ("out");

    for (auto& circuit : ironCircuit)
        circuit.prepare (48000.0);
    ironSmoother.setCurrentAndTargetValue (0.15);
    outputGain.setGainLinear (0.0f);

    // Latched here, on the message thread, before the worker could ask first.
    traceOn();

    startThread (juce::Thread::Priority::normal);
    startTimer (100);
}

HalvaneProcessor::~HalvaneProcessor()
{
    stopTimer();
    cancelRequested = true;
    stopThread (20000);
}

juce::AudioProcessorValueTreeState::ParameterLayout HalvaneProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (
        std::make_unique<juce::AudioParameterBool> (pid ("mic"), "HV-87 voicing", true),
        std::make_unique<juce::AudioParameterFloat> (pid ("iron"), "Iron", Range (0.0f, 1.0f, 0.001f, 1.0f), 0.15f),
        std::make_unique<juce::AudioParameterFloat> (pid ("out"), "Output", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f),
        std::make_unique<juce::AudioParameterBool> (pid ("restored"), "Play restored take", true),
        std::make_unique<juce::AudioParameterBool> (pid ("capture"), "Capture", false),
        std::make_unique<juce::AudioParameterFloat> (pid ("finish"), "Finish", Range (0.0f, 1.0f, 0.001f, 1.0f), 0.5f),
        std::make_unique<juce::AudioParameterBool> (pid ("instrument"), "Instrument mode", false),
        std::make_unique<juce::AudioParameterChoice> (pid ("character"), "Instrument character",
                                                      juce::StringArray { "Room", "Tone + room", "Clarity", "Balance" }, 0),
        std::make_unique<juce::AudioParameterChoice> (pid ("model"), "Mic", juce::StringArray { "HV-87", "U67", "C800G" }, 0),
        std::make_unique<juce::AudioParameterFloat> (pid ("distance"), "Distance (cm)", Range (2.0f, 30.0f, 0.5f, 1.0f), 15.0f));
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
void HalvaneProcessor::releaseResources() {}

bool HalvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void HalvaneProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock),
                                        (juce::uint32) juce::jmin (2, getTotalNumOutputChannels()) };
    micConvolution.prepare (spec);

    // The convolution resamples the table to the processing rate itself; the table nearest
    // the host rate keeps that resampling mild.
    const auto tableRate = hv::mic::hv87TableRateFor (newSampleRate);
    const auto taps = hv::mic::hv87Taps (tableRate);
    juce::AudioBuffer<float> response (1, (int) taps.size());
    response.copyFrom (0, 0, taps.data(), (int) taps.size());
    micConvolution.loadImpulseResponse (std::move (response), (double) tableRate, juce::dsp::Convolution::Stereo::no,
                                        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolutionPrepared = true;

    outputGain.prepare (spec);
    outputGain.setRampDurationSeconds (0.02);

    ironSmoother.reset (newSampleRate, 0.03);
    finishSmoother.reset (newSampleRate, 0.03);
    finishSmoother.setCurrentAndTargetValue (finishParam->load());

    for (auto& state : ironFilterState)
        state.fill (0.0);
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

    displayDecimation = juce::jmax (1, (int) (newSampleRate / 45.0));
    displayCount = 0;
    displayPeak = 0.0f;

    // A capture in progress or waiting for the worker keeps its audio.
    const auto s = status.load();
    if (s != capturing && s != restoring)
        captureBuffer.assign ((size_t) (newSampleRate * 180.0), 0.0f);
}

//==============================================================================
void HalvaneProcessor::publishTake (std::unique_ptr<Take> take)
{
    storeTake (std::move (take), [this] { status = ready; });
}

void HalvaneProcessor::storeTake (std::unique_ptr<Take> take, const std::function<void()>& alsoUnderLock)
{
    const juce::ScopedLock lock (takeLock);
    currentTake = take.get();
    takes.push_back (std::move (take));
    if (alsoUnderLock)
        alsoUnderLock();
}

std::unique_ptr<HalvaneProcessor::Take> HalvaneProcessor::restoredCopyOf (const Take& source)
{
    auto take = std::make_unique<Take>();
    take->restored = source.restored;
    take->start = source.start;
    take->rate = source.rate;
    take->name = source.name;
    return take;
}

int HalvaneProcessor::readDisplayPoints (float* dest, int maxPoints) noexcept
{
    const auto scope = displayFifo.read (juce::jmin (maxPoints, 64, displayFifo.getNumReady()));
    int written = 0;
    scope.forEach ([&] (int index) { dest[written++] = displayPeaks[(size_t) index]; });
    return written;
}

//==============================================================================
bool HalvaneProcessor::traceOn()
{
    static const bool enabled = juce::SystemStats::getEnvironmentVariable ("HALVANE_TRACE", {}).isNotEmpty();
    return enabled;
}

void HalvaneProcessor::trace (const juce::String& line)
{
    if (traceOn())
        std::fprintf (stderr, "[halvane] %s\n", line.toRawUTF8());
}

void HalvaneProcessor::trace (const char* line) noexcept
{
    if (traceOn())
        std::fprintf (stderr, "[halvane] %s\n", line);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new HalvaneProcessor(); }
