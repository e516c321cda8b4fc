#include "app/logo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <system_error>

#ifdef ZEMBRIX_HAVE_CIMG
#define cimg_display 0
#define cimg_use_png
#define cimg_use_jpeg
#include <CImg.h>
#endif

namespace zembrix::app {

namespace fs = std::filesystem;

bool have_image_reader() {
#ifdef ZEMBRIX_HAVE_CIMG
    return true;
#else
    return false;
#endif
}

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

#ifdef ZEMBRIX_HAVE_CIMG

namespace {

enum class Format { png, jpeg, unknown };

Format sniff(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 8> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto got = in.gcount();
    static const std::array<unsigned char, 8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && head == png) return Format::png;
    if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return Format::jpeg;
    return Format::unknown;
}

}  // namespace

std::optional<RgbaImage> load_scaled_image(const fs::path& file, int box) {
    using cimg_library::CImg;
    cimg_library::cimg::exception_mode(0);  // failures are exceptions, never printed
    try {
        CImg<float> image;
        unsigned int bits = 8;
        switch (sniff(file)) {
            case Format::png:
                image.load_png(file.c_str(), &bits);
                break;
            case Format::jpeg:
                image.load_jpeg(file.c_str());
                break;
            case Format::unknown:
                return std::nullopt;
        }
        if (image.is_empty() || image.depth() != 1 || image.spectrum() < 1 ||
            image.spectrum() > 4) {
            return std::nullopt;
        }
        if (bits > 8) image /= 257.0f;

        // Everything as RGBA, colour premultiplied by alpha so that transparent
        // pixels do not bleed into the filtered edges.
        const int channels = image.spectrum();
        const bool grey = channels <= 2;
        const bool alpha = channels == 2 || channels == 4;
        CImg<float> rgba(image.width(), image.height(), 1, 4);
        cimg_forXY(image, x, y) {
            const float a = alpha ? image(x, y, 0, channels - 1) : 255.0f;
            for (int c = 0; c < 3; ++c) {
                const float v = image(x, y, 0, grey ? 0 : c);
                rgba(x, y, 0, c) = v * a / 255.0f;
            }
            rgba(x, y, 0, 3) = a;
        }

        const auto [w, h] = fit_within(rgba.width(), rgba.height(), box);
        if (w != rgba.width() || h != rgba.height()) {
            rgba.resize(w, h, 1, 4, 6);  // 6: Lanczos
        }

        RgbaImage out;
        out.width = w;
        out.height = h;
        out.pixels.resize(static_cast<size_t>(w) * h * 4);
        cimg_forXY(rgba, x, y) {
            const float a = std::clamp(rgba(x, y, 0, 3), 0.0f, 255.0f);
            unsigned char* px = &out.pixels[(static_cast<size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const float v = a > 0.0f ? rgba(x, y, 0, c) * 255.0f / a : 0.0f;
                px[c] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 255.0f)));
            }
            px[3] = static_cast<unsigned char>(std::lround(a));
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

#else

std::optional<RgbaImage> load_scaled_image(const fs::path&, int) {
    return std::nullopt;
}

#endif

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
