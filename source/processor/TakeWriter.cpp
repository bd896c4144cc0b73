#include "processor/TakeWriter.h"

#include <cmath>

bool exceedsFullScale (const float* samples, size_t count) noexcept
{
    for (size_t k = 0; k < count; ++k)
        if (std::abs (samples[k]) > 1.0f)
            return true;
    return false;
}

TakeWavFormat writeTakeWav (const juce::File& file, const float* samples, size_t count, double rate)
{
    const bool asFloat = exceedsFullScale (samples, count);

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk() || ! stream->setPosition (0) || stream->truncate().failed())
        return TakeWavFormat::failed;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, juce::AudioChannelSet::mono(), asFloat ? 32 : 24, {}, 0));
    if (writer == nullptr)
        return TakeWavFormat::failed;
    stream.release(); // the writer owns it now

    bool ok = true;
    for (size_t pos = 0; ok && pos < count;)
    {
        // The writer takes an int count; a block at a time keeps any length in range.
        const auto n = (int) std::min<size_t> (count - pos, 1 << 20);
        const float* channel[] = { samples + pos };
        ok = writer->writeFromFloatArrays (channel, 1, n);
        pos += (size_t) n;
    }
    writer.reset(); // finalises the header and closes the file

    if (! ok)
    {
        file.deleteFile();
        return TakeWavFormat::failed;
    }
    return asFloat ? TakeWavFormat::float32 : TakeWavFormat::pcm24;
}
