#include "app/logo.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "audio/ffmpeg_handles.hpp"

namespace zembrix::app {

namespace fs = std::filesystem;

std::optional<fs::path> first_logo_candidate(const fs::path& resource_dir) {
    static const std::array<const char*, 3> names = {"WyndrelLogo-Alternativo.png",
                                                     "logo_wyndrel.png", "logo_wyndrel.jpg"};
    for (const char* name : names) {
        std::error_code error;
        fs::path candidate = resource_dir / name;
        if (fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::pair<int, int> fit_within(int width, int height, int box) {
    if (width <= box && height <= box) return {width, height};
    const double scale =
        std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
    const int w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, box);
    const int h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, box);
    return {w, h};
}

namespace {

// A logo is a picture of a few hundred pixels a side; larger files and
// pictures are refused rather than decoded.
constexpr std::uintmax_t max_file_bytes = 64u << 20;
constexpr int64_t max_pixels = 4096 * 4096;

using audio::ffmpeg::CodecFree;
using audio::ffmpeg::FrameFree;
using audio::ffmpeg::PacketFree;
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// PNG or JPEG, told apart by the first bytes; AV_CODEC_ID_NONE for anything else.
AVCodecID sniff(const unsigned char* head, size_t size) {
    static const std::array<unsigned char, 8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= png.size() && std::equal(png.begin(), png.end(), head)) return AV_CODEC_ID_PNG;
    if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        return AV_CODEC_ID_MJPEG;
    }
    return AV_CODEC_ID_NONE;
}

// The whole file as one packet, the form both decoders take a picture in.
std::unique_ptr<AVPacket, PacketFree> read_packet(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size == 0 || size > max_file_bytes) return nullptr;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0) return nullptr;
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(packet->data), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size)) return nullptr;
    return packet;
}

std::unique_ptr<AVFrame, FrameFree> decode(const fs::path& file) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    const auto packet = read_packet(file);
    if (!packet) return nullptr;
    const AVCodecID id = sniff(packet->data, static_cast<size_t>(packet->size));
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->max_pixels = max_pixels;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame || avcodec_send_packet(context.get(), packet.get()) < 0 ||
        avcodec_send_packet(context.get(), nullptr) < 0 ||
        avcodec_receive_frame(context.get(), frame.get()) < 0) {
        return nullptr;
    }
    if (frame->width < 1 || frame->height < 1 || frame->format < 0) return nullptr;
    return frame;
}

// JPEG's full-range YUV formats as the plain ones; the range goes to the scaler.
AVPixelFormat without_jpeg_range(AVPixelFormat format, bool& full_range) {
    full_range = true;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            full_range = false;
            return format;
    }
}

// A picture's rows for the scaler, each a multiple of 64 bytes long, with
// room after the last: its vector code reads and writes whole blocks past a
// row's last pixel (a 1-pixel-wide picture overran a tight buffer).
struct Rows {
    Rows(int width, int bytes_per_pixel, int height)
        : stride((width * bytes_per_pixel + 63) / 64 * 64),
          bytes(static_cast<size_t>(stride) * height + 64) {}
    uint8_t* row(int y) { return bytes.data() + static_cast<size_t>(y) * stride; }
    int stride;
    std::vector<uint8_t> bytes;
};

// The decoded picture as 8-bit RGBA at its own size.
std::optional<RgbaImage> to_rgba(const AVFrame& frame) {
    bool full_range = false;
    const AVPixelFormat source =
        without_jpeg_range(static_cast<AVPixelFormat>(frame.format), full_range);
    if (frame.color_range == AVCOL_RANGE_JPEG) full_range = true;
    Scaler scaler(sws_getContext(
        frame.width, frame.height, source, frame.width, frame.height, AV_PIX_FMT_RGBA,
        SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    if (full_range) {
        int* table = nullptr;
        int* dst_table = nullptr;
        int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(scaler.get(), &table, &src_range, &dst_table, &dst_range,
                                 &brightness, &contrast, &saturation);
        sws_setColorspaceDetails(scaler.get(), table, 1, dst_table, dst_range, brightness, contrast,
                                 saturation);
    }
    Rows rows(frame.width, 4, frame.height);
    uint8_t* planes[1] = {rows.row(0)};
    const int strides[1] = {rows.stride};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
        frame.height) {
        return std::nullopt;
    }
    RgbaImage out;
    out.width = frame.width;
    out.height = frame.height;
    const size_t row_bytes = static_cast<size_t>(frame.width) * 4;
    out.pixels.resize(row_bytes * frame.height);
    for (int y = 0; y < frame.height; ++y) {
        std::copy_n(rows.row(y), row_bytes, out.pixels.data() + y * row_bytes);
    }
    return out;
}

// The 16-bit planes `shrink` filters, values above an offset (see there).
constexpr int plane_zero = 16384;  // a plane's value for 0
constexpr int plane_one = 96;      // a plane's step for 1/255

// Channel `c` of `image` (premultiplied by alpha unless it is alpha) as a plane.
void fill_plane(const RgbaImage& image, int c, Rows& plane) {
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(plane.row(y));
        const unsigned char* px = &image.pixels[static_cast<size_t>(y) * image.width * 4];
        for (int x = 0; x < image.width; ++x, px += 4) {
            const int v = c == 3 ? px[3] * plane_one : (px[c] * px[3] * plane_one + 127) / 255;
            row[x] = static_cast<uint16_t>(plane_zero + v);
        }
    }
}

// The four shrunk planes as 8-bit RGBA, the colour divided by the alpha.
RgbaImage from_planes(std::array<Rows, 4>& planes, int width, int height) {
    RgbaImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(static_cast<size_t>(width) * height * 4);
    const auto to_byte = [](double v) {
        return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    unsigned char* px = result.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, px += 4) {
            const auto value = [&](int c) {
                return static_cast<double>(reinterpret_cast<uint16_t*>(planes[c].row(y))[x] -
                                           plane_zero) /
                       plane_one;
            };
            const double alpha = value(3);
            px[3] = to_byte(alpha);
            for (int c = 0; c < 3; ++c) px[c] = px[3] == 0 ? 0 : to_byte(value(c) * 255.0 / alpha);
        }
    }
    return result;
}

// Shrinks with a Lanczos filter, one 16-bit plane per channel and the colour
// premultiplied by alpha, so that transparent pixels do not bleed into the
// filtered edges and no channel passes through another colour space. The
// planes hold the values above an offset with room on both sides: the
// filter's overshoot and undershoot beside an edge are kept through both
// passes (the weights sum to one, so the offset stays put), and the colour is
// divided by the alpha as filtered; only the result is clipped.
std::optional<RgbaImage> shrink(const RgbaImage& image, int width, int height) {
    Scaler scaler(sws_getContext(image.width, image.height, AV_PIX_FMT_GRAY16, width, height,
                                 AV_PIX_FMT_GRAY16, SWS_LANCZOS | SWS_ACCURATE_RND, nullptr,
                                 nullptr, nullptr));
    if (!scaler) return std::nullopt;

    Rows in(image.width, 2, image.height);
    std::array<Rows, 4> out = {Rows(width, 2, height), Rows(width, 2, height),
                               Rows(width, 2, height), Rows(width, 2, height)};
    for (int c = 0; c < 4; ++c) {
        fill_plane(image, c, in);
        const uint8_t* src[1] = {in.row(0)};
        uint8_t* dst[1] = {out[c].row(0)};
        if (sws_scale(scaler.get(), src, &in.stride, 0, image.height, dst, &out[c].stride) !=
            height) {
            return std::nullopt;
        }
    }
    return from_planes(out, width, height);
}

}  // namespace

std::optional<RgbaImage> load_scaled_image(const fs::path& file, int box) {
    try {
        const auto frame = decode(file);
        if (!frame) return std::nullopt;
        std::optional<RgbaImage> image = to_rgba(*frame);
        if (!image) return std::nullopt;
        const auto [w, h] = fit_within(image->width, image->height, box);
        if (w == image->width && h == image->height) return image;
        return shrink(*image, w, h);
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<fs::path> default_resource_dirs() {
    std::vector<fs::path> dirs;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) dirs.push_back(exe.parent_path() / "resources");
#ifdef ZEMBRIX_DATA_DIR_FROM_BIN
    // An installed program: the data folder of its own prefix.
    if (!error) dirs.push_back((exe.parent_path() / ZEMBRIX_DATA_DIR_FROM_BIN).lexically_normal());
#endif
#ifdef ZEMBRIX_DATA_DIR
    dirs.emplace_back(ZEMBRIX_DATA_DIR);
#endif
    return dirs;
}

}  // namespace zembrix::app
