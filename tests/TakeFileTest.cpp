#include "processor/TakeFile.h"
#include "cli/Spectrogram.h"
#include "processor/FfmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr double toneHz = 440.0;

/** Left at 0.5 and right at 0.25 of the same sine, so the mono mix is 0.375 of it: a dropped
    channel, a sum instead of an average or a swapped weight each give another level. */
Channels stereoTone (double rate, int length)
{
    Channels c (2, std::vector<float> ((size_t) length));

    for (int k = 0; k < length; ++k)
    {
        const auto s = std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * k / rate);
        c[0][(size_t) k] = (float) (0.5 * s);
        c[1][(size_t) k] = (float) (0.25 * s);
    }

    return c;
}

double expectedMono (double rate, int k) { return 0.375 * std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * k / rate); }

/** A folder of fixtures that disappears with the test. */
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("takefile", "");

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
};

bool writeWithJuce (juce::AudioFormat& format, const juce::File& file, double rate, const Channels& channels, int bits,
                    int quality = 0)
{
    file.deleteFile();
    auto out = file.createOutputStream();

    if (out == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (out.get(), rate, (unsigned int) channels.size(), bits, {}, quality));

    if (writer == nullptr)
        return false;

    out.release();
    std::vector<const float*> pointers;

    for (auto& c : channels)
        pointers.push_back (c.data());

    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
}

enum class Encoded
{
    written,
    noEncoder,
    failed
};

/** Encodes with FFmpeg's own encoders and muxers, so the compressed fixtures exist wherever the
    libraries do. */
Encoded writeWithFfmpeg (const juce::File& file, const char* muxer, const char* encoder, int rate, const Channels& channels,
                         int bitRate = 128000)
{
    const AVCodec* codec = avcodec_find_encoder_by_name (encoder);

    if (codec == nullptr)
        return Encoded::noEncoder;

    file.deleteFile();
    const auto path = file.getFullPathName().toStdString();

    AVFormatContext* format = nullptr;

    if (avformat_alloc_output_context2 (&format, nullptr, muxer, path.c_str()) < 0)
        return Encoded::failed;

    AVCodecContext* context = avcodec_alloc_context3 (codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    auto finish = [&] (Encoded result)
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&context);

        if (format->pb != nullptr)
            avio_closep (&format->pb);

        avformat_free_context (format);
        return result;
    };

    // Lossless codecs take integers; the first of these the encoder accepts is used.
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;

    for (auto wanted : { AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P })
        for (auto* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE && sampleFormat == AV_SAMPLE_FMT_NONE; ++f)
            if (*f == wanted)
                sampleFormat = wanted;

    AVStream* stream = avformat_new_stream (format, nullptr);

    if (context == nullptr || packet == nullptr || frame == nullptr || stream == nullptr || sampleFormat == AV_SAMPLE_FMT_NONE)
        return finish (Encoded::failed);

    context->sample_rate = rate;
    context->sample_fmt = sampleFormat;
    context->bit_rate = bitRate;
    context->time_base = AVRational { 1, rate };
    av_channel_layout_default (&context->ch_layout, (int) channels.size());

    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (avcodec_open2 (context, codec, nullptr) < 0 || avcodec_parameters_from_context (stream->codecpar, context) < 0)
        return finish (Encoded::failed);

    stream->time_base = context->time_base;

    if (avio_open (&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header (format, nullptr) < 0)
        return finish (Encoded::failed);

    auto writePackets = [&]
    {
        while (avcodec_receive_packet (context, packet) >= 0)
        {
            av_packet_rescale_ts (packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;

            if (av_interleaved_write_frame (format, packet) < 0)
                return false;
        }

        return true;
    };

    const int total = (int) channels[0].size();
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    const bool shortLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

    for (int pos = 0; pos < total; pos += frameSize)
    {
        const int count = std::min (frameSize, total - pos);

        av_frame_unref (frame);
        frame->nb_samples = shortLastFrame ? count : frameSize;
        frame->format = sampleFormat;
        frame->sample_rate = rate;
        frame->pts = pos;

        if (av_channel_layout_copy (&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer (frame, 0) < 0)
            return finish (Encoded::failed);

        for (size_t c = 0; c < channels.size(); ++c)
        {
            for (int k = 0; k < frame->nb_samples; ++k)
            {
                const double x = k < count ? channels[c][(size_t) (pos + k)] : 0.0;

                if (sampleFormat == AV_SAMPLE_FMT_FLTP)
                    reinterpret_cast<float*> (frame->extended_data[c])[k] = (float) x;
                else if (sampleFormat == AV_SAMPLE_FMT_S16P)
                    reinterpret_cast<int16_t*> (frame->extended_data[c])[k] = (int16_t) std::lrint (x * 32767.0);
                else
                    reinterpret_cast<int32_t*> (frame->extended_data[c])[k] = (int32_t) std::lrint (x * 2147483647.0);
            }
        }

        if (avcodec_send_frame (context, frame) < 0 || ! writePackets())
            return finish (Encoded::failed);
    }

    if (avcodec_send_frame (context, nullptr) < 0 || ! writePackets() || av_write_trailer (format) < 0)
        return finish (Encoded::failed);

    return finish (Encoded::written);
}

/** Sun audio: a container FFmpeg reads but that no recorder of voice memos writes. */
void writeSunAudio (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write (".snd", 4);

    for (int field : { 24, 2 * 8000, 3, 8000, 1 }) // data offset, size, 16-bit linear, rate, channels
        out.writeIntBigEndian (field);

    for (int k = 0; k < 8000; ++k)
        out.writeShortBigEndian ((short) (10000.0 * std::sin (0.1 * k)));

    file.replaceWithData (out.getData(), out.getDataSize());
}

void writeNoise (const juce::File& file, int numBytes)
{
    juce::Random random (1234);
    juce::MemoryBlock bytes ((size_t) numBytes);

    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);

    file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Amplitude of the 440 Hz component over samples [from, to), by least squares against a sine
    and a cosine, so a codec's delay does not matter; and the RMS of what remains, which is large
    when the pitch or the rate is wrong. */
struct ToneFit
{
    double amplitude, residual;
};

ToneFit fitTone (const std::vector<float>& x, double rate, size_t from, size_t to)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;

    for (size_t k = from; k < to; ++k)
    {
        const auto w = 2.0 * juce::MathConstants<double>::pi * toneHz * (double) k / rate;
        const auto s = std::sin (w), c = std::cos (w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[k] * s;
        xc += x[k] * c;
    }

    const auto det = ss * cc - sc * sc;
    const auto a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double err = 0;

    for (size_t k = from; k < to; ++k)
    {
        const auto w = 2.0 * juce::MathConstants<double>::pi * toneHz * (double) k / rate;
        const auto e = x[k] - a * std::sin (w) - b * std::cos (w);
        err += e * e;
    }

    return { std::sqrt (a * a + b * b), std::sqrt (err / (double) (to - from)) };
}

//==============================================================================
enum class Writer
{
    wav,
    aiff,
    flac,
    ogg,
    ffmpeg
};

struct FormatCase
{
    const char* name;
    const char* fileName;
    Writer writer;
    int rate;
    const char* muxer = nullptr;
    const char* encoder = nullptr;
    // Largest difference from the mixed tone per sample, or 0 for a lossy codec, which is
    // judged by the level and pitch of what it gives back instead.
    double sampleTolerance = 0.0;
    // Samples a decoder may add: encoders prime with silence and pad the last frame, and only
    // some containers say how much to cut again.
    int extraSamples = 0;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

// 24-bit integers: one step is 1.2e-7. ALAC is fed 16-bit samples here: one step is 3.1e-5.
const FormatCase formatCases[] = {
    { "Wav", "take.wav", Writer::wav, 44100, nullptr, nullptr, 1.0e-6 },
    { "Aiff", "take.aiff", Writer::aiff, 22050, nullptr, nullptr, 1.0e-6 },
    { "Flac", "take.flac", Writer::flac, 48000, nullptr, nullptr, 1.0e-6 },
    // libvorbisfile trims priming and padding from the granule positions: exact length.
    { "OggVorbis", "take.ogg", Writer::ogg, 32000 },
    // The MP4 muxer notes the AAC encoder's priming and padding, and both are cut again.
    { "M4aAac", "memo.m4a", Writer::ffmpeg, 48000, "ipod", "aac" },
    { "M4aAlac", "memo lossless.m4a", Writer::ffmpeg, 44100, "ipod", "alac", 1.0e-4 },
    // ADTS carries no edit information: 1024 samples of priming plus the last frame's padding.
    { "AdtsAac", "memo.aac", Writer::ffmpeg, 44100, "adts", "aac", 0.0, 2048 },
    // FFmpeg's CAF muxer cannot hold AAC, so CAF is read here with IMA ADPCM ("ima4"), padded to
    // whole 64-sample packets, and with ALAC.
    { "CafIma4", "memo.caf", Writer::ffmpeg, 44100, "caf", "adpcm_ima_qt", 0.0, 63 },
    { "CafAlac", "memo lossless.caf", Writer::ffmpeg, 24000, "caf", "alac", 1.0e-4 },
    // FFmpeg reads the LAME header's delay and padding: exact.
    { "Mp3", "take.mp3", Writer::ffmpeg, 44100, "mp3", "libmp3lame" },
    // A memo saved with the wrong extension reaches FFmpeg, which reads the LAME header: exact.
    { "Mp3NamedM4a", "memo from mp3.m4a", Writer::ffmpeg, 44100, "mp3", "libmp3lame" },
};

class TakeFileFormats : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (TakeFileFormats, ReadsStereoAsTheAverageOfItsChannels)
{
    const auto& c = GetParam();
    const int length = c.rate / 2;
    const auto source = stereoTone (c.rate, length);

    TempFolder temp;
    const auto file = temp / c.fileName;

    if (c.writer == Writer::ffmpeg)
    {
        const auto result = writeWithFfmpeg (file, c.muxer, c.encoder, c.rate, source);

        if (result == Encoded::noEncoder)
            GTEST_SKIP() << "this FFmpeg has no " << c.encoder << " encoder";

        ASSERT_EQ (result, Encoded::written);
    }
    else
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        juce::OggVorbisAudioFormat ogg;
        juce::AudioFormat* formats[] = { &wav, &aiff, &flac, &ogg };
        const bool isOgg = c.writer == Writer::ogg;

        ASSERT_TRUE (writeWithJuce (*formats[(int) c.writer], file, c.rate, source, isOgg ? 16 : 24, isOgg ? 8 : 0));
    }

    const auto take = readTakeFile (file);

    ASSERT_EQ (take.error, "");
    EXPECT_EQ (take.rate, (double) c.rate);
    EXPECT_FALSE (take.truncated);
    ASSERT_GE (take.mono.size(), (size_t) length);
    EXPECT_LE (take.mono.size(), (size_t) (length + c.extraSamples));

    if (c.sampleTolerance > 0.0)
    {
        double worst = 0.0;

        for (int k = 0; k < length; ++k)
            worst = std::max (worst, std::abs (take.mono[(size_t) k] - expectedMono (c.rate, k)));

        EXPECT_LE (worst, c.sampleTolerance);
    }
    else
    {
        // The middle of the take, away from codec start-up and the cut-off end. At 128 kbit/s the
        // codecs give a pure tone back with its level up to 5 % off (LAME) and noise of up to
        // 0.02 RMS (FFmpeg's AAC); a wrong mix is a third off or more, and a wrong pitch or
        // rate leaves the whole tone, 0.27 RMS, in the residual.
        const auto fit = fitTone (take.mono, c.rate, take.mono.size() / 5, take.mono.size() * 4 / 5);

        EXPECT_NEAR (fit.amplitude, 0.375, 0.375 * 0.1);
        EXPECT_LT (fit.residual, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P (AllFormats, TakeFileFormats, ::testing::ValuesIn (formatCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (TakeFile, MixesEveryChannelWithEqualWeight)
{
    for (int numChannels : { 1, 4 })
    {
        SCOPED_TRACE (numChannels);

        // Each channel a different ramp, so a missing channel or misplaced sample changes the mix.
        Channels source ((size_t) numChannels, std::vector<float> (1000));

        for (int ch = 0; ch < numChannels; ++ch)
            for (int k = 0; k < 1000; ++k)
                source[(size_t) ch][(size_t) k] = (float) ((ch + 1) * 0.2 * (k % 100) / 100.0 - 0.1 * ch);

        TempFolder temp;
        const auto file = temp / "channels.wav";
        juce::WavAudioFormat wav;
        ASSERT_TRUE (writeWithJuce (wav, file, 16000, source, 24));

        const auto take = readTakeFile (file);

        ASSERT_EQ (take.error, "");
        ASSERT_EQ (take.mono.size(), 1000u);

        for (size_t k = 0; k < 1000; ++k)
        {
            double mean = 0.0;

            for (auto& ch : source)
                mean += ch[k] / (double) numChannels;

            ASSERT_NEAR (take.mono[k], mean, 1.0e-6) << "sample " << k;
        }
    }
}

TEST (TakeFile, ALowRateMp3ThatJucesDecoderRefusesIsReadByFfmpeg)
{
    // 22.05 kHz, 48 kbit/s mono MPEG-2 Layer III: how answering machines and many voice-memo
    // apps save speech.
    const int rate = 22050, length = 22050;
    const auto tone = stereoTone (rate, length);
    const Channels mono { tone[0] };

    TempFolder temp;
    const auto file = temp / "answering machine.mp3";
    const auto result = writeWithFfmpeg (file, "mp3", "libmp3lame", rate, mono, 48000);
    if (result == Encoded::noEncoder)
        GTEST_SKIP() << "this FFmpeg has no libmp3lame encoder";
    ASSERT_EQ (result, Encoded::written);

    juce::MP3AudioFormat juceMp3;
    std::unique_ptr<juce::AudioFormatReader> juceReader (juceMp3.createReaderFor (file.createInputStream().release(), true));
    // JUCE's decoder opens it, but counts MPEG-1's 1152 samples per frame (twice the length)
    // and fails when asked for the samples it claims.
    bool juceReadsIt = false;
    if (juceReader != nullptr && juceReader->lengthInSamples > 0)
    {
        juce::AudioBuffer<float> all (1, (int) juceReader->lengthInSamples);
        juceReadsIt =
            juceReader->read (&all, 0, all.getNumSamples(), 0, true, false) && juceReader->lengthInSamples < length + 4096;
    }
    EXPECT_FALSE (juceReadsIt) << "JUCE's decoder reads it whole: the case no longer shows anything";

    const auto take = readTakeFile (file);
    ASSERT_EQ (take.error, "");
    EXPECT_EQ (take.rate, rate);
    ASSERT_EQ (take.mono.size(), (size_t) length);
    double sum = 0.0;
    for (size_t k = 2000; k < (size_t) length - 2000; ++k)
        sum += (double) take.mono[k] * take.mono[k];
    EXPECT_NEAR (std::sqrt (sum / (double) (length - 4000)), 0.5 / std::sqrt (2.0), 0.03);
}

TEST (TakeFile, NonFiniteSamplesAreReadAsSilenceAndCounted)
{
    Channels source (1, std::vector<float> (4000));
    for (size_t k = 0; k < 4000; ++k)
        source[0][k] = 0.25f * (float) std::sin ((double) k * 0.01);
    source[0][100] = std::numeric_limits<float>::quiet_NaN();
    source[0][200] = std::numeric_limits<float>::infinity();
    source[0][300] = -std::numeric_limits<float>::infinity();

    TempFolder temp;
    const auto file = temp / "float take.wav";
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, file, 48000, source, 32));

    const auto take = readTakeFile (file);
    ASSERT_EQ (take.error, "");
    ASSERT_EQ (take.mono.size(), 4000u);
    EXPECT_EQ (take.replaced, 3u);
    for (size_t k = 0; k < 4000; ++k)
    {
        const float expected = k == 100 || k == 200 || k == 300 ? 0.0f : source[0][k];
        ASSERT_EQ (take.mono[k], expected) << k;
    }
}

TEST (TakeFile, KeepsOnlyTheStartOfALongFile)
{
    struct Case
    {
        int rate, length;
        double maxSeconds;
        size_t expectedLength;
        bool truncated;
    };

    const Case cases[] = {
        { 8000, 8000, 0.25, 2000, true },
        { 8000, 2000, 0.25, 2000, false },
        { 8000, 1999, 0.25, 1999, false },
        // 5441.94 samples: the limit rounds down.
        { 44100, 10000, 0.1234, 5441, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.length << " samples, " << c.maxSeconds << " s");

        Channels source (1, std::vector<float> ((size_t) c.length));

        for (int k = 0; k < c.length; ++k)
            source[0][(size_t) k] = (float) k / (float) c.length - 0.5f;

        TempFolder temp;
        const auto file = temp / "long.wav";
        juce::WavAudioFormat wav;
        ASSERT_TRUE (writeWithJuce (wav, file, c.rate, source, 24));

        const auto take = readTakeFile (file, c.maxSeconds);

        ASSERT_EQ (take.error, "");
        EXPECT_EQ (take.truncated, c.truncated);
        ASSERT_EQ (take.mono.size(), c.expectedLength);

        for (size_t k = 0; k < c.expectedLength; ++k)
            ASSERT_NEAR (take.mono[k], source[0][k], 1.0e-6) << "sample " << k;
    }
}

// FFmpeg's reader holds only a limited stretch of the file, so whether the file went on must
// still be known at the limit.
TEST (TakeFile, KeepsOnlyTheStartOfALongCompressedFile)
{
    TempFolder temp;
    const auto file = temp / "long.m4a";
    const auto result = writeWithFfmpeg (file, "ipod", "aac", 16000, stereoTone (16000, 3 * 16000));
    ASSERT_EQ (result, Encoded::written);

    struct Case
    {
        double maxSeconds;
        size_t expectedLength;
        bool truncated;
    };

    // 3 s: beyond the limit FFmpeg decodes (maxSeconds + 1) in the first case, inside it in the
    // second, and the whole file in the third.
    for (const auto& c : { Case { 0.25, 4000, true }, Case { 2.5, 40000, true }, Case { 3.0, 48000, false } })
    {
        SCOPED_TRACE (c.maxSeconds);
        const auto take = readTakeFile (file, c.maxSeconds);

        ASSERT_EQ (take.error, "");
        EXPECT_EQ (take.truncated, c.truncated);
        EXPECT_EQ (take.mono.size(), c.expectedLength);
    }
}

TEST (TakeFile, UnreadableFilesAreReportedByName)
{
    enum Content
    {
        noise,
        empty,
        noAudio,
        otherContainer,
        missing
    };

    struct Case
    {
        const char* fileName;
        Content content;
    };

    const Case cases[] = {
        { "noise.m4a", noise },    { "noise.aac", noise },      { "noise.caf", noise },
        { "noise.wav", noise },    { "empty.m4a", empty },      { "empty.wav", empty },
        { "silent.wav", noAudio }, { "missing.flac", missing }, { "sun audio.m4a", otherContainer },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);

        TempFolder temp;
        const auto file = temp / c.fileName;

        if (c.content == noise)
            writeNoise (file, 8192);
        else if (c.content == empty)
            file.create();
        else if (c.content == noAudio)
        {
            juce::WavAudioFormat wav;
            ASSERT_TRUE (writeWithJuce (wav, file, 48000, Channels (2), 16));
        }
        else if (c.content == otherContainer)
            writeSunAudio (file);

        const auto take = readTakeFile (file);

        EXPECT_EQ (take.error, juce::String ("can't read ") + c.fileName);
        EXPECT_TRUE (take.mono.empty());
    }
}

TEST (TakeFile, EveryAcceptedExtensionHasAFormat)
{
    juce::AudioFormatManager manager;
    registerTakeFormats (manager);

    const auto extensions = juce::StringArray::fromTokens (acceptedTakeExtensions, ";", "");
    for (auto& extension : extensions)
        EXPECT_NE (manager.findFormatForFileExtension (extension), nullptr) << extension;
}

//==============================================================================
/** A stream over fixed bytes that says when it is deleted. */
class WatchedStream : public juce::MemoryInputStream
{
public:
    WatchedStream (const juce::MemoryBlock& bytes, bool& deletedFlag)
        : juce::MemoryInputStream (bytes, true),
          deleted (deletedFlag)
    {
    }

    ~WatchedStream() override { deleted = true; }

private:
    bool& deleted;
};

juce::MemoryBlock encodedMemo (int rate, int length)
{
    TempFolder temp;
    const auto file = temp / "memo.m4a";

    if (writeWithFfmpeg (file, "ipod", "aac", rate, stereoTone (rate, length)) != Encoded::written)
        return {};

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

TEST (FfmpegAudioFormat, OwnsTheStreamOnlyWhenItOpens)
{
    // Four seconds, more than FFmpeg reads ahead (32 KB), so that the demuxer has to seek
    // through the stream to find the index at the end of the file.
    const auto memo = encodedMemo (16000, 64000);
    ASSERT_GT (memo.getSize(), 40000u);

    juce::MemoryBlock noise (4096);
    juce::Random random (99);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    // Junk in front, so that a stream read from where it stands, not from byte 0, is needed.
    const int offset = 37;

    struct Case
    {
        const char* name;
        const juce::MemoryBlock* content;
        bool deleteIfFails;
    };

    for (const auto& c : { Case { "memo", &memo, false }, Case { "memo", &memo, true }, Case { "noise", &noise, false },
                           Case { "noise", &noise, true } })
    {
        SCOPED_TRACE (testing::Message() << c.name << (c.deleteIfFails ? ", delete if it fails" : ", keep if it fails"));

        juce::MemoryBlock bytes (offset, true);
        bytes.append (c.content->getData(), c.content->getSize());

        bool deleted = false;
        auto* stream = new WatchedStream (bytes, deleted);
        stream->setPosition (offset);

        FfmpegAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, c.deleteIfFails));

        if (c.content == &memo)
        {
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, 64000);
            EXPECT_FALSE (deleted) << "the reader still owns its stream";
            reader.reset();
            EXPECT_TRUE (deleted);
        }
        else
        {
            EXPECT_EQ (reader, nullptr);
            EXPECT_EQ (deleted, c.deleteIfFails);

            if (! c.deleteIfFails)
            {
                // Still the caller's, and where it was, for the next format to try.
                EXPECT_EQ (stream->getPosition(), offset);
                delete stream;
            }
        }
    }
}

TEST (FfmpegAudioFormat, ReadsFromAnyPosition)
{
    const int rate = 16000, length = 6000;
    const auto memo = encodedMemo (rate, length);
    ASSERT_GT (memo.getSize(), 0u);

    FfmpegAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (memo, false), true));
    ASSERT_NE (reader, nullptr);

    EXPECT_EQ (reader->sampleRate, (double) rate);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, length);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> whole (2, length);
    ASSERT_TRUE (reader->read (&whole, 0, length, 0, true, true));

    struct Case
    {
        juce::int64 start;
        int count;
    };

    // Forwards, backwards, across the end and wholly past it: past the end reads as silence.
    for (const auto& c : { Case { 4000, 1500 }, Case { 17, 3001 }, Case { length - 100, 300 }, Case { length + 50, 64 } })
    {
        SCOPED_TRACE (testing::Message() << "from " << c.start << ", " << c.count << " samples");

        juce::AudioBuffer<float> part (2, c.count);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (part.getWritePointer (ch), 9.0f, c.count);

        ASSERT_TRUE (reader->read (&part, 0, c.count, c.start, true, true));

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < c.count; ++k)
            {
                const auto pos = c.start + k;
                const float expected = pos < length ? whole.getSample (ch, (int) pos) : 0.0f;
                ASSERT_EQ (part.getSample (ch, k), expected) << "channel " << ch << ", sample " << k;
            }
    }
}

TEST (FfmpegAudioFormat, StopsDecodingAtItsLimit)
{
    const auto memo = encodedMemo (16000, 16000);
    ASSERT_GT (memo.getSize(), 0u);

    FfmpegAudioFormat format (0.25);
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (memo, false), true));

    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4000);
}

} // namespace

//==============================================================================
// The command-line renderer reads files exactly as a drop does; these run it as a user would.
namespace
{
struct Run
{
    int exitCode;
    std::string out, err;
};

Run runRenderer (const juce::String& arguments)
{
    TempFolder logs;
    const auto errFile = logs / "stderr.txt";
    const auto command = "'" HALVANE_CLI "' " + arguments + " 2>'" + errFile.getFullPathName() + "'";
    Run run { -1, {}, {} };
    if (FILE* pipe = popen (command.toRawUTF8(), "r"))
    {
        char chunk[512];
        while (fgets (chunk, sizeof chunk, pipe) != nullptr)
            run.out += chunk;
        const int status = pclose (pipe);
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    run.err = errFile.loadFileAsString().toStdString();
    return run;
}

juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (f.createInputStream().release(), true));
}
} // namespace

TEST (Renderer, WritesFiveRenditionsPerFileAndReportsUnreadableOnes)
{
    TempFolder folder;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE (writeWithJuce (wav, folder / "sung.wav", 44100.0, stereoTone (44100.0, 44100), 24));
    ASSERT_TRUE (writeWithJuce (flac, folder / "memo.flac", 48000.0, stereoTone (48000.0, 30000), 24));
    ASSERT_TRUE (writeWithJuce (ogg, folder / "room.ogg", 48000.0, stereoTone (48000.0, 30000), 16, 5));
    ASSERT_EQ (writeWithFfmpeg (folder / "phone.m4a", "mp4", "aac", 48000, stereoTone (48000.0, 30000)), Encoded::written);
    writeNoise (folder / "corrupt.wav", 3000);
    const auto out = folder / "out";

    const auto run =
        runRenderer ("restore " + quoted (folder / "sung.wav") + " " + quoted (folder / "memo.flac") + " "
                     + quoted (folder / "room.ogg") + " " + quoted (folder / "phone.m4a") + " " + quoted (folder / "corrupt.wav")
                     + " " + quoted (folder / "missing.flac") + " -o " + quoted (out));
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_NE (run.err.find ("can't read corrupt.wav"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("can't read missing.flac"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("restoration model"), std::string::npos) << "it says which model it used";

    const std::pair<const char*, double> inputs[] = {
        { "sung", 44100.0 }, { "memo", 48000.0 }, { "room", 48000.0 }, { "phone", 48000.0 }
    };
    for (const auto& [name, rate] : inputs)
        for (const char* suffix : { ".restored.wav", ".voiced.wav", ".finished.wav", ".voiced-finished.wav", ".halvane.wav" })
        {
            const auto file = out.getChildFile (juce::String (name) + suffix);
            EXPECT_NE (run.out.find (file.getFullPathName().toStdString()), std::string::npos) << file.getFileName();
            auto reader = openWav (file);
            ASSERT_NE (reader, nullptr) << file.getFileName();
            EXPECT_EQ (reader->numChannels, 1u);
            EXPECT_DOUBLE_EQ (reader->sampleRate, rate);
            EXPECT_GT (reader->lengthInSamples, 0);

            // 24-bit, unless a sample lies past full scale: then 32-bit float, and it says so.
            juce::AudioBuffer<float> samples (1, (int) reader->lengthInSamples);
            reader->read (&samples, 0, samples.getNumSamples(), 0, true, false);
            const bool overFullScale = samples.getMagnitude (0, 0, samples.getNumSamples()) > 1.0f;
            const bool saidFloat =
                run.err.find (file.getFileName().toStdString() + " is a 32-bit float WAV") != std::string::npos;
            EXPECT_EQ (reader->bitsPerSample, overFullScale ? 32u : 24u) << file.getFileName();
            EXPECT_EQ (reader->usesFloatingPointData, overFullScale) << file.getFileName();
            EXPECT_EQ (saidFloat, reader->usesFloatingPointData) << file.getFileName();
        }
    EXPECT_EQ (openWav (out.getChildFile ("sung.restored.wav"))->lengthInSamples, 44100);
}

TEST (Renderer, NeverOverwritesAnInputAndSaysWhenItCutsAFile)
{
    TempFolder folder;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, folder / "a.wav", 48000.0, stereoTone (48000.0, 3 * 48000), 24));
    ASSERT_TRUE (writeWithJuce (wav, folder / "a.restored.wav", 48000.0, stereoTone (48000.0, 24000), 24));
    const auto before = (folder / "a.restored.wav").loadFileAsString();

    const auto run = runRenderer ("restore " + quoted (folder / "a.wav") + " " + quoted (folder / "a.restored.wav")
                                  + " --max-seconds 1 --rate 44100 --mic off --finish 1");
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("it is one of the inputs"), std::string::npos) << run.err;
    EXPECT_EQ ((folder / "a.restored.wav").loadFileAsString(), before);
    EXPECT_NE (run.err.find ("only its first 1 s"), std::string::npos) << run.err;

    auto heard = openWav (folder / "a.halvane.wav");
    ASSERT_NE (heard, nullptr);
    EXPECT_EQ (heard->lengthInSamples, 44100) << "cut at 1 s, written at --rate";
}

TEST (Renderer, RefusesBadArguments)
{
    const char* bad[] = { "",
                          "render x.wav",
                          "restore",
                          "restore x.wav --finish 2",
                          "restore x.wav --mic maybe",
                          "restore x.wav --mic-model sm58",
                          "restore x.wav --rate abc",
                          "restore x.wav --bogus" };
    for (const char* arguments : bad)
    {
        const auto run = runRenderer (arguments);
        EXPECT_EQ (run.exitCode, 2) << arguments;
        EXPECT_EQ (run.err.rfind ("halvane: ", 0), 0u) << arguments << ": " << run.err;
    }
}

TEST (Renderer, RestoresAFileHoldingANaNAndSaysSo)
{
    // One NaN used to leave five renditions of silence behind an exit code of 0.
    TempFolder folder;
    auto source = stereoTone (48000.0, 48000);
    source[0][12345] = std::numeric_limits<float>::quiet_NaN();
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, folder / "float take.wav", 48000.0, source, 32));
    const auto out = folder / "out";

    const auto run = runRenderer ("restore " + quoted (folder / "float take.wav") + " -o " + quoted (out));
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("float take.wav holds 1 NaN or infinite sample"), std::string::npos) << run.err;

    for (const char* suffix : { ".restored.wav", ".halvane.wav" })
    {
        auto reader = openWav (out.getChildFile (juce::String ("float take") + suffix));
        ASSERT_NE (reader, nullptr) << suffix;
        juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false));
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, k))) << suffix << " " << k;
        EXPECT_GT (buffer.getRMSLevel (0, 4800, 38400), 0.05f) << suffix;
    }
}

namespace
{
/** Brightness statistics of a region of the picture given in fractions of its size. */
struct Region
{
    double meanBrightness;
    int colours;
};

Region regionOf (const juce::Image& image, float x0, float x1, float y0, float y1)
{
    std::set<juce::uint32> colours;
    double sum = 0.0;
    int count = 0;
    for (int y = (int) (y0 * image.getHeight()); y < (int) (y1 * image.getHeight()); ++y)
        for (int x = (int) (x0 * image.getWidth()); x < (int) (x1 * image.getWidth()); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            colours.insert (c.getARGB());
            sum += c.getPerceivedBrightness();
            ++count;
        }
    return { sum / count, (int) colours.size() };
}
} // namespace

TEST (Renderer, DrawsTheInputAboveTheTakeAsHeard)
{
    // A second of silence, then a second of a harmonic tone over faint hiss: in both panels the
    // left half must stay dark and the right half must show a spectrum of many colours.
    TempFolder folder;
    constexpr double rate = 48000.0;
    Channels take (1, std::vector<float> (2 * 48000, 0.0f));
    juce::Random random (7);
    for (int k = 48000; k < 2 * 48000; ++k)
    {
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * k / rate) / h;
        take[0][(size_t) k] = (float) (0.2 * s + 0.003 * (random.nextDouble() * 2.0 - 1.0));
    }
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, folder / "phrase.wav", rate, take, 24));

    const auto out = folder / "out";
    const auto run = runRenderer ("restore " + quoted (folder / "phrase.wav") + " --spectrogram -o " + quoted (out));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto png = out.getChildFile ("phrase.spectrogram.png");
    EXPECT_NE (run.out.find (png.getFullPathName().toStdString()), std::string::npos) << run.out;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), hv::spectrogramWidth);
    EXPECT_EQ (image.getHeight(), hv::spectrogramHeight);

    const std::pair<const char*, std::pair<float, float>> panels[] = { { "input", { 0.12f, 0.45f } },
                                                                       { "as heard", { 0.58f, 0.90f } } };
    for (const auto& [name, rows] : panels)
    {
        const auto silent = regionOf (image, 0.12f, 0.40f, rows.first, rows.second);
        const auto sounding = regionOf (image, 0.60f, 0.88f, rows.first, rows.second);
        EXPECT_GE (sounding.colours, 100) << name;
        EXPECT_GT (sounding.meanBrightness, silent.meanBrightness + 0.1) << name;
    }

    const auto without = runRenderer ("restore " + quoted (folder / "phrase.wav") + " -o " + quoted (folder / "plain"));
    EXPECT_EQ (without.exitCode, 0) << without.err;
    EXPECT_FALSE ((folder / "plain").getChildFile ("phrase.spectrogram.png").exists()) << "only when asked for";
}
