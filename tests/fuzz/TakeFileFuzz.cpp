// The dropped-file reader on arbitrary bytes under each extension a drop accepts. The first
// byte picks the extension; the rest is the file.

#include "FuzzTarget.h"
#include "processor/TakeFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
// The order of this list gives the first byte of an input its meaning, so the seeds look up their
// index in the same list.
juce::StringArray extensions() { return juce::StringArray::fromTokens (acceptedTakeExtensions, ";", ""); }

juce::File folder()
{
    // Made once per process; the process id in the name keeps fuzzers running side by side out of
    // each other's files.
    static const juce::File made = []
    {
        auto f =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("halvane-fuzz-" + juce::String (::getpid()));
        f.createDirectory();
        return f;
    }();
    return made;
}

void require (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "take file fuzz: %s\n", what);
        std::abort();
    }
}

// Encodes two short tones with the given format and puts the extension's index in front, the
// layout the target takes apart. Without a writer for that bit depth the seed is empty, and the
// target returns at once.
std::vector<std::uint8_t> fileOf (int extension, juce::AudioFormat& format, int bits)
{
    juce::MemoryBlock bytes;
    {
        juce::AudioBuffer<float> audio (2, 2000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.4f * std::sin ((float) i * (ch == 0 ? 0.05f : 0.11f)));
        // The writer owns the stream, and both must end with this scope before bytes is read:
        // closing them completes the header and trims the block to its true size.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, bits, {}, 0));
        if (writer == nullptr)
            return {};
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    std::vector<std::uint8_t> seed { (std::uint8_t) extension };
    const auto* data = static_cast<const std::uint8_t*> (bytes.getData());
    seed.insert (seed.end(), data, data + bytes.getSize());
    return seed;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Both data[0] and size - 1 below need at least one byte.
    if (size == 0)
        return 0;
    static const auto names = extensions();
    // The remainder lets any byte pick an extension: with five of them, 7 picks index 2.
    const auto file = folder().getChildFile ("take." + names[data[0] % names.size()]);
    file.replaceWithData (data + 1, size - 1);

    const auto take = readTakeFile (file, 10.0);
    // An error is a proper answer to damaged bytes, so only a take reported as good is checked.
    if (take.error.isEmpty())
    {
        require (! take.mono.empty(), "no error and no audio");
        require (std::isfinite (take.rate) && take.rate > 0.0, "no error and no usable rate");
        // One sample of slack for rounding: at 44100 Hz up to 441001 samples pass.
        require ((double) take.mono.size() <= take.rate * 10.0 + 1.0, "more than the limit");
    }
    file.deleteFile();
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds()
{
    const auto names = extensions();
    std::vector<std::vector<std::uint8_t>> seeds;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    seeds.push_back (fileOf (names.indexOf ("wav"), wav, 16));
    seeds.push_back (fileOf (names.indexOf ("wav"), wav, 32));
    seeds.push_back (fileOf (names.indexOf ("aiff"), aiff, 24));
    seeds.push_back (fileOf (names.indexOf ("flac"), flac, 16));
    seeds.push_back (fileOf (names.indexOf ("ogg"), ogg, 16));
    // The cut keeps the extension byte and the header but can end inside the audio: the 16-bit WAV
    // has 8000 bytes of samples alone.
    for (auto& s : seeds)
        if (s.size() > 1)
            s.resize (std::min (s.size(), (size_t) 6000)); // a start of each: small inputs mutate faster
    return seeds;
}
