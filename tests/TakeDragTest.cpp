// Files dropped on the editor, takes dragged out of it, and the WAV files both sides write.

#include "EditorFixture.h"
#include "processor/TakeWriter.h"

#include <regex>

namespace
{
/** Writes a WAV file whose channel c holds the constant levels[c]. */
void writeChannels (const juce::File& file, double rate, int samples, std::initializer_list<float> levels)
{
    juce::AudioBuffer<float> buffer ((int) levels.size(), samples);
    int c = 0;
    for (float level : levels)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c++), level, samples);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned int) levels.size(), 24, {}, 0));
    // A failed ASSERT returns from this helper only; the calling test runs on and fails later at
    // its own checks.
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, samples));
}

// The defaults double as the result for a file that can't be read: zero bits, zero channels and no
// samples.
struct WavContents
{
    int bits = 0;
    bool isFloat = false;
    int channels = 0;
    double rate = 0.0;
    std::vector<float> samples;
};

WavContents readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    WavContents contents;
    if (reader == nullptr)
        return contents;
    contents.bits = (int) reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    contents.channels = (int) reader->numChannels;
    contents.rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    // Keeps the first channel only, which is enough for the mono files the exports write.
    contents.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return contents;
}

juce::Array<juce::File> wavFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*.wav");
}
} // namespace

//==============================================================================
TEST_F (EditorTest, DropMixesTheFileToMonoAndStartsARestore)
{
    ScratchFolder files;
    struct Case
    {
        const char* name;
        // The lists' backing arrays live as long as the cases array that is initialised from them.
        // Copying a Case somewhere that outlives it would leave its levels dangling.
        std::initializer_list<float> levels;
        float mono;
    };
    // The mix is the plain mean of all channels: (0.1 + 0.2 + 0.3 + 0.6) / 4 = 0.3.
    const Case cases[] = {
        { "mono.wav", { 0.25f }, 0.25f },
        { "stereo memo.wav", { 0.2f, 0.6f }, 0.4f },
        { "four.wav", { 0.1f, 0.2f, 0.3f, 0.6f }, 0.3f },
    };
    for (const auto& c : cases)
    {
        writeChannels (files / c.name, 44100.0, 4410, c.levels);
        // The previous pass left the processor restoring, and a drop is refused in that state.
        // Progress and playhead get odd values so that the reset to 0 and the copy into
        // droppedStart can be seen.
        proc.status = HalvaneProcessor::idle;
        proc.dropPending = false;
        proc.progress = 0.7f;
        proc.playheadPosition = 12345;

        // Entering first gives the drop a hover state to clear.
        editor->fileDragEnter ({ (files / c.name).getFullPathName() }, 10, 10);
        editor->filesDropped ({ (files / c.name).getFullPathName() }, 10, 10);

        EXPECT_FALSE (editor->dropHover);
        EXPECT_EQ (proc.status.load(), HalvaneProcessor::restoring) << c.name;
        EXPECT_TRUE (proc.dropPending.load());
        EXPECT_EQ (proc.progress.load(), 0.0f);
        // The drop keeps the file's own rate: 4410 samples at 44.1 kHz arrive as 4410 samples, not
        // resampled.
        EXPECT_EQ (proc.droppedRate, 44100.0);
        EXPECT_EQ (proc.droppedStart, 12345);
        EXPECT_EQ (proc.droppedName, juce::File (files / c.name).getFileNameWithoutExtension());
        ASSERT_EQ (proc.droppedAudio.size(), 4410u) << c.name;
        EXPECT_NEAR (proc.droppedAudio[0], c.mono, 1e-6) << c.name;
        EXPECT_NEAR (proc.droppedAudio[4409], c.mono, 1e-6) << c.name;
    }
}

TEST_F (EditorTest, DropOfSeveralFilesTakesTheFirstAcceptedOne)
{
    ScratchFolder files;
    writeChannels (files / "second.wav", 48000.0, 480, { 0.5f });
    // The upper-case extension must be accepted too, and the different lengths (960 against 480)
    // tell which file was loaded.
    writeChannels (files / "first.WAV", 48000.0, 960, { 0.25f });
    (files / "notes.txt").replaceWithText ("not audio");

    // The order of this list decides, not the order in which the files were written; the text file
    // ahead of both is passed over.
    editor->filesDropped ({ (files / "notes.txt").getFullPathName(), (files / "first.WAV").getFullPathName(),
                            (files / "second.wav").getFullPathName() },
                          0, 0);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::restoring);
    EXPECT_EQ (proc.droppedName, "first");
    EXPECT_EQ (proc.droppedAudio.size(), 960u);
}

TEST_F (EditorTest, DropOfAnUnreadableFileFails)
{
    ScratchFolder files;
    juce::MemoryBlock noise (3000);
    // A fixed seed gives the same unreadable bytes on every run.
    juce::Random random (7);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    (files / "broken memo.m4a").replaceWithData (noise.getData(), noise.getSize());
    // A failed drop must leave the current take in place, so its pointer is compared afterwards.
    const auto* before = proc.currentTake.load();

    editor->filesDropped ({ (files / "broken memo.m4a").getFullPathName() }, 0, 0);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::failed);
    EXPECT_EQ (proc.lastError, "can't read broken memo.m4a");
    EXPECT_FALSE (proc.dropPending.load());
    EXPECT_EQ (proc.currentTake.load(), before);

    tick();
    EXPECT_EQ (editor->statusText, "NO LUCK: CAN'T READ BROKEN MEMO.M4A");

    // A missing file reads the same way.
    proc.status = HalvaneProcessor::idle;
    editor->filesDropped ({ (files / "gone.flac").getFullPathName() }, 0, 0);
    EXPECT_EQ (proc.lastError, "can't read gone.flac");
}

TEST_F (EditorTest, DropIsRefusedWhileCapturingRestoringOrArmed)
{
    ScratchFolder files;
    writeChannels (files / "take.wav", 48000.0, 480, { 0.5f });
    const auto path = (files / "take.wav").getFullPathName();

    struct Case
    {
        int status;
        float capture;
        bool spent;
        bool refused;
        const char* what;
    };
    // Armed means capture is on and not yet spent. With the arming used up, the same parameter
    // value no longer blocks a drop.
    const Case cases[] = {
        { HalvaneProcessor::restoring, 0.0f, false, true, "restoring" },
        { HalvaneProcessor::capturing, 1.0f, false, true, "capturing" },
        { HalvaneProcessor::idle, 1.0f, false, true, "armed" },
        { HalvaneProcessor::idle, 1.0f, true, false, "arming used up" },
        { HalvaneProcessor::ready, 0.0f, false, false, "a take is ready" },
        { HalvaneProcessor::failed, 0.0f, false, false, "after a failure" },
    };
    for (const auto& c : cases)
    {
        proc.status = c.status;
        set ("capture", c.capture);
        proc.captureSpent = c.spent;
        // An accepted drop leaves its audio and flag behind, so both are cleared to make them
        // evidence for this case alone.
        proc.droppedAudio.clear();
        proc.dropPending = false;
        editor->filesDropped ({ path }, 0, 0);
        EXPECT_EQ (proc.droppedAudio.empty(), c.refused) << c.what;
        EXPECT_EQ (proc.dropPending.load(), ! c.refused) << c.what;
        // A refused drop must not touch the status. For the restoring case the status reads the
        // same either way, so there the empty audio above is what tells the two apart.
        EXPECT_EQ (proc.status.load(), c.refused ? c.status : (int) HalvaneProcessor::restoring) << c.what;
    }
}

TEST_F (EditorTest, DropOfLongFileKeepsItsFirstThreeMinutes)
{
    ScratchFolder files;
    // The limit is counted in time at the file's rate: of 1,600,000 samples, 180 s * 8000 =
    // 1,440,000 are kept. The low rate keeps the file small.
    writeChannels (files / "long.wav", 8000.0, 8000 * 200, { 0.1f, 0.3f });
    editor->filesDropped ({ (files / "long.wav").getFullPathName() }, 0, 0);
    EXPECT_EQ (proc.droppedAudio.size(), 8000u * 180u);
    EXPECT_EQ (proc.status.load(), HalvaneProcessor::restoring);
}

//==============================================================================
TEST_F (EditorTest, ExportNamesTheFileAndWritesTheTakeAsItSounds)
{
    ScopedHome home;
    EXPECT_EQ (proc.exportTake(), juce::File()) << "no take";

    // The fixture's default levels are 0.1 restored, 0.2 voiced, 0.3 finished and 0.4 voiced and
    // finished, which the expected samples below are built from.
    publish (4800, true, "memo", 44100.0);
    set ("mic", 1.0f);
    set ("finish", 0.5f);
    const auto file = proc.exportTake();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), home.exportFolder());
    EXPECT_TRUE (
        std::regex_match (file.getFileName().toStdString(), std::regex (R"(memo halvane \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.wav)")))
        << file.getFileName();

    const auto wav = readWav (file);
    EXPECT_EQ (wav.channels, 1);
    EXPECT_EQ (wav.bits, 24);
    EXPECT_FALSE (wav.isFloat);
    EXPECT_EQ (wav.rate, 44100.0);
    ASSERT_EQ (wav.samples.size(), 4800u);
    EXPECT_NEAR (wav.samples[100], 0.5f * 0.2f + 0.5f * 0.4f, 1e-6) << "voiced and voiced-finished";
    // The key spells out the settings the file was made with: v for mic on or p for off, the
    // finish to three decimals, and an f when the take has finished renditions.
    EXPECT_EQ (proc.exportedKey, "v0.500f");

    // The same settings hand out the same file; nothing new is written.
    EXPECT_EQ (proc.exportTake(), file);
    EXPECT_EQ (wavFilesIn (home.exportFolder()).size(), 1);

    // Mic off, finish 1: the plain finished rendition.
    set ("mic", 0.0f);
    set ("finish", 1.0f);
    const auto plain = proc.exportTake();
    EXPECT_NE (plain, file);
    EXPECT_NEAR (readWav (plain).samples[100], 0.3f, 1e-6);
    EXPECT_EQ (proc.exportedKey, "p1.000f");
}

TEST_F (EditorTest, ANewTakeWhereAFreedOneWasIsExportedAnew)
{
    // Retired takes are freed, and the allocator may place the next take at the same address:
    // the export cache must not hand out the old take's file for it.
    ScopedHome home;
    publish (4800, true, "memo");
    const auto first = proc.exportTake();
    ASSERT_TRUE (first.existsAsFile());

    publish (4800, true, "memo");
    // The settings have not changed either, so neither address nor key can tell the takes apart;
    // the export has to notice the new take in some other way.
    proc.exportedTake = proc.currentTake.load(); // as if the new take had the old one's address
    const auto second = proc.exportTake();
    ASSERT_TRUE (second.existsAsFile());
    EXPECT_NE (second, first);
}

TEST_F (EditorTest, ExportOfAPlaceholderTakeIsItsRestoredRendition)
{
    ScopedHome home;
    publish (480, false);
    set ("mic", 1.0f);
    set ("finish", 0.8f);
    const auto file = proc.exportTake();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.getFileName().startsWith ("halvane ")) << "a take without a name";
    EXPECT_NEAR (readWav (file).samples[10], 0.1f, 1e-6);
    // The finish of 0.8 counts as 0 here, and mic on changes nothing in the sound: the file holds
    // the restored level of 0.1.
    EXPECT_EQ (proc.exportedKey, "v0.000") << "no finish without finished renditions";
}

TEST_F (EditorTest, ReExportAfterAChangeNeverReplacesAnEarlierFile)
{
    ScopedHome home;
    publish (4800, true, "memo");
    set ("finish", 0.5f);

    // Files already named for this second and the next two stand in for earlier exports that
    // a host track may be playing.
    home.exportFolder().createDirectory();
    const auto now = juce::Time::getCurrentTime();
    juce::StringArray taken;
    // Three seconds are covered because the clock may tick over between taking the time and
    // exporting. The pattern must match the exporter's own names, or nothing would collide.
    for (int s = 0; s < 3; ++s)
    {
        const auto name = "memo halvane " + (now + juce::RelativeTime::seconds (s)).formatted ("%Y-%m-%d %H.%M.%S") + ".wav";
        home.exportFolder().getChildFile (name).replaceWithText ("in use");
        taken.add (name);
    }

    const auto first = proc.exportTake();
    ASSERT_TRUE (first.existsAsFile());
    // A taken name gets a number before the extension instead of being overwritten.
    EXPECT_TRUE (first.getFileName().endsWith (" 2.wav")) << first.getFileName();

    set ("finish", 0.6f);
    const auto second = proc.exportTake();
    ASSERT_TRUE (second.existsAsFile());
    EXPECT_NE (second, first);
    // Read only after the second export, so a rewrite of the first file would show. The mixes
    // differ clearly: 0.3 at finish 0.5 and 0.32 at 0.6.
    EXPECT_NEAR (readWav (first).samples[0], 0.5f * 0.2f + 0.5f * 0.4f, 1e-6) << "the first export is untouched";
    EXPECT_NEAR (readWav (second).samples[0], 0.4f * 0.2f + 0.6f * 0.4f, 1e-6);

    for (const auto& name : taken)
        EXPECT_EQ (home.exportFolder().getChildFile (name).loadFileAsString(), "in use") << name;

    // Deleted behind our back: the next drag writes it again.
    second.deleteFile();
    // The take and settings still match the last export, so a remembered path is not enough: the
    // file has to be checked on disk.
    const auto third = proc.exportTake();
    EXPECT_TRUE (third.existsAsFile());
}

TEST_F (EditorTest, ExportBeyondFullScaleIsWrittenAsFloat)
{
    ScopedHome home;
    publish (4800, true, "hot", 48000.0, 0.1f, 0.2f, 0.3f, 1.6f);
    set ("mic", 1.0f);
    set ("finish", 1.0f);
    const auto hot = readWav (proc.exportTake());
    EXPECT_EQ (hot.bits, 32);
    EXPECT_TRUE (hot.isFloat);
    ASSERT_EQ (hot.samples.size(), 4800u);
    // Exact equality is fair here because 32-bit float samples are stored without rounding.
    EXPECT_EQ (hot.samples[0], 1.6f) << "kept, not clipped to full scale";

    // The same take with the mic off stays within full scale: 24-bit.
    set ("mic", 0.0f);
    const auto plain = readWav (proc.exportTake());
    EXPECT_EQ (plain.bits, 24);
    EXPECT_NEAR (plain.samples[0], 0.3f, 1e-6);
}

TEST (TakeWriter, FloatOnlyWhenASampleExceedsFullScale)
{
    ScratchFolder folder;
    struct Case
    {
        std::vector<float> samples;
        TakeWavFormat format;
    };
    // Exactly 1.0 or -1.0 still goes to 24-bit; the magnitude has to pass 1 to switch, on either
    // side of zero. An empty take is a valid 24-bit file.
    const Case cases[] = {
        { { 0.0f, 0.5f, -0.5f }, TakeWavFormat::pcm24 },
        { { 1.0f, -1.0f, 0.25f }, TakeWavFormat::pcm24 },
        { { 0.1f, 1.0001f, 0.2f }, TakeWavFormat::float32 },
        { { 0.1f, -1.25f, 0.2f }, TakeWavFormat::float32 },
        { {}, TakeWavFormat::pcm24 },
    };
    for (const auto& c : cases)
    {
        const auto file = folder / "take.wav";
        file.replaceWithText (std::string (100000, 'x')); // an older, longer file of that name
        ASSERT_EQ (writeTakeWav (file, c.samples.data(), c.samples.size(), 22050.0), c.format);
        const auto wav = readWav (file);
        EXPECT_EQ (wav.bits, c.format == TakeWavFormat::float32 ? 32 : 24);
        EXPECT_EQ (wav.channels, 1);
        EXPECT_EQ (wav.rate, 22050.0);
        ASSERT_EQ (wav.samples.size(), c.samples.size());
        // One 24-bit step is 1 / 8388608, about 1.2e-7. A sample of 1.0 is held at the top code,
        // one step lower, and still fits the 2e-7 tolerance; float has to match exactly.
        for (size_t k = 0; k < c.samples.size(); ++k)
            EXPECT_NEAR (wav.samples[k], c.samples[k], c.format == TakeWavFormat::float32 ? 0.0f : 2e-7f);
        EXPECT_LT (file.getSize(), 200) << "replaced, not appended to";
    }

    // A folder that does not exist is reported as failed. The null pointer goes with a length of
    // 0, so there is nothing to read from it.
    EXPECT_EQ (writeTakeWav ((folder / "no such folder").getChildFile ("take.wav"), nullptr, 0, 48000.0), TakeWavFormat::failed);
}

TEST_F (EditorTest, DragOutNeedsAReadyTakeAndAMoveFromTheDisplay)
{
    ScopedHome home;
    publish (4800, true, "memo");
    tick();
    ASSERT_EQ (editor->state, HalvaneProcessor::ready);

    struct Case
    {
        juce::Point<float> down, now;
        bool exports;
        const char* what;
    };
    // A drag must start inside the display and cover at least 6 px. The right edge at x = 366
    // counts as outside, and exactly 6 px is enough. The exporting case has to stay last, since
    // its file would spoil the zero counts of any case after it.
    const Case cases[] = {
        { { 100, 150 }, { 104, 150 }, false, "moved less than 6 px" },
        { { 100, 300 }, { 100, 150 }, false, "started outside the display" },
        { { 366, 150 }, { 300, 150 }, false, "started on the display's right edge" },
        { { 100, 150 }, { 100, 156 }, true, "moved 6 px from the display" },
    };
    for (const auto& c : cases)
    {
        editor->mouseDrag (mouseAt (c.now, c.down));
        EXPECT_EQ (wavFilesIn (home.exportFolder()).size(), c.exports ? 1 : 0) << c.what;
        // Off screen the platform refuses the drag; the editor must not stay stuck in it.
        EXPECT_FALSE (editor->dragging) << c.what;
    }

    // Not ready: nothing.
    home.exportFolder().deleteRecursively();
    proc.status = HalvaneProcessor::restoring;
    // The drag goes by the editor's own state, which follows the processor on a tick. The 20 px
    // move below would be long enough to export if the take were ready.
    tick();
    editor->mouseDrag (mouseAt ({ 100, 170 }, { 100, 150 }));
    EXPECT_EQ (wavFilesIn (home.exportFolder()).size(), 0);
}
