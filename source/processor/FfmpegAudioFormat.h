#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads the compressed files that phones and recorders hand out (MP4/M4A and 3GP, ADTS AAC, Core
    Audio Format), through FFmpeg's libraries, where the platform has no Core Audio to do it.

    A reader decodes the whole file into memory when it is created, at the stream's own rate and
    channel count, as 32-bit float. Reading from any position is then exact, which the codecs' own
    seeking (frame-granular, with priming) is not. The price is memory, so decoding stops after
    maxSecondsToDecode: a longer file reads as that many seconds from its start, and its reported
    length is that shortened one.

    FFmpeg identifies the container from the data, not the extension, but only among the common
    audio ones (MP4/QuickTime, ADTS, CAF, MP3, WAV, FLAC, Ogg); anything else is refused. There is
    no writer. */
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    explicit FfmpegAudioFormat (double maxSecondsToDecode = 600.0);
    ~FfmpegAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** Always nullptr: this format only reads. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRateToUse, unsigned int numberOfChannels,
                                              int bitsPerSample, const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

private:
    double maxSeconds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FfmpegAudioFormat)
};
