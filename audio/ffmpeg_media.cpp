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
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/bytes.hpp"
#include "audio/ffmpeg_handles.hpp"
#include "audio/media_file.hpp"
#include "audio/pcm_format.hpp"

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

using ffmpeg::CodecFree;
using ffmpeg::FormatCloser;
using ffmpeg::FrameFree;
using ffmpeg::PacketFree;

// FFmpeg reads a media file through a MediaFile, so that its descriptor is
// one of the pool's.
struct FileIo {
    std::shared_ptr<const MediaFile> file;
    std::int64_t pos = 0;

    static int read(void* opaque, std::uint8_t* buf, int size) {
        auto* io = static_cast<FileIo*>(opaque);
        std::size_t n = 0;
        try {
            n = io->file->read_some(static_cast<std::uint64_t>(io->pos),
                                    std::span(reinterpret_cast<std::byte*>(buf),
                                              static_cast<std::size_t>(std::max(size, 0))));
        } catch (const std::exception&) {
            return AVERROR(EIO);
        }
        if (n == 0) return AVERROR_EOF;
        io->pos += static_cast<std::int64_t>(n);
        return static_cast<int>(n);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* io = static_cast<FileIo*>(opaque);
        const auto size = static_cast<std::int64_t>(io->file->size());
        std::int64_t to = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                to = offset;
                break;
            case SEEK_CUR:
                to = io->pos + offset;
                break;
            case SEEK_END:
                to = size + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (to < 0) return AVERROR(EINVAL);
        io->pos = to;
        return to;
    }
};

struct IoFree {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

// A media file may not lead FFmpeg to open any other file or URL.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

constexpr int kIoBuffer = 32768;

// Opens the demuxer on `io` with the container whitelist; `io` and `avio`
// must outlive it.
std::unique_ptr<AVFormatContext, FormatCloser> open_input(
    FileIo& io, std::unique_ptr<AVIOContext, IoFree>& avio, const char* formats) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) throw Error("out of memory opening a media file");
    avio.reset(
        avio_alloc_context(buffer, kIoBuffer, 0, &io, &FileIo::read, nullptr, &FileIo::seek));
    if (!avio) {
        av_free(buffer);
        throw Error("out of memory opening a media file");
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) throw Error("out of memory opening a media file");
    ctx->pb = avio.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->io_open = &refuse_open;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", formats, 0);
    // The name only helps the probe: the bytes come from `io`.
    const std::string url = "file:" + std::filesystem::absolute(io.file->path()).string();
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

// One open demuxer (and decoder for compressed audio), reading forward from
// its start or from a packet it was taken to.
class Stream {
  public:
    Stream(std::shared_ptr<const MediaFile> file, unsigned decoded_width)
        : io_(std::make_unique<FileIo>(FileIo{std::move(file)})),
          fmt_(open_input(*io_, avio_, kFormats)),
          width_(decoded_width) {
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

    // The packets of the audio stream handed to the decoder so far, and the
    // file position and decoding time stamp of the last: the frames next()
    // gives come from that packet.
    std::uint64_t packets() const { return packets_; }
    std::int64_t packet_pos() const { return packet_pos_; }
    std::int64_t packet_dts() const { return packet_dts_; }
    // Whether that packet is the first at its position (an Ogg page holds several).
    bool packet_first_at_pos() const { return first_at_pos_; }

    // Takes the stream to the packet at file position `pos` (decoding time
    // stamp `dts`), which next() decodes first, with the decoder starting
    // afresh; false when the demuxer does not get there.
    bool seek_to(std::int64_t pos, std::int64_t dts) {
        AVFormatContext* f = fmt_.get();
        int rc = -1;
        if (!(f->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
            rc = av_seek_frame(f, index_, pos, AVSEEK_FLAG_BYTE);
        }
        if (rc < 0 && dts != AV_NOPTS_VALUE) {
            rc = av_seek_frame(f, index_, dts, AVSEEK_FLAG_BACKWARD);
        }
        ended_ = false;
        pending_ = false;
        packet_pos_ = -1;
        if (dec_) avcodec_flush_buffers(dec_.get());
        if (rc < 0) return false;
        // Audio packets are all key frames: the demuxer lands on the packet
        // or a little before it.
        for (int skipped = 0; skipped < kMaxSkippedPackets; ++skipped) {
            if (av_read_frame(f, packet_.get()) < 0) return false;
            if (packet_->stream_index == index_) {
                if (packet_->pos == pos) {
                    pending_ = true;
                    return true;
                }
                if (packet_->pos > pos) break;
            }
            av_packet_unref(packet_.get());
        }
        av_packet_unref(packet_.get());
        return false;
    }

    // Appends the next decoded frames to `out` (interleaved, little-endian);
    // false at the end of the stream.
    // With `convert` false, decoded frames are only counted (last_frames()),
    // kept for convert_last(); PCM is always appended.
    bool next(std::vector<std::byte>& out, bool convert = true) {
        last_frames_ = 0;
        while (true) {
            if (dec_) {
                // Unreferences the frame kept from the last call.
                const int rc = avcodec_receive_frame(dec_.get(), frame_.get());
                if (rc == 0) {
                    if (usable_frame()) last_frames_ = frame_->nb_samples;
                    if (convert) {
                        append_decoded(out);
                        av_frame_unref(frame_.get());
                    }
                    return true;
                }
                if (rc == AVERROR_EOF) return false;
                // Otherwise the decoder wants input.
            }
            if (ended_) return false;
            const int rc = pending_ ? 0 : av_read_frame(fmt_.get(), packet_.get());
            pending_ = false;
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
            ++packets_;
            first_at_pos_ = packet_->pos != packet_pos_;
            packet_pos_ = packet_->pos;
            packet_dts_ = packet_->dts;
            if (!dec_) {
                const std::size_t before = out.size();
                const bool got = append_pcm(out);
                last_frames_ =
                    static_cast<std::int64_t>(out.size() - before) / format_.frame_bytes();
                av_packet_unref(packet_.get());
                if (got) return true;
                continue;
            }
            // A damaged packet is dropped; the decoder goes on with the next.
            avcodec_send_packet(dec_.get(), packet_.get());
            av_packet_unref(packet_.get());
        }
    }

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

    // The frames of the last next(), had it converted them: appended to `out`.
    void convert_last(std::vector<std::byte>& out) {
        if (dec_ && frame_->nb_samples > 0) append_decoded(out);
    }
    // Frames next() gave (or counted) in its last call.
    std::int64_t last_frames() const { return last_frames_; }

  private:
    static constexpr int kMaxSkippedPackets = 4096;

    bool usable_frame() const {
        return frame_->nb_samples > 0 && frame_->ch_layout.nb_channels >= channels_;
    }

    void append_decoded(std::vector<std::byte>& out) {
        const AVFrame& f = *frame_;
        if (!usable_frame()) return;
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

    // Declared in the order they are made: the demuxer is closed before its reader.
    std::unique_ptr<FileIo> io_;
    std::unique_ptr<AVIOContext, IoFree> avio_;
    std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
    std::unique_ptr<AVCodecContext, CodecFree> dec_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    SourceFormat format_;
    PcmCodec pcm_{};
    unsigned width_;
    int index_ = -1;
    int channels_ = 0;
    bool ended_ = false;
    bool pending_ = false;  // packet_ holds the packet seek_to found
    std::uint64_t packets_ = 0;
    std::int64_t packet_pos_ = -1;
    std::int64_t packet_dts_ = AV_NOPTS_VALUE;
    bool first_at_pos_ = false;
    std::int64_t last_frames_ = 0;
};

// FNV-1a over `bytes`, continuing `hash`.
std::uint64_t fnv1a(std::uint64_t hash, std::span<const std::byte> bytes) {
    for (const std::byte b : bytes) hash = (hash ^ static_cast<std::uint8_t>(b)) * 0x100000001b3ULL;
    return hash;
}
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;

// A packet to start decoding from: where it lies, the frame its output begins
// at in a read from the start, and that output's length and hash.
struct SeekPoint {
    std::int64_t pos = -1;
    std::int64_t dts = AV_NOPTS_VALUE;
    std::int64_t first = 0;
    std::int64_t frames = 0;
    std::uint64_t hash = kFnvBasis;
};

class FfmpegSource;

// The FFmpeg sources whose demuxer is open, from least to most recently read:
// past kMaxOpenMediaFiles of them, the least recently read one that no thread
// is reading closes its demuxer (about 64 KB), to open it again, and seek,
// when next read.
class OpenStreams {
  public:
    static OpenStreams& instance() {
        static OpenStreams* streams = new OpenStreams;  // outlives every static source
        return *streams;
    }
    // `source`, which holds its lock, has just read from its open demuxer.
    void touch(const FfmpegSource* source);
    void forget(const FfmpegSource* source);

  private:
    std::mutex mutex_;
    std::list<const FfmpegSource*> order_;
    std::unordered_map<const FfmpegSource*, std::list<const FfmpegSource*>::iterator> at_;
};

// Frames of a media file read forward from where the last read ended. Reads
// from the start note a seek point about every kSeekSpacing frames; a read
// further back, or far ahead, starts the decoder afresh at the point before
// the one at or before it (that point's distance is the decoder's pre-roll)
// and takes the stream as placed once the next point's packet gives the same
// frames as it did from the start. Where no point serves, or the check fails,
// the file is read again from its start. Holds only the frames of the read at
// hand, and the points (48 bytes for every 65,536 frames).
class FfmpegSource final : public FrameSource {
  public:
    FfmpegSource(std::shared_ptr<const MediaFile> file, unsigned decoded_width)
        : file_(std::move(file)), width_(decoded_width) {
        restart();
        format_ = stream_->format();
        pcm_ = stream_->is_pcm();
        const std::int64_t stated = pcm_ ? stream_->stated_frames() : -1;
        if (stated >= 0) {
            format_.frames = stated;
        } else {
            // Compressed audio: its length is known exactly only once decoded.
            while (pull(false)) {
            }
            format_.frames = held_first_;
            held_.clear();
            stream_.reset();
        }
        if (stream_) OpenStreams::instance().touch(this);
    }
    FfmpegSource(const FfmpegSource&) = delete;
    FfmpegSource& operator=(const FfmpegSource&) = delete;
    ~FfmpegSource() override { OpenStreams::instance().forget(this); }

    const SourceFormat& format() const override { return format_; }

    // Closes the demuxer unless a read holds it; false when one does.
    bool try_close() const {
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        stream_.reset();
        held_.clear();
        measuring_.reset();
        return true;
    }

    std::int64_t read_frames(std::int64_t first, std::int64_t count,
                             std::span<std::byte> out) const override {
        const auto [begin, end] = frame_range(first, count, format_.frames);
        if (end <= begin) return 0;
        const std::lock_guard lock(mutex_);  // one decoder, read from one thread at a time
        const std::int64_t fb = format_.frame_bytes();
        if (out.size() < static_cast<std::size_t>((end - begin) * fb)) {
            throw Error("frame buffer too small for the frames asked for");
        }
        place_for(begin);
        while (held_first_ + held_frames() < end) {
            drop_before(begin);
            if (!pull()) break;
        }
        OpenStreams::instance().touch(this);
        drop_before(begin);
        const std::int64_t got =
            std::max<std::int64_t>(std::min(end, held_first_ + held_frames()) - begin, 0);
        if (got > 0) {
            std::memcpy(out.data(), held_.data() + (begin - held_first_) * fb,
                        static_cast<std::size_t>(got * fb));
        }
        // Frames the stream stated but did not give read as silence.
        std::memset(out.data() + got * fb, 0, static_cast<std::size_t>((end - begin - got) * fb));
        return end - begin;
    }

  private:
    static constexpr std::int64_t kSeekSpacing = 65536;
    static constexpr int kMaxFailedSeeks = 3;

    std::int64_t held_frames() const {
        return static_cast<std::int64_t>(held_.size()) / format_.frame_bytes();
    }
    void drop_before(std::int64_t frame) const {
        const std::int64_t drop = std::min(frame - held_first_, held_frames());
        if (drop <= 0) return;
        held_.erase(held_.begin(), held_.begin() + drop * format_.frame_bytes());
        held_first_ += drop;
    }

    void restart() const {
        stream_ = std::make_unique<Stream>(file_, width_);
        held_first_ = 0;
        held_.clear();
        measuring_.reset();
        last_packet_ = 0;
    }

    // Leaves the stream where a read from `begin` goes forward.
    void place_for(std::int64_t begin) const {
        const std::int64_t next = held_first_ + held_frames();
        const bool behind = !stream_ || begin < held_first_;
        if (!behind && begin <= next + 2 * kSeekSpacing) return;
        // The last point at or before `begin`, with one before it for the decoder.
        const auto after = std::upper_bound(
            points_.begin(), points_.end(), begin,
            [](std::int64_t frame, const SeekPoint& p) { return frame < p.first; });
        const bool usable = after - points_.begin() >= (pcm_ ? 1 : 2) &&
                            failed_seeks_ < kMaxFailedSeeks &&
                            (behind || (after - 1)->first > next);
        if (usable && seek_to(after - points_.begin() - 1)) return;
        if (behind || !stream_) restart();
    }

    // Decodes from the point before points_[b] and checks points_[b]'s packet;
    // PCM is read from points_[b] itself, its frames lying where they did.
    bool seek_to(std::ptrdiff_t b) const {
        const SeekPoint check = points_[static_cast<std::size_t>(b)];
        const SeekPoint& from = points_[static_cast<std::size_t>(pcm_ ? b : b - 1)];
        if (!stream_) stream_ = std::make_unique<Stream>(file_, width_);
        measuring_.reset();
        held_.clear();
        bool placed = false;
        if (pcm_) {
            placed = stream_->seek_to(from.pos, from.dts);
            last_packet_ = stream_->packets();
        } else if (stream_->seek_to(from.pos, from.dts)) {
            std::vector<std::byte> chunk;
            std::uint64_t packet = 0;  // of the checked packet, once reached
            std::uint64_t hash = kFnvBasis;
            std::int64_t preroll = 0;
            while (true) {
                chunk.clear();
                const bool more = stream_->next(chunk);
                if (packet != 0 && (!more || stream_->packets() != packet)) {
                    placed = hash == check.hash && held_frames() == check.frames;
                    held_.insert(held_.end(), chunk.begin(), chunk.end());
                    last_packet_ = stream_->packets();
                    break;
                }
                if (!more) break;
                if (packet == 0) {
                    preroll += static_cast<std::int64_t>(chunk.size()) / format_.frame_bytes();
                    if (stream_->packet_pos() > check.pos || preroll > 4 * kSeekSpacing) break;
                    if (stream_->packet_pos() != check.pos || !stream_->packet_first_at_pos())
                        continue;
                    packet = stream_->packets();
                }
                hash = fnv1a(hash, chunk);
                held_.insert(held_.end(), chunk.begin(), chunk.end());
            }
        }
        held_first_ = check.first;
        if (placed) return true;
        // Not the frames of a read from the start: that point is not used again.
        points_.erase(points_.begin() + b);
        ++failed_seeks_;
        stream_.reset();
        held_.clear();
        return false;
    }

    // Decodes the next frames into held_ (with `keep` false, compressed frames
    // are only counted, held_ left empty), noting seek points; false at the end.
    bool pull(bool keep = true) const {
        const std::int64_t fb = format_.frame_bytes();
        const std::size_t at = held_.size();
        const bool convert = keep || pcm_;
        const bool more = stream_->next(held_, convert);
        const std::int64_t first = held_first_ + static_cast<std::int64_t>(at) / fb;
        const std::int64_t frames = stream_->last_frames();
        if (!convert) held_first_ += frames;
        // The chunk's bytes, for a seek point's hash.
        const auto bytes = [&]() -> std::span<const std::byte> {
            if (convert) return std::span(held_).subspan(at);
            scratch_.clear();
            stream_->convert_last(scratch_);
            return scratch_;
        };
        if (more && stream_->packets() == last_packet_) {
            if (measuring_) {
                measuring_->frames += frames;
                measuring_->hash = fnv1a(measuring_->hash, bytes());
            }
            return true;
        }
        // The first frames of another packet, or the end.
        if (measuring_) points_.push_back(*measuring_);
        measuring_.reset();
        if (!more) return false;
        last_packet_ = stream_->packets();
        const std::int64_t due =
            points_.empty() ? kSeekSpacing : points_.back().first + kSeekSpacing;
        if (first >= due && stream_->packet_pos() >= 0 && stream_->packet_first_at_pos() &&
            (points_.empty() || stream_->packet_pos() > points_.back().pos)) {
            measuring_ = SeekPoint{stream_->packet_pos(), stream_->packet_dts(), first, frames,
                                   fnv1a(kFnvBasis, bytes())};
        }
        return true;
    }

    std::shared_ptr<const MediaFile> file_;
    unsigned width_;
    SourceFormat format_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Stream> stream_;
    mutable std::vector<std::byte> held_;  // frames from held_first_ on
    mutable std::int64_t held_first_ = 0;
    mutable std::vector<SeekPoint> points_;  // in the order of `first` and `pos`
    mutable std::optional<SeekPoint> measuring_;
    mutable std::vector<std::byte> scratch_;  // a counted chunk converted for its hash
    mutable std::uint64_t last_packet_ = 0;   // the packet the last frames came from
    mutable int failed_seeks_ = 0;
    bool pcm_ = false;
};

void OpenStreams::touch(const FfmpegSource* source) {
    const std::lock_guard lock(mutex_);
    if (const auto it = at_.find(source); it != at_.end()) order_.erase(it->second);
    at_[source] = order_.insert(order_.end(), source);
    for (auto it = order_.begin(); order_.size() > kMaxOpenMediaFiles && *it != source;) {
        if ((*it)->try_close()) {
            at_.erase(*it);
            it = order_.erase(it);
        } else {
            ++it;
        }
    }
}

void OpenStreams::forget(const FfmpegSource* source) {
    const std::lock_guard lock(mutex_);
    if (const auto it = at_.find(source); it != at_.end()) {
        order_.erase(it->second);
        at_.erase(it);
    }
}

}  // namespace

std::unique_ptr<FrameSource> open_with_ffmpeg(std::shared_ptr<const MediaFile> file,
                                              unsigned decoded_width) {
    return std::make_unique<FfmpegSource>(std::move(file), decoded_width);
}

}  // namespace zembrix::audio
