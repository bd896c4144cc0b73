#pragma once

// Audio files for the file-reading tests: tones written with JUCE's writers and with FFmpeg's own
// encoders and muxers, a container no recorder writes, plain noise, and a fit of the tone in what
// a reader gives back.

#include "FreshTempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace fixtures
{
using Channels = std::vector<std::vector<float>>;

inline constexpr double toneHz = 440.0;

/** Left at 0.5 and right at 0.25 of the same sine, so the mono mix is 0.375 of it: a dropped
    channel, a sum instead of an average or a swapped weight each give another level. */
inline Channels stereoTone (double rate, int length)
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

inline double expectedMono (double rate, int k)
{
    return 0.375 * std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * k / rate);
}

/** A folder of fixtures that disappears with the test. */
struct TempFolder
{
    juce::File dir = freshTempFolder ("takefile");

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
};

inline bool writeWithJuce (juce::AudioFormat& format, const juce::File& file, double rate, const Channels& channels, int bits,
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
inline Encoded writeWithFfmpeg (const juce::File& file, const char* muxer, const char* encoder, int rate,
                                const Channels& channels, int bitRate = 128000)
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
inline void writeSunAudio (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write (".snd", 4);

    for (int field : { 24, 2 * 8000, 3, 8000, 1 }) // data offset, size, 16-bit linear, rate, channels
        out.writeIntBigEndian (field);

    for (int k = 0; k < 8000; ++k)
        out.writeShortBigEndian ((short) (10000.0 * std::sin (0.1 * k)));

    file.replaceWithData (out.getData(), out.getDataSize());
}

inline void writeNoise (const juce::File& file, int numBytes)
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

inline ToneFit fitTone (const std::vector<float>& x, double rate, size_t from, size_t to)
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
} // namespace fixtures
