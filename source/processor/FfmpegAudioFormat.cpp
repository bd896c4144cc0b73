#include "processor/FfmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace
{
const char* const ffmpegFormatName = "FFmpeg file";

// The containers recorders write, also when a file carries the wrong extension (an MP3 saved as
// .m4a). FFmpeg's other demuxers (playlists that open further files, image sequences, dozens of
// rarely used formats) are kept away from whatever the user drops.
const char* const acceptedContainers = "mov,aac,caf,mp3,wav,flac,ogg";
constexpr int maxChannels = 64;
constexpr int maxSampleRate = 768000;
constexpr int ioBufferSize = 32768;

struct FormatCloser
{
    void operator() (AVFormatContext* c) const { avformat_close_input (&c); }
};

struct IoFreer
{
    void operator() (AVIOContext* io) const
    {
        // FFmpeg may have swapped the buffer it was given for one of its own.
        av_freep (&io->buffer);
        avio_context_free (&io);
    }
};

struct CodecFreer
{
    void operator() (AVCodecContext* c) const { avcodec_free_context (&c); }
};

struct PacketFreer
{
    void operator() (AVPacket* p) const { av_packet_free (&p); }
};

struct FrameFreer
{
    void operator() (AVFrame* f) const { av_frame_free (&f); }
};

struct ResamplerFreer
{
    void operator() (SwrContext* s) const { swr_free (&s); }
};

/** Presents a juce::InputStream to libavformat. Offsets are relative to where the stream stood
    when decoding began, the way every JUCE reader treats its stream. */
struct StreamIo
{
    juce::InputStream& stream;
    juce::int64 origin;

    static int read (void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<StreamIo*> (opaque);
        const auto n = self.stream.read (buffer, size);
        return n > 0 ? n : AVERROR_EOF;
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<StreamIo*> (opaque);
        const auto total = self.stream.getTotalLength();

        whence &= ~AVSEEK_FORCE;

        if (whence == AVSEEK_SIZE)
            return total >= 0 ? total - self.origin : AVERROR (ENOSYS);

        juce::int64 target = 0;

        switch (whence)
        {
            case SEEK_SET: target = self.origin + offset; break;
            case SEEK_CUR: target = self.stream.getPosition() + offset; break;
            case SEEK_END:
                if (total < 0)
                    return AVERROR (ENOSYS);
                target = total + offset;
                break;
            default: return AVERROR (EINVAL);
        }

        if (target < self.origin || ! self.stream.setPosition (target))
            return AVERROR (EIO);

        return target - self.origin;
    }
};

struct Decoded
{
    double rate = 0.0;
    std::vector<std::vector<float>> channels;
    juce::int64 length = 0;
};

/** Converts decoded frames of whatever sample format the codec produces to planar float at the
    first frame's rate and layout, and collects them. A stream that changes its format midway
    (chained ADTS streams can) is converted back to the first one's. */
class Collector
{
public:
    Collector (double maxSecondsToKeep, AVRational packetTimeBase) : maxSeconds (maxSecondsToKeep), timeBase (packetTimeBase) {}

    ~Collector()
    {
        av_channel_layout_uninit (&outLayout);
        av_channel_layout_uninit (&inLayout);
        av_channel_layout_uninit (&seenLayout);
    }

    /** False once nothing more is wanted: the limit is reached or the frames cannot be converted. */
    bool add (const AVFrame& frame, juce::int64 lengthEstimate)
    {
        if (done)
            return false;

        if (resampler == nullptr && ! start (frame, lengthEstimate))
            return stop();

        if (frame.sample_rate != inRate || frame.format != inFormat
            || av_channel_layout_compare (&frame.ch_layout, &seenLayout) != 0)
        {
            if (! drain() || ! configure (frame))
                return stop();
        }

        notePadding (frame);

        const int room = swr_get_out_samples (resampler.get(), frame.nb_samples);
        return room < 0 ? stop() : convert ((const uint8_t**) frame.extended_data, frame.nb_samples, room);
    }

    /** Call once after the last frame. */
    void finish()
    {
        if (! drain())
            return;

        result.length -= juce::jmin (padding, result.length);

        for (auto& c : result.channels)
            c.resize ((size_t) result.length);
    }

    std::optional<Decoded> take()
    {
        if (result.length <= 0)
            return std::nullopt;

        return std::move (result);
    }

private:
    double maxSeconds;
    AVRational timeBase;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    AVChannelLayout seenLayout {}, inLayout {}, outLayout {};
    int inRate = 0, inFormat = -1;
    juce::int64 limit = 0, padding = 0;
    bool done = false;
    Decoded result;

    bool stop()
    {
        done = true;
        return false;
    }

    // An encoder fills its last frame up with silence. An MP4 says so in that packet's duration
    // (the AAC decoder still returns the whole frame), so a file ends where its writer ended it.
    // Only the final frame's note counts: a damaged duration midway must not cut audio out.
    void notePadding (const AVFrame& frame)
    {
#if LIBAVUTIL_VERSION_MAJOR < 58
        const auto duration = frame.pkt_duration;
#else
        const auto duration = frame.duration;
#endif

        padding = 0;

        if (duration <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
            return;

        const auto played = av_rescale_q (duration, timeBase, AVRational { 1, frame.sample_rate });

        if (played < frame.nb_samples)
            padding = av_rescale (frame.nb_samples - played, (juce::int64) result.rate, frame.sample_rate);
    }

    /** Collects what the converter still holds. False once nothing more is wanted, as for add. */
    bool drain()
    {
        if (done)
            return false;

        if (resampler == nullptr)
            return true;

        const int room = swr_get_out_samples (resampler.get(), 0);
        return room <= 0 || convert (nullptr, 0, room);
    }

    static void describe (const AVChannelLayout& source, AVChannelLayout& dest)
    {
        av_channel_layout_uninit (&dest);

        // Without a channel order the converter cannot tell whether two layouts match and would
        // refuse; the default order of that many channels stands in for it.
        if (source.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy (&dest, &source) < 0)
            av_channel_layout_default (&dest, source.nb_channels);
    }

    bool start (const AVFrame& frame, juce::int64 lengthEstimate)
    {
        const int numChannels = frame.ch_layout.nb_channels;

        if (frame.sample_rate <= 0 || frame.sample_rate > maxSampleRate || numChannels < 1 || numChannels > maxChannels)
            return false;

        describe (frame.ch_layout, outLayout);
        result.rate = frame.sample_rate;
        limit = (juce::int64) std::ceil (maxSeconds * result.rate);
        result.channels.resize ((size_t) numChannels);

        // The container's duration is only a hint, so it is trusted no further than the limit.
        if (lengthEstimate > 0)
            for (auto& c : result.channels)
                c.reserve ((size_t) juce::jmin (lengthEstimate + 4096, limit));

        return configure (frame);
    }

    bool configure (const AVFrame& frame)
    {
        if (frame.sample_rate <= 0 || frame.ch_layout.nb_channels < 1)
            return false;

        av_channel_layout_uninit (&seenLayout);

        if (av_channel_layout_copy (&seenLayout, &frame.ch_layout) < 0)
            return false;

        describe (frame.ch_layout, inLayout);
        inRate = frame.sample_rate;
        inFormat = frame.format;

        SwrContext* s = nullptr;

        if (swr_alloc_set_opts2 (&s, &outLayout, AV_SAMPLE_FMT_FLTP, (int) result.rate, &inLayout, (AVSampleFormat) frame.format,
                                 frame.sample_rate, 0, nullptr)
            < 0)
            return false;

        resampler.reset (s);
        return swr_init (s) >= 0;
    }

    bool convert (const uint8_t** input, int numInput, int room)
    {
        const auto before = result.length;
        std::vector<uint8_t*> out;

        for (auto& c : result.channels)
        {
            c.resize ((size_t) before + (size_t) room);
            out.push_back (reinterpret_cast<uint8_t*> (c.data() + before));
        }

        const int got = swr_convert (resampler.get(), out.data(), room, input, numInput);
        const auto kept = got < 0 ? before : juce::jmin (before + got, limit);

        for (auto& c : result.channels)
            c.resize ((size_t) kept);

        result.length = kept;

        if (got < 0 || kept >= limit)
            return stop();

        return true;
    }
};

std::optional<Decoded> decode (juce::InputStream& stream, double maxSeconds)
{
    StreamIo source { stream, stream.getPosition() };

    auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferSize));

    if (buffer == nullptr)
        return std::nullopt;

    std::unique_ptr<AVIOContext, IoFreer> io (
        avio_alloc_context (buffer, ioBufferSize, 0, &source, &StreamIo::read, nullptr, &StreamIo::seek));

    if (io == nullptr)
    {
        av_free (buffer);
        return std::nullopt;
    }

    auto* rawFormat = avformat_alloc_context();

    if (rawFormat == nullptr)
        return std::nullopt;

    rawFormat->pb = io.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* options = nullptr;
    av_dict_set (&options, "format_whitelist", acceptedContainers, 0);
    const int opened = avformat_open_input (&rawFormat, nullptr, nullptr, &options);
    av_dict_free (&options);

    // On failure avformat_open_input has already freed the context.
    if (opened < 0)
        return std::nullopt;

    std::unique_ptr<AVFormatContext, FormatCloser> format (rawFormat);

    if (avformat_find_stream_info (format.get(), nullptr) < 0)
        return std::nullopt;

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream (format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);

    if (index < 0 || codec == nullptr)
        return std::nullopt;

    for (unsigned int i = 0; i < format->nb_streams; ++i)
        if ((int) i != index)
            format->streams[i]->discard = AVDISCARD_ALL;

    const AVStream& audio = *format->streams[index];
    std::unique_ptr<AVCodecContext, CodecFreer> decoder (avcodec_alloc_context3 (codec));

    if (decoder == nullptr || avcodec_parameters_to_context (decoder.get(), audio.codecpar) < 0)
        return std::nullopt;

    decoder->pkt_timebase = audio.time_base;

    if (avcodec_open2 (decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    juce::int64 estimate = 0;

    if (audio.duration > 0 && audio.codecpar->sample_rate > 0)
        estimate = av_rescale_q (audio.duration, audio.time_base, AVRational { 1, audio.codecpar->sample_rate });

    std::unique_ptr<AVPacket, PacketFreer> packet (av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame (av_frame_alloc());

    if (packet == nullptr || frame == nullptr)
        return std::nullopt;

    Collector collector (maxSeconds, decoder->pkt_timebase);

    // A damaged packet is skipped and decoding goes on, as players do; an unreadable rest of the
    // file ends the stream where it breaks.
    auto receiveAll = [&]
    {
        for (;;)
        {
            if (avcodec_receive_frame (decoder.get(), frame.get()) < 0)
                return true;

            const bool wanted = collector.add (*frame, estimate);
            av_frame_unref (frame.get());

            if (! wanted)
                return false;
        }
    };

    bool wanted = true;

    while (wanted && av_read_frame (format.get(), packet.get()) >= 0)
    {
        if (packet->stream_index == index)
        {
            avcodec_send_packet (decoder.get(), packet.get());
            wanted = receiveAll();
        }

        av_packet_unref (packet.get());
    }

    if (wanted && avcodec_send_packet (decoder.get(), nullptr) >= 0)
        wanted = receiveAll();

    if (wanted)
        collector.finish();

    return collector.take();
}

class FfmpegReader : public juce::AudioFormatReader
{
public:
    FfmpegReader (juce::InputStream* stream, Decoded decodedAudio)
        : AudioFormatReader (stream, ffmpegFormatName),
          decoded (std::move (decodedAudio))
    {
        sampleRate = decoded.rate;
        numChannels = (unsigned int) decoded.channels.size();
        lengthInSamples = decoded.length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                           lengthInSamples);

        if (numSamples <= 0)
            return true;

        for (int i = 0; i < numDestChannels; ++i)
        {
            if (destChannels[i] == nullptr)
                continue;

            auto* dest = reinterpret_cast<float*> (destChannels[i]) + startOffsetInDestBuffer;

            if (i < (int) decoded.channels.size())
                std::memcpy (dest, decoded.channels[(size_t) i].data() + startSampleInFile, (size_t) numSamples * sizeof (float));
            else
                juce::FloatVectorOperations::clear (dest, numSamples);
        }

        return true;
    }

private:
    Decoded decoded;
};
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat (double maxSecondsToDecode)
    : AudioFormat (ffmpegFormatName, juce::StringArray (".mp3", ".m4a", ".aac", ".caf", ".mp4", ".3gp")),
      maxSeconds (maxSecondsToDecode)
{
}

FfmpegAudioFormat::~FfmpegAudioFormat() = default;

juce::Array<int> FfmpegAudioFormat::getPossibleSampleRates() { return {}; }
juce::Array<int> FfmpegAudioFormat::getPossibleBitDepths() { return {}; }
bool FfmpegAudioFormat::canDoStereo() { return true; }
bool FfmpegAudioFormat::canDoMono() { return true; }
bool FfmpegAudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const auto origin = sourceStream->getPosition();

    try
    {
        if (auto decoded = decode (*sourceStream, maxSeconds))
            return new FfmpegReader (sourceStream, std::move (*decoded));
    }
    catch (const std::bad_alloc&)
    {
        // A file claiming more audio than fits: refused like any other unreadable one.
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    else
        sourceStream->setPosition (origin);

    return nullptr;
}

juce::AudioFormatWriter* FfmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
