/*
 * Pins down what the plug-in processor presents to a host and what it derives from the sample
 * rate. One test walks a table in step with the processor's parameter list; others query names,
 * programs and bus layouts. The last three call prepareToPlay and then read the buffer,
 * coefficients and circuit values straight from the processor's members. State set on proc carries
 * over to later checks in the same test, so the order of calls matters there.
 */
#include "ProcessorFixture.h"

namespace
{
struct ParamRow
{
    const char* id;
    const char* name;
    const char* kind; // "bool", "float" or "choice"
    float start, end, interval, defaultValue;
    std::vector<const char*> choices;
    const char* label; // the unit a host shows beside the value
    // In plain units, not normalised: 7.5 on the 2 to 30 range becomes (7.5 - 2) / 28, about
    // 0.196, before the parameter is asked for its text.
    float shown;       // a plain value and the text a host shows for it
    const char* text;
};

// Row order is part of the test, since row i is compared with the host's parameter i. The "%" rows
// hold fractions but show percentages, so 0.15 reads "15.0".
const ParamRow paramTable[] = {
    { "mic", "HV-87 voicing", "bool", 0, 1, 1, 1, {}, "", 1, "On" },
    { "iron", "Iron", "float", 0, 1, 0.001f, 0.15f, {}, "%", 0.15f, "15.0" },
    { "out", "Output", "float", -12, 12, 0.1f, 0, {}, "dB", -3.5f, "-3.5" },
    { "restored", "Play restored take", "bool", 0, 1, 1, 1, {}, "", 0, "Off" },
    { "capture", "Capture", "bool", 0, 1, 1, 0, {}, "", 1, "On" },
    { "finish", "Finish", "float", 0, 1, 0.001f, 0.5f, {}, "%", 0.5f, "50.0" },
    { "instrument", "Instrument mode", "bool", 0, 1, 1, 0, {}, "", 0, "Off" },
    { "character",
      "Instrument character",
      "choice",
      0,
      3,
      1,
      0,
      { "Room", "Tone + room", "Clarity", "Balance" },
      "",
      1,
      "Tone + room" },
    { "model", "Mic", "choice", 0, 2, 1, 0, { "HV-87", "U67", "C800G" }, "", 2, "C800G" },
    { "distance", "Distance", "float", 2, 30, 0.5f, 15, {}, "cm", 7.5f, "7.5" },
};
} // namespace

TEST_F (ProcessorTest, TenParametersInHostOrder)
{
    const auto& params = proc.getParameters();
    // An ASSERT, because the loop below indexes both lists up to 9.
    ASSERT_EQ (params.size(), 10);

    for (int i = 0; i < 10; ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        // Hosts show the value with its unit beside it, and type values back in.
        const float normalised = p->convertTo0to1 (row.shown);
        EXPECT_EQ (p->getText (normalised, 16), row.text);
        // The way back from text gives a normalised value; the tolerance leaves room for rounding
        // on the way through the text.
        EXPECT_NEAR (p->getValueForText (row.text), normalised, 1e-4f);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        // The raw value is in plain units, so it is compared with the default without conversion.
        EXPECT_FLOAT_EQ (*proc.parameters.getRawParameterValue (row.id), row.defaultValue);

        const std::string kind = row.kind;
        if (kind == "bool")
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
        else if (kind == "float")
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (choice, nullptr);
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[(int) c], row.choices[c]);
        }
    }
}

TEST_F (ProcessorTest, IdentityAndSingleUnnamedProgram)
{
    EXPECT_EQ (proc.getName(), "Halvane Studio");
    EXPECT_DOUBLE_EQ (proc.getTailLengthSeconds(), 0.1);
    EXPECT_FALSE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    // Both calls must have no effect: the current program stays 0 although 3 was asked for, and
    // the name stays empty. The loop also asks for indices 1 and -1, outside the single program.
    proc.setCurrentProgram (3);
    proc.changeProgramName (0, "renamed");
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    for (int i : { 0, 1, -1 })
        EXPECT_EQ (proc.getProgramName (i), "");
    EXPECT_EQ (proc.parameters.state.getType().toString(), "state");
}

TEST_F (ProcessorTest, BusesAreStereoInputAndOutputByDefault)
{
    ASSERT_EQ (proc.getBusCount (true), 1);
    ASSERT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (proc.getMainBusNumOutputChannels(), 2);
}

// Input and output must match, and matching is not enough: 5.1, quadraphonic and disabled pairs
// are refused too.
TEST_F (ProcessorTest, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // One bus each way, as the processor has; JUCE turns down a layout whose bus count differs
        // before it looks at the channel sets.
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// The buffer holds 180 seconds: 44100 * 180 = 7938000 samples. The decimation is the rate over 45
// rounded down, so 48000 / 45 = 1066.67 gives 1066, and the very low rate of 80 still gives 1.
TEST_F (ProcessorTest, PrepareSizesCaptureBufferAndDisplayByRate)
{
    const struct
    {
        double rate;
        size_t captureSize;
        int decimation;
    } cases[] = { { 44100, 7938000, 980 }, { 48000, 8640000, 1066 }, { 96000, 17280000, 2133 }, { 80, 14400, 1 } };

    for (const auto& c : cases)
    {
        proc.prepareToPlay (c.rate, 512);
        EXPECT_EQ (proc.captureBuffer.size(), c.captureSize) << c.rate;
        EXPECT_EQ (proc.displayDecimation, c.decimation) << c.rate;
        // The constant is 2 pi times 5 Hz, so the coefficient moves closer to 1 as the rate rises.
        EXPECT_DOUBLE_EQ (proc.dcCoefficient, 1.0 - 31.41592653589793 / c.rate);
    }
}

TEST_F (ProcessorTest, EmphasisPairAndIronCircuitsFollowTheRate)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        proc.prepareToPlay (rate, 256);
        // The constant is 2 pi times 200 Hz. With b0 and b1 over 1 + a1 in z^-1, the gain at 0 Hz
        // is 2w / w = 2 and at half the rate it is 1: a lift of about 6 dB in the lows that keeps
        // its shape when the rate changes.
        const double w = 1256.6370614359173 / rate;
        EXPECT_DOUBLE_EQ (proc.emphasis.b0, (1 + w) / (1 + w / 2));
        EXPECT_DOUBLE_EQ (proc.emphasis.b1, (w - 1) / (1 + w / 2));
        EXPECT_DOUBLE_EQ (proc.emphasis.a1, (w / 2 - 1) / (1 + w / 2));
        for (auto& circuit : proc.ironCircuit)
            EXPECT_NEAR (circuit.capacitor.wdf.R, 1.0 / (2.0 * rate * 6.8e-10), 1e-8);
    }
    // Relies on the loop having ended at 96 kHz: 7659.31 is the capacitor's 1 / (2 * 96000 *
    // 6.8e-10). In parallel with 4700 it gives about 2912.7, so the adaptor must have taken up the
    // capacitor's new value. Reordering the rates would break this check.
    EXPECT_NEAR (proc.ironCircuit[0].adaptor.wdf.R, 1.0 / (1.0 / 4700.0 + 1.0 / 7659.3137254901965), 1e-8);
}

TEST_F (ProcessorTest, PrepareWhileACaptureWaitsKeepsItsAudio)
{
    prepare();
    proc.captureBuffer[10] = 0.25f;
    proc.capturedSamples = 48000;

    // In both states a prepare at 44.1 kHz must leave the buffer at 8640000 samples, the 180
    // seconds of 48 kHz, with the marked sample untouched. Resizing here would lose audio that is
    // still needed.
    for (int s : { HalvaneProcessor::restoring, HalvaneProcessor::capturing })
    {
        proc.status = s;
        proc.prepareToPlay (44100.0, 512);
        EXPECT_EQ (proc.captureBuffer.size(), 8640000u);
        EXPECT_EQ (proc.captureBuffer[10], 0.25f);
    }

    // Once idle, the same call does resize the buffer, and clears it, so the marked sample reads
    // 0.
    proc.status = HalvaneProcessor::idle;
    proc.prepareToPlay (44100.0, 512);
    EXPECT_EQ (proc.captureBuffer.size(), 7938000u);
    EXPECT_EQ (proc.captureBuffer[10], 0.0f);
}
