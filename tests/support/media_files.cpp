/*
 * Puts test media on disk, either bytes written directly or a WAV converted by the ffmpeg program,
 * and turns a UMID in hex into the byte order of a stored MobID. Both ways of making a file create
 * the parent folder first, since neither an ofstream nor ffmpeg does. Failures are thrown, so a
 * test stops at the cause instead of at a missing file later.
 */
#include "tests/support/media_files.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "tests/support/process.hpp"

namespace zembrix::aaf_writer {

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void run_ffmpeg(const std::vector<std::string>& args) {
    // With no standard input and -y, ffmpeg cannot stop to ask before overwriting a file.
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    if (test::run({.args = all}).exit_code != 0) {
        throw std::runtime_error("ffmpeg failed (is it installed? tools/setup.sh installs it)");
    }
}

void wav_to_mxf_opatom(const std::filesystem::path& wav, const std::filesystem::path& mxf,
                       const std::string& codec) {
    if (mxf.has_parent_path()) std::filesystem::create_directories(mxf.parent_path());
    run_ffmpeg({"-i", wav.string(), "-c:a", codec, "-f", "mxf_opatom", mxf.string()});
}

MobId mob_id_from_hex(const std::string& hex) {
    if (hex.size() != 64) throw std::invalid_argument("a UMID has 64 hex digits");
    std::array<std::uint8_t, 32> umid{};
    for (std::size_t i = 0; i < 32; ++i) {
        umid[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    // The material number is stored as an AUID: its first three fields
    // little-endian; a SMPTE label in front of them comes after them.
    const std::uint8_t* m = umid.data() + 16;
    const bool ul_first = m[0] == 0x06 && m[1] == 0x0e && m[2] == 0x2b && m[3] == 0x34 &&
                          m[4] == 0x7f && m[5] == 0x7f;
    const std::uint8_t* fields = ul_first ? m + 8 : m;
    const std::uint8_t* tail = ul_first ? m : m + 8;
    MobId id;
    std::copy(umid.begin(), umid.begin() + 16, id.bytes.begin());
    // One 32-bit and two 16-bit numbers are reversed, each on its own: 00 11 22 33 44 55 66 77
    // becomes 33 22 11 00 55 44 77 66. The other eight bytes keep their order.
    const std::uint8_t stored[8] = {fields[3], fields[2], fields[1], fields[0],
                                    fields[5], fields[4], fields[7], fields[6]};
    std::copy(stored, stored + 8, id.bytes.begin() + 16);
    std::copy(tail, tail + 8, id.bytes.begin() + 24);
    return id;
}

}  // namespace zembrix::aaf_writer
