#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** The extensions a take can be dropped from, in juce::File::hasFileExtension's list syntax. */
extern const char* const acceptedTakeExtensions;

/** Registers the formats that read a dropped take, in the order they are tried: WAV, AIFF, FLAC,
    Ogg Vorbis, then FFmpeg for MP3, MP4/M4A, AAC and CAF. Files FFmpeg decodes are held in memory
    whole, up to maxSecondsToDecode (see FfmpegAudioFormat). */
void registerTakeFormats (juce::AudioFormatManager& manager, double maxSecondsToDecode = 600.0);

/** A file read as a take: its start, mixed to mono. */
struct TakeFile
{
    /** The plain average of all the file's channels; empty when error is set. */
    std::vector<float> mono;
    double rate = 0.0;
    /** The file went on past the limit and only its start is in mono. */
    bool truncated = false;
    /** NaN or infinite samples (of the mix) that were replaced with silence. */
    std::size_t replaced = 0;
    /** "can't read " and the file name when no format could read it, or it holds no audio. */
    juce::String error;
};

/** Reads at most maxSeconds from the start of file with the first registered format that
    opens it and reads it; a file that none of them can read is tried with FFmpeg whatever its
    extension.
    Non-finite samples come back as silence, counted in replaced. */
TakeFile readTakeFile (const juce::File& file, double maxSeconds = 180.0);
