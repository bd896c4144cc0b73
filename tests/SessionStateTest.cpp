/*
 * Checks what the processor writes into a host's session and how it reads that back. A save gives
 * framed XML text that holds the parameters and, when the take has samples, a "take" element with
 * its start, its rate and the restored audio as a FLAC stream. The tests publish a take on one
 * processor, save it, alter the blob where needed at the level of bytes, XML attributes or the
 * stream header, and load it into another. They then look at the parameters, the current take and
 * the status, since a damaged part must not disturb the rest.
 */
#include "ProcessorFixture.h"

#include <cmath>

namespace
{
juce::MemoryBlock saveOf (HalvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Despite the name the samples are a sine of amplitude 0.9, 30000 of them, with one outlier at
// index 5. The start and rate are the caller's, so a test can choose values that differ from any
// default and see them come back.
std::unique_ptr<HalvaneProcessor::Take> rampTake (juce::int64 start, double rate)
{
    auto take = std::make_unique<HalvaneProcessor::Take>();
    for (int i = 0; i < 30000; ++i)
        take->restored.push_back (0.9f * std::sin ((float) i * 0.01f));
    take->restored[5] = 1.7f; // beyond full scale: comes back clipped
    // All four renditions are filled so that an empty one after a load shows it was left out of
    // the session, not that it was empty to begin with.
    take->voiced = take->finished = take->voicedFinished = take->restored;
    take->start = start;
    take->rate = rate;
    return take;
}

/** Frames XML text the way the framework does: "VC2!", length, text, zero byte. */
juce::MemoryBlock framed (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt puts the low byte first, so 0x21324356 becomes the bytes 56 43 32 21, which read
    // "VC2!".
    out.writeInt (0x21324356);
    // The length counts UTF-8 bytes without the closing zero, so "<state/>" is framed with length
    // 8 and takes 4 + 4 + 8 + 1 = 17 bytes in all.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return block;
}
} // namespace

TEST_F (ProcessorTest, SessionRoundTripRestoresParametersAndTheTake)
{
    prepare (44100.0);
    set ("iron", 0.42f);
    set ("distance", 7.5f);
    set ("capture", 1.0f);
    proc.publishTake (rampTake (96000, 44100.0));

    const auto blob = saveOf (proc);
    EXPECT_EQ (saveOf (proc), blob) << "two saves without changes are identical";

    HalvaneProcessor fresh;
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (*fresh.parameters.getRawParameterValue ("iron"), 0.42f);
    EXPECT_FLOAT_EQ (*fresh.parameters.getRawParameterValue ("distance"), 7.5f);
    EXPECT_LT (*fresh.parameters.getRawParameterValue ("capture"), 0.5f) << "a load never arms a capture";

    // The loaded take counts as ready although its voicings do not exist yet: only the restored
    // audio came from the session, so the load has to request a rebuild.
    ASSERT_EQ (fresh.status.load(), HalvaneProcessor::ready);
    EXPECT_FALSE (fresh.voicingsReady.load());
    EXPECT_TRUE (fresh.rebuildVoicings.load());
    const auto* take = fresh.currentTake.load();
    ASSERT_NE (take, nullptr);
    EXPECT_EQ (take->start, 96000);
    EXPECT_DOUBLE_EQ (take->rate, 44100.0);
    EXPECT_TRUE (take->voicedFinished.empty()) << "only the restored rendition is stored";
    ASSERT_EQ (take->restored.size(), 30000u);
    const auto& original = proc.currentTake.load()->restored;
    // The source still holds 1.7 at index 5, so the original is clamped to 1.0 before comparing.
    // The tolerance is two steps of 1/2^23, about 2.4e-7, which leaves room for rounding to 24-bit
    // samples.
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_NEAR (take->restored[i], juce::jlimit (-1.0f, 1.0f, original[i]), 2.0f / 8388608.0f) << i;
    // The take's element must not stay in the live parameter tree once it has been read; the audio
    // belongs to the current take alone.
    EXPECT_FALSE (fresh.parameters.state.getChildWithName ("take").isValid());
}

TEST_F (ProcessorTest, ALoadedTakePlaysAtItsTimelinePosition)
{
    {
        // The source lives only in this scope, so by the time the take plays it can rely on
        // nothing that processor owned. The load also comes before prepare(), so the take has to
        // outlast the preparation.
        HalvaneProcessor source;
        auto take = std::make_unique<HalvaneProcessor::Take>();
        take->restored.assign (48000, 0.25f);
        take->start = 4096;
        source.publishTake (std::move (take));
        const auto blob = saveOf (source);
        proc.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    prepare();
    useHostTimeline();
    neutralChain();
    set ("finish", 0.0f);
    settle();
    // The playhead is put on the take's own start, 4096, so the block falls on the take's first
    // samples.
    head.position = 4096;
    runBlock (0.0f);
    EXPECT_NEAR (buffer.getSample (0, 10), 0.25f, 1e-6f);
    EXPECT_TRUE (proc.takeAudible.load());
}

// The cases fall into two groups. If the frame or the XML is unreadable, the parameters keep their
// values; if only the take is unusable, the parameters still load. In both groups the old take
// stays current and capture goes off.
TEST_F (ProcessorTest, BrokenBlobsChangeNothingButSwitchCaptureOff)
{
    set ("iron", 0.7f);
    proc.publishTake (rampTake (0, 48000.0));
    // The pointer itself is compared later, so replacing the take with an equal copy would fail as
    // well.
    const auto* before = proc.currentTake.load();

    const auto params = juce::String ("<PARAM id=\"iron\" value=\"0.2\"/>");
    const struct
    {
        const char* what;
        juce::MemoryBlock blob;
        bool paramsRestored;
    } cases[] = {
        { "8 bytes", juce::MemoryBlock (framed ("<state/>").getData(), 8), false },
        { "zero length",
          []
          {
              auto b = framed ("<state/>");
              // Bytes 4 to 7 hold the text length; the text is still there, but the frame now
              // claims none.
              b[4] = b[5] = b[6] = b[7] = 0;
              return b;
          }(),
          false },
        { "bad magic",
          []
          {
              auto b = framed ("<state/>");
              b[0] = 'X';
              return b;
          }(),
          false },
        { "not XML", framed ("this is not xml <<<"), false },
        { "take without flac", framed ("<state>" + params + "<take start=\"5\" rate=\"48000\"/></state>"), true },
        { "flac that is not FLAC",
          framed ("<state>" + params + "<take start=\"5\" rate=\"48000\" flac=\"base64:4.AAAA\"/></state>"), true },
        { "flac not binary", framed ("<state>" + params + "<take start=\"5\" rate=\"48000\" flac=\"hello\"/></state>"), true },
        { "empty stream", framed ("<state>" + params + "<take start=\"5\" rate=\"48000\" flac=\"base64:0.\"/></state>"), true },
    };

    for (const auto& c : cases)
    {
        // Both values are set again for each case, because a load that restores parameters leaves
        // iron at 0.2 and each load switches capture off. Without this a case could pass on what
        // the one before it left behind.
        set ("iron", 0.7f);
        set ("capture", 1.0f);
        proc.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_LT (*proc.parameters.getRawParameterValue ("capture"), 0.5f) << c.what;
        EXPECT_EQ (proc.currentTake.load(), before) << c.what;
        EXPECT_EQ (proc.status.load(), HalvaneProcessor::ready) << c.what;
        EXPECT_FLOAT_EQ (*proc.parameters.getRawParameterValue ("iron"), c.paramsRestored ? 0.2f : 0.7f) << c.what;
        EXPECT_FALSE (proc.parameters.state.getChildWithName ("take").isValid()) << c.what;
    }
}

// The take is saved at 44100 Hz and its rate attribute is then removed or made non-positive, so
// the expected 44100 can only come from the FLAC stream. A fallback to 48000 would show.
TEST_F (ProcessorTest, ATakeWithoutAUsableRateTakesTheStreamsRate)
{
    HalvaneProcessor source;
    source.publishTake (rampTake (0, 44100.0));
    const auto blob = saveOf (source);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    auto* takeXml = xml->getChildByName ("take");
    ASSERT_NE (takeXml, nullptr);

    for (const char* rate : { "", "0", "-48000" })
    {
        // The empty string stands for a missing attribute. takeXml points into xml, so each pass
        // edits the same document and replaces the rate left by the pass before.
        if (*rate == 0)
            takeXml->removeAttribute ("rate");
        else
            takeXml->setAttribute ("rate", rate);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);

        HalvaneProcessor fresh;
        fresh.setStateInformation (edited.getData(), (int) edited.getSize());
        ASSERT_NE (fresh.currentTake.load(), nullptr) << rate;
        EXPECT_DOUBLE_EQ (fresh.currentTake.load()->rate, 44100.0) << rate;
    }
}

// The singing being captured and the session's take both survive: the capture runs on, and the
// loaded take is current, to be replaced by the capture's take or to play if it comes to nothing.
TEST_F (ProcessorTest, ALoadDuringACaptureKeepsTheCaptureAndTheLoadedTake)
{
    HalvaneProcessor source;
    source.publishTake (rampTake (0, 48000.0));
    const auto blob = saveOf (source);

    for (int s : { HalvaneProcessor::capturing, HalvaneProcessor::restoring })
    {
        set ("capture", 1.0f);
        // The status is written directly, so the load meets a running capture or restoration
        // without any audio having to be processed first.
        proc.status = s;
        proc.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (proc.status.load(), s);
        EXPECT_GT (*proc.parameters.getRawParameterValue ("capture"), 0.5f) << "the running capture's arming stays";
        ASSERT_NE (proc.currentTake.load(), nullptr);
        EXPECT_EQ (proc.currentTake.load()->restored.size(), 30000u);
    }
}

TEST_F (ProcessorTest, SaveWithoutATakeWritesNoTakeElement)
{
    // Having no take at all and having a published take without samples must save alike.
    for (bool emptyTake : { false, true })
    {
        HalvaneProcessor p;
        if (emptyTake)
            p.publishTake (std::make_unique<HalvaneProcessor::Take>());
        const auto blob = saveOf (p);
        ASSERT_GT (blob.getSize(), 8u);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) blob.getData(), 4), "VC2!");
        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "state");
        EXPECT_EQ (xml->getChildByName ("take"), nullptr);
        // The count is exact, so it changes with anything added to the saved state, a further
        // parameter included.
        EXPECT_EQ (xml->getNumChildElements(), 10);
    }
}

namespace
{
/** The blob with one attribute of one element replaced. */
juce::MemoryBlock edited (const juce::MemoryBlock& blob, const juce::String& tag, const juce::String& id,
                          const juce::String& attribute, const juce::String& value)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    // An empty id matches every element with the tag, which is how the "take" element, edited
    // without an id, is reached.
    for (auto* child : xml->getChildIterator())
        if (child->hasTagName (tag) && (id.isEmpty() || child->getStringAttribute ("id") == id))
            child->setAttribute (attribute, value);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** Records whether capture was ever switched on while it is watched. */
struct CaptureWatch : juce::AudioProcessorParameter::Listener
{
    // The flag latches: once a value above 0.5 has been seen it stays set, even if capture is
    // switched off again before the load returns. Looking at the parameter afterwards would miss
    // that.
    void parameterValueChanged (int, float value) override { armed = armed || value > 0.5f; }
    void parameterGestureChanged (int, bool) override {}
    bool armed = false;
};
} // namespace

// "nan" reads as a number; such a value would poison the live chain for good.
TEST_F (ProcessorTest, NonFiniteParameterValuesInASessionFallBackToDefaults)
{
    HalvaneProcessor source;
    const auto blob = saveOf (source);
    const std::pair<const char*, float> params[] = { { "iron", 0.15f }, { "finish", 0.5f }, { "out", 0.0f } };
    for (const auto& [id, defaultValue] : params)
        for (const char* value : { "nan", "inf", "-inf" })
        {
            SCOPED_TRACE (std::string (id) + "=" + value);
            HalvaneProcessor p;
            p.cancelRequested = true;
            // Preparing first means the bad value arrives at a chain that is already set up, as
            // when a session is loaded into a running host.
            p.prepareToPlay (48000.0, 512);
            const auto bad = edited (blob, "PARAM", id, "value", value);
            p.setStateInformation (bad.getData(), (int) bad.getSize());
            EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue (id), defaultValue);

            juce::AudioBuffer<float> block (2, 512);
            // The sine's phase runs on across the ten blocks, 5120 samples in all. Only the last
            // block is checked, because a non-finite value caught in recursive state would still
            // be there by then.
            for (int b = 0; b < 10; ++b)
            {
                for (int i = 0; i < 512; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        block.setSample (ch, i, 0.2f * std::sin (0.03f * (float) (b * 512 + i)));
                p.processBlock (block, midi);
            }
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (0, i))) << i;
        }
}

// A project saved while capture was armed: loading it must not arm capture even for a moment,
// or a block in that moment starts a capture and the loaded take is never heard.
TEST_F (ProcessorTest, LoadingNeverArmsCaptureEvenBriefly)
{
    HalvaneProcessor source;
    source.parameters.getParameter ("capture")->setValueNotifyingHost (1.0f);
    source.publishTake (rampTake (0, 48000.0));
    const auto blob = saveOf (source);

    CaptureWatch watch;
    auto* capture = proc.parameters.getParameter ("capture");
    capture->addListener (&watch);
    proc.setStateInformation (blob.getData(), (int) blob.getSize());
    // The watch is a local while the fixture's processor outlives it, so it has to be unregistered
    // before the test body ends.
    capture->removeListener (&watch);
    EXPECT_FALSE (watch.armed);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::ready);
}

// Damaged or crafted session data: a rate no audio runs at, or a stream claiming more samples
// than a capture can hold, loads no take and leaves capture off.
TEST_F (ProcessorTest, ImplausibleTakesInASessionAreRefused)
{
    HalvaneProcessor source;
    source.publishTake (rampTake (0, 48000.0));
    const auto blob = saveOf (source);

    // The stream's header claims 400 million samples (36-bit count in STREAMINFO).
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    // The stream is a binary property, so this goes through a ValueTree, which hands out the raw
    // bytes and encodes them again on the way back to XML.
    auto tree = juce::ValueTree::fromXml (*xml);
    auto element = tree.getChildWithName ("take");
    ASSERT_NE (element.getProperty ("flac").getBinaryData(), nullptr);
    juce::MemoryBlock flac (*element.getProperty ("flac").getBinaryData());
    auto* bytes = static_cast<juce::uint8*> (flac.getData());
    ASSERT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "fLaC");
    const juce::uint64 claimed = 400000000;
    // STREAMINFO starts at byte 8, after the marker and the block header. Its sample count begins
    // in the low four bits of byte 21; the high four belong to the bit depth and must be kept.
    bytes[21] = (juce::uint8) ((bytes[21] & 0xf0) | ((claimed >> 32) & 0x0f));
    // The lower 32 bits follow with the high byte first: 400000000 is 0x17D78400, so bytes 22 to
    // 25 become 17 D7 84 00.
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = (juce::uint8) (claimed >> (8 * (3 - i)));
    // The edits so far were made to a copy, so the tree keeps the honest stream until this call.
    element.setProperty ("flac", flac, nullptr);
    juce::MemoryBlock longClaim;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), longClaim);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "rate 1 Hz", edited (blob, "take", {}, "rate", "1") },
        { "rate 7999 Hz", edited (blob, "take", {}, "rate", "7999") },
        { "rate 400 kHz", edited (blob, "take", {}, "rate", "400000") },
        { "400 million samples", longClaim },
    };
    for (const auto& [what, data] : cases)
    {
        SCOPED_TRACE (what);
        HalvaneProcessor p;
        p.cancelRequested = true;
        p.setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_EQ (p.currentTake.load(), nullptr);
        EXPECT_EQ (p.status.load(), HalvaneProcessor::idle);
        EXPECT_LT (*p.parameters.getRawParameterValue ("capture"), 0.5f);
    }

    HalvaneProcessor p; // the edge of the range still loads
    // 384000 Hz must load while 400000 Hz above is refused, which pins the upper limit between the
    // two.
    const auto highest = edited (blob, "take", {}, "rate", "384000");
    p.setStateInformation (highest.getData(), (int) highest.getSize());
    EXPECT_NE (p.currentTake.load(), nullptr);
}

// Hosts autosave: a save copies the stream made once for the take instead of encoding again,
// and stays byte-identical.
TEST_F (ProcessorTest, ALoadedTakeIsSavedFromItsOwnStream)
{
    HalvaneProcessor source;
    source.publishTake (rampTake (480, 44100.0));
    const auto blob = saveOf (source);

    proc.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto* take = proc.currentTake.load();
    ASSERT_NE (take, nullptr);
    ASSERT_NE (take->flac, nullptr);
    // Comparing with the source's blob covers the take's start and rate and the parameters as well
    // as the stream. The second save shows that the first one did not use up or alter the stored
    // stream.
    EXPECT_EQ (saveOf (proc), blob);
    EXPECT_EQ (saveOf (proc), blob);
}
