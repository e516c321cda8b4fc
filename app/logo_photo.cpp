/*
 * Finds the logo file, has it decoded and shrunk, and hands the pixels to Tk as a photo image
 * known by its name. A step that fails returns nothing and make_logo_photo passes that on, so a
 * missing logo is an ordinary result. The photo belongs to the interpreter and outlives the pixel
 * buffer.
 */
#include "app/logo_photo.hpp"

#include <tk.h>

#include <system_error>

#include "app/logo.hpp"
#include "app/tcl.hpp"

namespace zembrix::app {

namespace fs = std::filesystem;

namespace {

// The first logo file of the first of `resource_dirs` that is a folder.
std::optional<fs::path> find_logo(const std::vector<fs::path>& resource_dirs) {
    for (const fs::path& dir : resource_dirs) {
        std::error_code error;
        // The first folder that exists ends the search even when it holds no logo; later folders
        // are not tried.
        if (fs::is_directory(dir, error)) return first_logo_candidate(dir);
    }
    return std::nullopt;
}

// `image` as a new photo image; its name, nothing when it cannot be shown.
std::optional<std::string> make_photo(Tcl_Interp* interp, RgbaImage& image) {
    const std::string name = tcl::call(interp, {"image", "create", "photo"}).str();
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name.c_str());
    if (!photo) return std::nullopt;
    Tk_PhotoImageBlock block{};
    block.pixelPtr = image.pixels.data();
    block.width = image.width;
    block.height = image.height;
    // Bytes per row, with no gap between rows: an 800 × 400 logo arrives here as 80 × 40, giving
    // 320.
    block.pitch = image.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // Tk copies the block, so `image` may go afterwards. SET replaces the photo's pixels, alpha
    // included, instead of blending over them.
    if (Tk_PhotoPutBlock(interp, photo, &block, 0, 0, image.width, image.height,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        tcl::try_call(interp, {"image", "delete", name});
        return std::nullopt;
    }
    return name;
}

}  // namespace

std::optional<std::string> make_logo_photo(Tcl_Interp* interp,
                                           const std::vector<fs::path>& resource_dirs) {
    try {
        const std::optional<fs::path> candidate = find_logo(resource_dirs);
        if (!candidate) return std::nullopt;
        std::optional<RgbaImage> image = load_scaled_image(*candidate, logo_box);
        if (!image) return std::nullopt;
        return make_photo(interp, *image);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zembrix::app
