// The logo's decoding and shrinking: the size rule, pixels against pictures
// shrunk once by another program (tests/app/logo/make.sh), every kind of PNG,
// and files that give no logo.

#include "app/logo.hpp"

#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/app/app_support.hpp"
#include "tests/support/files.hpp"

namespace zembrix::app::testing {
namespace {

namespace fs = std::filesystem;
using zembrix::test::read_text;

const fs::path pictures = fs::path(ZEMBRIX_SOURCE_DIR) / "tests" / "app" / "logo";
const fs::path repository_logo =
    fs::path(ZEMBRIX_SOURCE_DIR) / "resources" / "WyndrelLogo-Alternativo.png";

class LogoFiles : public TkTest {
  protected:
    // A picture as the toolkit's own PNG reader decodes it.
    RgbaImage read_with_toolkit(const fs::path& file) {
        const std::string name =
            tcl::call(interp_, {"image", "create", "photo", "-file", file.string()}).str();
        Tk_PhotoHandle photo = Tk_FindPhoto(interp_, name.c_str());
        Tk_PhotoImageBlock block{};
        Tk_PhotoGetImage(photo, &block);
        RgbaImage image;
        image.width = block.width;
        image.height = block.height;
        for (int y = 0; y < block.height; ++y) {
            for (int x = 0; x < block.width; ++x) {
                const unsigned char* px = block.pixelPtr + y * block.pitch + x * block.pixelSize;
                for (int c = 0; c < 4; ++c) image.pixels.push_back(px[block.offset[c]]);
            }
        }
        tcl::call(interp_, {"image", "delete", name});
        return image;
    }

    // A solid-colour PNG written by the toolkit.
    void write_png(const fs::path& file, int width, int height) {
        const std::string image =
            tcl::call(interp_, {"image", "create", "photo", "-width", width, "-height", height})
                .str();
        tcl::call(interp_, {image, "put", "#d4af37", "-to", 0, 0, width, height});
        tcl::call(interp_, {image, "write", file.string(), "-format", "png"});
        tcl::call(interp_, {"image", "delete", image});
    }
};

// How far two pictures of one size are apart, over the colour premultiplied
// by alpha (what a transparent pixel's colour is does not count) and alpha,
// in steps of 1/255.
struct Difference {
    double rms = 0;
    double max = 0;
};

Difference difference(const RgbaImage& a, const RgbaImage& b) {
    Difference d;
    double squares = 0;
    const size_t count = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = &a.pixels[i * 4];
        const unsigned char* q = &b.pixels[i * 4];
        for (int c = 0; c < 4; ++c) {
            const double u = c == 3 ? p[3] : p[c] * p[3] / 255.0;
            const double v = c == 3 ? q[3] : q[c] * q[3] / 255.0;
            squares += (u - v) * (u - v);
            d.max = std::max(d.max, std::abs(u - v));
        }
    }
    d.rms = std::sqrt(squares / (count * 4));
    return d;
}

// ---- the size rule ----

struct SizeCase {
    int width, height;
    int fitted_width, fitted_height;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height;
}

class LogoSize : public LogoFiles, public ::testing::WithParamInterface<SizeCase> {};

// Fit 80 x 80, aspect kept, never enlarged; a solid colour stays that colour
// to the edges.
TEST_P(LogoSize, FitsTheBoxAndKeepsASolidColour) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(fit_within(c.width, c.height, 80), std::make_pair(c.fitted_width, c.fitted_height));

    const fs::path file = temp_dir() / "solid.png";
    write_png(file, c.width, c.height);
    const std::optional<RgbaImage> image = load_scaled_image(file, 80);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.fitted_width);
    EXPECT_EQ(image->height, c.fitted_height);
    ASSERT_EQ(image->pixels.size(), static_cast<size_t>(c.fitted_width) * c.fitted_height * 4);
    int off = 0;
    for (size_t i = 0; i < image->pixels.size(); i += 4) {
        const unsigned char* px = &image->pixels[i];
        if (std::abs(px[0] - 0xd4) > 1 || std::abs(px[1] - 0xaf) > 1 ||
            std::abs(px[2] - 0x37) > 1 || px[3] != 255) {
            ++off;
        }
    }
    EXPECT_EQ(off, 0) << "pixels not #d4af37";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogoSize,
                         ::testing::Values(SizeCase{400, 200, 80, 40}, SizeCase{100, 300, 27, 80},
                                           SizeCase{81, 80, 80, 79}, SizeCase{80, 80, 80, 80},
                                           SizeCase{60, 60, 60, 60}, SizeCase{20, 90, 18, 80},
                                           SizeCase{1000, 1, 80, 1}, SizeCase{3, 500, 1, 80}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// ---- pixels against a reference ----

struct ReferenceCase {
    const char* name;
    fs::path source;
    fs::path reference;
    // Within these the filters agree; a bicubic or bilinear filter, a shift by
    // one pixel or a channel swap is well outside.
    double rms, max;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class LogoReference : public LogoFiles, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(LogoReference, ShrunkLikeTheReference) {
    const ReferenceCase& c = GetParam();
    const RgbaImage reference = read_with_toolkit(c.reference);
    const std::optional<RgbaImage> image = load_scaled_image(c.source, 80);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, reference.width);
    ASSERT_EQ(image->height, reference.height);
    const Difference d = difference(*image, reference);
    EXPECT_LE(d.rms, c.rms);
    EXPECT_LE(d.max, c.max);

    // The comparison sees a shift by one pixel and swapped channels.
    RgbaImage shifted = *image;
    std::rotate(shifted.pixels.begin(), shifted.pixels.begin() + 4, shifted.pixels.end());
    EXPECT_GT(difference(shifted, reference).rms, 4 * c.rms);
    RgbaImage swapped = *image;
    for (size_t i = 0; i < swapped.pixels.size(); i += 4) {
        std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
    }
    EXPECT_GT(difference(swapped, reference).rms, 4 * c.rms);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LogoReference,
                         ::testing::Values(ReferenceCase{"Pattern", pictures / "pattern.png",
                                                         pictures / "pattern.80.png", 0.5, 6},
                                           ReferenceCase{"RepositoryLogo", repository_logo,
                                                         pictures / "logo.80.png", 0.5, 6},
                                           // JPEG's halved colour planes are interpolated otherwise
                                           // than the reference's decoder does: looser, still far
                                           // from a wrong colour range (about 8) or a wrong filter.
                                           ReferenceCase{"Jpeg", pictures / "pattern.jpg",
                                                         pictures / "pattern-jpg.80.png", 1.5, 16}),
                         [](const auto& info) { return info.param.name; });

// ---- every kind of PNG ----

class LogoKinds : public LogoFiles, public ::testing::WithParamInterface<const char*> {};

// A picture that fits keeps its pixels, whatever kind of PNG holds them.
TEST_P(LogoKinds, DecodedAsTheToolkitDecodesIt) {
    const fs::path file = pictures / GetParam();
    const RgbaImage expected = read_with_toolkit(file);
    const std::optional<RgbaImage> image = load_scaled_image(file, 400);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 250);
    ASSERT_EQ(image->height, 150);
    ASSERT_EQ(expected.width, 250);
    EXPECT_LE(difference(*image, expected).max, 2.0);  // 16 bits rounded to 8 either way
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogoKinds,
                         ::testing::Values("pattern.png", "pattern-rgb.png", "pattern-palette.png",
                                           "pattern-grey.png", "pattern-grey-alpha.png",
                                           "pattern-16bit.png"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

// ---- no logo ----

TEST_F(LogoFiles, FilesThatAreNoPictureGiveNone) {
    const fs::path dir = temp_dir();
    const std::string png = read_text(pictures / "pattern.png");
    const std::string jpeg = read_text(pictures / "pattern.jpg");
    const std::vector<std::pair<const char*, std::string>> files = {
        {"empty.png", ""},
        {"signature-only.png", png.substr(0, 8)},
        {"damaged.png", png.substr(0, 8) + std::string(400, 'x')},
        {"header-only.png", png.substr(0, 33)},
        {"header-only.jpg", jpeg.substr(0, 20)},
        {"text.png", "not a picture at all\n"},
        {"gif.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
    };
    for (const auto& [name, bytes] : files) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        EXPECT_FALSE(load_scaled_image(dir / name, 80).has_value()) << name;
    }
    EXPECT_FALSE(load_scaled_image(dir / "missing.png", 80).has_value());
    EXPECT_FALSE(load_scaled_image(dir, 80).has_value()) << "a folder";

    // A picture larger than a logo can be is not decoded.
    write_png(dir / "huge.png", 4200, 4100);
    EXPECT_FALSE(load_scaled_image(dir / "huge.png", 80).has_value());
    write_png(dir / "large.png", 4000, 4000);
    EXPECT_TRUE(load_scaled_image(dir / "large.png", 80).has_value());
}

}  // namespace
}  // namespace zembrix::app::testing
