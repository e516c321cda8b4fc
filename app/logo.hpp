#pragma once

// The logo: found in the resource folder, shrunk with a Lanczos filter to fit
// a square box with its aspect ratio kept. Free of the toolkit: the window turns
// the pixels into an image of its own.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace zembrix::app {

// Interleaved 8-bit RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// The first of the fixed logo file names that exists in `resource_dir`.
std::optional<std::filesystem::path> first_logo_candidate(
    const std::filesystem::path& resource_dir);

// The size of a width × height image shrunk to fit within box × box; an image
// that fits already keeps its size.
std::pair<int, int> fit_within(int width, int height, int box);

// Reads a PNG or JPEG file (told apart by its first bytes) and shrinks it to
// fit within box × box with a Lanczos filter. Nothing when the file cannot be
// read or decoded, or is larger than a logo can be (64 MB, 4096 × 4096 pixels).
std::optional<RgbaImage> load_scaled_image(const std::filesystem::path& file, int box);

// The folders searched for resources, in order: "resources" beside the running
// executable (a build tree), the data folder of the prefix the executable is
// installed under, then the data folder of the configured install prefix.
std::vector<std::filesystem::path> default_resource_dirs();

}  // namespace zembrix::app
