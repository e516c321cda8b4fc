#include "audio/ffmpeg_media.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/media.hpp"

namespace zembrix::audio {

namespace {

// Containers a media file may be; anything else (playlists, concatenation
// lists, image sequences) is refused before it can name further files.
constexpr const char* kFormats =
    "mxf,mp3,aac,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,flac,wav,w64,aiff,caf,ac3,eac3";

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Opens a local file with the container whitelist and no protocol but plain files.
std::unique_ptr<AVFormatContext, FormatCloser> open_input(const std::filesystem::path& path,
                                                          const char* formats) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", formats, 0);
    AVFormatContext* ctx = nullptr;
    // The "file:" prefix keeps any other protocol from reading the name.
    const std::string url = "file:" + std::filesystem::absolute(path).string();
    const int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) throw Error("not a media file FFmpeg can read (" + av_error_text(rc) + ")");
    return std::unique_ptr<AVFormatContext, FormatCloser>(ctx);
}

// PCM codecs whose packets are delivered as they are stored.
struct PcmCodec {
    AVCodecID id;
    unsigned width;
    bool big_endian;
};
constexpr PcmCodec kPcmCodecs[] = {
    {AV_CODEC_ID_PCM_U8, 1, false},   {AV_CODEC_ID_PCM_S16LE, 2, false},
    {AV_CODEC_ID_PCM_S16BE, 2, true}, {AV_CODEC_ID_PCM_S24LE, 3, false},
    {AV_CODEC_ID_PCM_S24BE, 3, true}, {AV_CODEC_ID_PCM_S32LE, 4, false},
    {AV_CODEC_ID_PCM_S32BE, 4, true},
};

const PcmCodec* pcm_codec(AVCodecID id) {
    for (const PcmCodec& c : kPcmCodecs) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// One decoded sample as a real in [-1, 1).
double sample_value(const AVFrame& frame, int channel, int index, int channels) {
    const auto fmt = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int plane = planar ? channel : 0;
    const int at = planar ? index : index * channels + channel;
    const std::uint8_t* d = frame.extended_data[plane];
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            return (d[at] - 128) / 128.0;
        case AV_SAMPLE_FMT_S16: {
            std::int16_t v;
            std::memcpy(&v, d + 2 * at, 2);
            return v / 32768.0;
        }
        case AV_SAMPLE_FMT_S32: {
            std::int32_t v;
            std::memcpy(&v, d + 4 * at, 4);
            return v / 2147483648.0;
        }
        case AV_SAMPLE_FMT_S64: {
            std::int64_t v;
            std::memcpy(&v, d + 8 * at, 8);
            return static_cast<double>(v) / 9223372036854775808.0;
        }
        case AV_SAMPLE_FMT_FLT: {
            float v;
            std::memcpy(&v, d + 4 * at, 4);
            return v;
        }
        case AV_SAMPLE_FMT_DBL: {
            double v;
            std::memcpy(&v, d + 8 * at, 8);
            return v;
        }
        default:
            throw Error("decoded samples in an unknown format");
    }
}

// One open demuxer (and decoder for compressed audio), reading forward.
class Stream {
  public:
    Stream(const std::filesystem::path& path, unsigned decoded_width)
        : fmt_(open_input(path, kFormats)), width_(decoded_width) {
        if (const int rc = avformat_find_stream_info(fmt_.get(), nullptr); rc < 0) {
            throw Error("media file without readable streams (" + av_error_text(rc) + ")");
        }
        index_ = av_find_best_stream(fmt_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index_ < 0) throw Error("media file without an audio stream");
        const AVCodecParameters* par = fmt_->streams[index_]->codecpar;
        channels_ = par->ch_layout.nb_channels;
        if (channels_ <= 0 || channels_ > 64)
            throw Error("audio stream without a usable channel count");
        if (par->sample_rate <= 0) throw Error("audio stream without a sample rate");
        if (const std::string problem =
                sample_rate_problem(static_cast<std::uint64_t>(par->sample_rate));
            !problem.empty()) {
            throw Error(problem);
        }
        format_.channels = static_cast<std::uint16_t>(channels_);
        format_.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
        if (const PcmCodec* pcm = pcm_codec(par->codec_id)) {
            pcm_ = *pcm;
            format_.sample_width = pcm->width;
            format_.bits_per_sample = static_cast<std::uint16_t>(pcm->width * 8);
        } else {
            if (width_ < 2 || width_ > 4) throw Error("decoded width must be 2, 3 or 4 bytes");
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            if (!codec)
                throw Error(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
            dec_.reset(avcodec_alloc_context3(codec));
            if (!dec_ || avcodec_parameters_to_context(dec_.get(), par) < 0 ||
                avcodec_open2(dec_.get(), codec, nullptr) < 0) {
                throw Error(std::string("cannot open the ") + codec->name + " decoder");
            }
            format_.sample_width = width_;
            format_.bits_per_sample = static_cast<std::uint16_t>(width_ * 8);
        }
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) throw Error("out of memory opening a media file");
    }

    SourceFormat& format() { return format_; }
    bool is_pcm() const { return !dec_; }
    // Stated length in frames, when the container gives one.
    std::int64_t stated_frames() const {
        const AVStream* st = fmt_->streams[index_];
        if (st->duration <= 0 || st->duration == AV_NOPTS_VALUE) return -1;
        return av_rescale_q(st->duration, st->time_base, AVRational{1, st->codecpar->sample_rate});
    }

    // Appends the next decoded frames to `out` (interleaved, little-endian);
    // false at the end of the stream.
    bool next(std::vector<std::byte>& out) {
        while (true) {
            if (dec_) {
                const int rc = avcodec_receive_frame(dec_.get(), frame_.get());
                if (rc == 0) {
                    append_decoded(out);
                    av_frame_unref(frame_.get());
                    return true;
                }
                if (rc == AVERROR_EOF) return false;
                // Otherwise the decoder wants input.
            }
            if (ended_) return false;
            const int rc = av_read_frame(fmt_.get(), packet_.get());
            if (rc < 0) {
                ended_ = true;
                if (!dec_) return false;
                avcodec_send_packet(dec_.get(), nullptr);  // drain
                continue;
            }
            if (packet_->stream_index != index_) {
                av_packet_unref(packet_.get());
                continue;
            }
            if (!dec_) {
                const bool got = append_pcm(out);
                av_packet_unref(packet_.get());
                if (got) return true;
                continue;
            }
            // A damaged packet is dropped; the decoder goes on with the next.
            avcodec_send_packet(dec_.get(), packet_.get());
            av_packet_unref(packet_.get());
        }
    }

  private:
    bool append_pcm(std::vector<std::byte>& out) {
        const std::size_t frame_bytes = static_cast<std::size_t>(format_.frame_bytes());
        const std::size_t bytes =
            static_cast<std::size_t>(packet_->size) / frame_bytes * frame_bytes;
        if (bytes == 0) return false;
        const std::size_t at = out.size();
        out.resize(at + bytes);
        std::memcpy(out.data() + at, packet_->data, bytes);
        if (pcm_.big_endian) {
            auto* s = reinterpret_cast<std::uint8_t*>(out.data() + at);
            for (std::size_t i = 0; i + pcm_.width <= bytes; i += pcm_.width)
                std::reverse(s + i, s + i + pcm_.width);
        }
        return true;
    }

    void append_decoded(std::vector<std::byte>& out) {
        const AVFrame& f = *frame_;
        const int channels = std::min(channels_, f.ch_layout.nb_channels);
        if (channels < channels_ || f.nb_samples <= 0) return;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(f.nb_samples) * channels_ * width_);
        std::byte* p = out.data() + at;
        const double scale = std::ldexp(1.0, static_cast<int>(8 * width_ - 1));
        const double hi = scale - 1.0;
        for (int i = 0; i < f.nb_samples; ++i) {
            for (int c = 0; c < channels_; ++c) {
                double v = std::trunc(sample_value(f, c, i, f.ch_layout.nb_channels) * scale);
                if (!(v >= -scale)) v = -scale;  // NaN too
                if (v > hi) v = hi;
                const auto s = static_cast<std::int64_t>(v);
                for (unsigned b = 0; b < width_; ++b) *p++ = static_cast<std::byte>(s >> (8 * b));
            }
        }
    }

    std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
    std::unique_ptr<AVCodecContext, CodecCloser> dec_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    SourceFormat format_;
    PcmCodec pcm_{};
    unsigned width_;
    int index_ = -1;
    int channels_ = 0;
    bool ended_ = false;
};

// Frames of a media file read forward from where the last read ended; a read
// further back opens the file again. Holds only the frames of the read at hand.
class FfmpegSource final : public FrameSource {
  public:
    FfmpegSource(std::filesystem::path path, unsigned decoded_width)
        : path_(std::move(path)), width_(decoded_width) {
        stream_ = std::make_unique<Stream>(path_, width_);
        format_ = stream_->format();
        const std::int64_t stated = stream_->is_pcm() ? stream_->stated_frames() : -1;
        if (stated >= 0) {
            format_.frames = stated;
        } else {
            // Compressed audio: its length is known exactly only once decoded.
            std::vector<std::byte> chunk;
            std::int64_t frames = 0;
            while (stream_->next(chunk)) {
                frames += static_cast<std::int64_t>(chunk.size()) / format_.frame_bytes();
                chunk.clear();
            }
            format_.frames = frames;
            stream_.reset();
        }
    }

    const SourceFormat& format() const override { return format_; }

    std::int64_t read_frames(std::int64_t first, std::int64_t count,
                             std::span<std::byte> out) const override {
        const auto [begin, end] = frame_range(first, count, format_.frames);
        if (end <= begin) return 0;
        const std::lock_guard lock(mutex_);  // one decoder, read from one thread at a time
        const std::int64_t fb = format_.frame_bytes();
        if (out.size() < static_cast<std::size_t>((end - begin) * fb)) {
            throw Error("frame buffer too small for the frames asked for");
        }
        if (!stream_ || begin < held_first_) {
            stream_ = std::make_unique<Stream>(path_, width_);
            held_first_ = 0;
            held_.clear();
        }
        while (held_first_ + held_frames() < end) {
            drop_before(begin);
            if (!stream_->next(held_)) break;
        }
        drop_before(begin);
        const std::int64_t got = std::min(end, held_first_ + held_frames()) - begin;
        if (got <= 0) return 0;
        std::memcpy(out.data(), held_.data() + (begin - held_first_) * fb,
                    static_cast<std::size_t>(got * fb));
        return got;
    }

  private:
    std::int64_t held_frames() const {
        return static_cast<std::int64_t>(held_.size()) / format_.frame_bytes();
    }
    void drop_before(std::int64_t frame) const {
        const std::int64_t drop = std::min(frame - held_first_, held_frames());
        if (drop <= 0) return;
        held_.erase(held_.begin(), held_.begin() + drop * format_.frame_bytes());
        held_first_ += drop;
    }

    std::filesystem::path path_;
    unsigned width_;
    SourceFormat format_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Stream> stream_;
    mutable std::vector<std::byte> held_;  // frames from held_first_ on
    mutable std::int64_t held_first_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> open_with_ffmpeg(const std::filesystem::path& path,
                                              unsigned decoded_width) {
    return std::make_unique<FfmpegSource>(path, decoded_width);
}

}  // namespace zembrix::audio
