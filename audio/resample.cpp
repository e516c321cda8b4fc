#include "audio/resample.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "audio/bytes.hpp"
#include "audio/kernels.hpp"

namespace zembrix::audio {

std::int64_t resampled_frames(std::int64_t frames, std::uint32_t in_rate, std::uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0) throw Error("sample rate of 0 Hz");
    if (frames <= 0) return 0;
    // frames * out / in without forming the product: whole periods of the
    // input rate, then the rest (r * out < 2^64).
    const std::int64_t whole = frames / in_rate;
    const std::int64_t rest = frames % in_rate;
    std::int64_t result = 0;
    if (__builtin_mul_overflow(whole, std::int64_t{out_rate}, &result) ||
        __builtin_add_overflow(result, rest * std::int64_t{out_rate} / in_rate, &result)) {
        throw Error("resampled length out of range");
    }
    return result;
}

std::vector<std::byte> resample_pcm(std::span<const std::byte> pcm, int sample_width,
                                    std::uint32_t in_rate, std::uint32_t out_rate) {
    check_sample_width(sample_width);
    const auto width = static_cast<std::size_t>(sample_width);
    const std::size_t in_frames = pcm.size() / width;
    const auto out_frames = static_cast<std::size_t>(
        resampled_frames(static_cast<std::int64_t>(in_frames), in_rate, out_rate));
    if (in_rate == out_rate) {
        return {pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(in_frames * width)};
    }
    std::vector<std::byte> out(out_frames * width);
    if (in_frames == 0 || out_frames == 0) return out;

    const double full_scale = std::ldexp(1.0, 8 * sample_width - 1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t failure = nullptr;
    const std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(
        soxr_create(static_cast<double>(in_rate), static_cast<double>(out_rate), 1, &failure, &io,
                    &quality, nullptr),
        &soxr_delete);
    if (failure != nullptr || !resampler) {
        throw Error(std::string("resampling failed: ") + (failure ? failure : "no resampler"));
    }

    // Fed and drained a block at a time: the same samples as one soxr_oneshot
    // call on the whole clip, without holding the clip in doubles twice over.
    constexpr std::size_t kBlock = 8192;
    std::vector<double> in_block(std::min(in_frames, kBlock));
    std::vector<double> out_block(kBlock);
    std::size_t fed = 0;
    std::size_t made = 0;
    detail::with_width(sample_width, [&](auto w) {
        const auto lo = static_cast<double>(detail::kMinVal<w()>);
        const auto hi = static_cast<double>(detail::kMaxVal<w()>);
        while (made < out_frames) {
            const bool more = fed < in_frames;
            const std::size_t offer = more ? std::min(kBlock, in_frames - fed) : 0;
            for (std::size_t i = 0; i < offer; ++i) {
                in_block[i] = detail::load<w()>(pcm.data() + (fed + i) * width) / full_scale;
            }
            std::size_t used = 0;
            std::size_t got = 0;
            failure = soxr_process(resampler.get(), more ? in_block.data() : nullptr, offer, &used,
                                   out_block.data(), std::min(kBlock, out_frames - made), &got);
            if (failure != nullptr) throw Error(std::string("resampling failed: ") + failure);
            fed += used;
            for (std::size_t i = 0; i < got; ++i) {
                double v = out_block[i] * full_scale;
                if (std::isnan(v)) v = 0.0;
                v = v < lo ? lo : (v > hi ? hi : v);
                detail::store<w()>(out.data() + (made + i) * width, static_cast<std::int64_t>(v));
            }
            made += got;
            // Drained: samples the resampler did not deliver stay silent.
            if (!more && got == 0) break;
        }
    });
    return out;
}

}  // namespace zembrix::audio
