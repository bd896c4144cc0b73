#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>

/** How writeTakeWav wrote a file. */
enum class TakeWavFormat
{
    failed,  // the file or its writer could not be created, or writing stopped short
    pcm24,   // 24-bit integer PCM
    float32, // 32-bit float, because a sample lies beyond full scale
};

/** Whether a sample lies beyond full scale, where integer PCM would clip it. */
bool exceedsFullScale (const float* samples, size_t count) noexcept;

/** Writes samples as a mono WAV file at rate, with no metadata, replacing any file of that
    name: 24-bit integer PCM, or 32-bit float when a sample exceeds full scale. Repaired peaks
    and the finish chain's loudness return can go past full scale; as integers those samples
    would be hard-clipped, as floats every one is kept. A file that could not be written whole
    is removed. */
TakeWavFormat writeTakeWav (const juce::File& file, const float* samples, size_t count, double rate);
